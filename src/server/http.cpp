#include "server/http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/rate_limit.h"

namespace kelpin::server {

// Answers owed by suspended connections; Stop waits for them, since
// libmicrohttpd cannot stop while a connection is suspended.
struct Pending {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
};

std::atomic<int> g_open_requests{0};

// One request's state, from its request line to its completion.
struct HttpServer::State {
  State() { ++g_open_requests; }
  ~State() { --g_open_requests; }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  HttpServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool headers_seen = false;
  bool answered = false;  // a response is queued (413 before the body's end, say)
  bool too_large = false;
  std::size_t dropped = 0;
  std::string raw_target;  // the request line's target as sent, before the library decodes it
  Request request;

  std::mutex mutex;
  bool suspended = false;
  std::optional<Response> later;  // an answer that came from another thread
};

namespace {

constexpr std::size_t kMaxDropped = 64 * 1024;

MHD_Response* MakeResponse(Response& r) {
  MHD_Response* m = nullptr;
  if (r.file_fd >= 0) {
    m = MHD_create_response_from_fd64(r.file_size, r.file_fd);
    if (m == nullptr) close(r.file_fd);
    r.file_fd = -1;
  } else {
    m = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (m == nullptr) return nullptr;
  MHD_add_response_header(m, MHD_HTTP_HEADER_CONTENT_TYPE, r.content_type.c_str());
  MHD_add_response_header(m, "X-Content-Type-Options", "nosniff");
  for (auto& [k, v] : r.headers) MHD_add_response_header(m, k.c_str(), v.c_str());
  return m;
}

MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                        size_t value_size) {
  auto* q = static_cast<std::map<std::string, std::string>*>(cls);
  (*q)[std::string(key, key_size)] = value ? std::string(value, value_size) : std::string();
  return MHD_YES;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                         size_t value_size) {
  auto* h = static_cast<std::map<std::string, std::string>*>(cls);
  std::string k(key, key_size);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::tolower(ch); });
  (*h)[k] = value ? std::string(value, value_size) : std::string();
  return MHD_YES;
}

// Content-Length given more than once with values that differ: the library
// reads the body by the first one, a proxy in front may have gone by another,
// and what is left of the body would be read as the next request. Such a
// request has no length; the same value given twice is one length.
struct Lengths {
  std::optional<std::string> first;
  bool differ = false;
};

MHD_Result CollectLength(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                         size_t value_size) {
  auto* l = static_cast<Lengths*>(cls);
  if (key_size != std::strlen(MHD_HTTP_HEADER_CONTENT_LENGTH) ||
      strncasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH, key_size) != 0) {
    return MHD_YES;
  }
  std::string v = value ? std::string(value, value_size) : std::string();
  if (!l->first) {
    l->first = std::move(v);
  } else if (v != *l->first) {
    l->differ = true;
  }
  return MHD_YES;
}

bool LengthsDiffer(MHD_Connection* c) {
  Lengths l;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, CollectLength, &l);
  return l.differ;
}

std::string PeerAddress(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

void* OnRequestLine(void* cls, const char* target, MHD_Connection* c) {
  auto* s = new HttpServer::State;
  s->server = static_cast<HttpServer*>(cls);
  s->connection = c;
  s->raw_target = target ? target : "";
  s->server->Begun(c);
  return s;
}

// A path that holds a NUL once decoded: the library hands the path on as a C
// string, which would end there ("/index.html%00.png" would be "/index.html").
bool NulInPath(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  for (std::size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    if (path.compare(at, 3, "%00") == 0) return true;
  }
  return false;
}

void OnCompleted(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<HttpServer::State*>(*con_cls);
  *con_cls = nullptr;
  static_cast<HttpServer*>(cls)->NextRequest(c);
}

void OnConnection(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer*>(cls)->Watched(c, code == MHD_CONNECTION_NOTIFY_STARTED);
}

}  // namespace

Response JsonError(int status, const std::string& message) {
  Response r;
  r.status = status;
  r.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.error = message;
  // The rest of a body too large is not read: the connection ends with the answer.
  if (status == 413) r.headers.emplace_back("Connection", "close");
  return r;
}

namespace {

// A request refused from its headers: what follows of it is not read, so the
// connection ends with the answer.
Response Malformed(const std::string& message) {
  Response r = JsonError(400, message);
  r.headers.emplace_back("Connection", "close");
  return r;
}

}  // namespace

struct Access {
  static MHD_Result Queue(HttpServer::State* s, Response r) {
    if (s->server->hook_) s->server->hook_(s->request, r);
    MHD_Response* m = MakeResponse(r);
    if (m == nullptr) return MHD_NO;
    MHD_Result ok = MHD_queue_response(s->connection, static_cast<unsigned>(r.status), m);
    MHD_destroy_response(m);
    return ok;
  }

  static MHD_Result Call(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                         const char* upload, size_t* upload_size, void** con_cls) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* s = static_cast<HttpServer::State*>(*con_cls);
    if (s == nullptr) return MHD_NO;
    const auto& limits = server->limits_;
    // The clock runs from the request line: headers trickled in count too.
    if (std::chrono::steady_clock::now() - s->start > limits.request_time) {
      return MHD_NO;  // too slow: the connection is closed
    }
    if (!s->headers_seen) {
      s->headers_seen = true;
      s->request.method = method;
      s->request.path = url;
      s->request.peer = PeerAddress(c);
      MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, CollectQuery, &s->request.query);
      MHD_get_connection_values_n(c, MHD_HEADER_KIND, CollectHeader, &s->request.headers);
      const char* refused = nullptr;
      if (version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && !s->request.headers.count("host")) {
        refused = "an HTTP/1.1 request needs a Host header";
      } else if (NulInPath(s->raw_target)) {
        refused = "a path holds no NUL character";
      } else if (s->request.headers.count("content-length") && LengthsDiffer(c)) {
        refused = "the request gives two different lengths (Content-Length)";
      }
      if (refused != nullptr) {
        s->answered = true;
        server->Received(c);
        return Queue(s, Malformed(refused));
      }
      auto len = s->request.headers.find("content-length");
      if (len != s->request.headers.end()) {
        errno = 0;
        char* end = nullptr;
        unsigned long long n = std::strtoull(len->second.c_str(), &end, 10);
        if (errno != 0 || n > limits.max_body) {
          s->answered = true;
          server->Received(c);
          return Queue(s, JsonError(413, "the request is larger than any round"));
        }
        s->request.body.reserve(static_cast<std::size_t>(n));
      }
      return MHD_YES;
    }
    if (*upload_size != 0) {
      if (s->answered) {
        *upload_size = 0;
        return MHD_YES;
      }
      if (s->too_large || s->request.body.size() + *upload_size > limits.max_body) {
        // A body of unannounced length past the limit: the rest is read and
        // dropped, so that the answer can be sent, up to a point; a client
        // that goes on sending is cut off.
        s->too_large = true;
        s->dropped += *upload_size;
        *upload_size = 0;
        return s->dropped > kMaxDropped ? MHD_NO : MHD_YES;
      }
      s->request.body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    if (s->answered) return MHD_YES;
    server->Received(c);
    if (s->too_large) {
      s->answered = true;
      return Queue(s, JsonError(413, "the request is larger than any round"));
    }
    {
      std::lock_guard lock(s->mutex);
      if (s->later) {
        s->answered = true;
        return Queue(s, std::move(*s->later));
      }
      if (s->suspended) return MHD_YES;
    }
    Reply reply = [s, pending = server->pending_](Response r) {
      std::unique_lock lock(s->mutex);
      s->later = std::move(r);
      if (s->suspended) {
        s->suspended = false;
        MHD_resume_connection(s->connection);
        lock.unlock();
        std::lock_guard p(pending->mutex);
        if (--pending->count == 0) pending->idle.notify_all();
      }
    };
    std::optional<Response> now;
    try {
      now = server->handler_(s->request, std::move(reply));
    } catch (const std::exception&) {
      // Nothing may leave through the library's C frames.
      now = JsonError(500, "the server could not answer this request");
    }
    if (now) {
      s->answered = true;
      return Queue(s, std::move(*now));
    }
    std::lock_guard lock(s->mutex);
    if (s->later) {  // answered already, on another thread
      s->answered = true;
      return Queue(s, std::move(*s->later));
    }
    {
      std::lock_guard p(server->pending_->mutex);
      ++server->pending_->count;
    }
    s->suspended = true;
    MHD_suspend_connection(c);
    return MHD_YES;
  }
};

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : handler_(std::move(handler)), limits_(limits), pending_(std::make_shared<Pending>()) {}

HttpServer::~HttpServer() { Stop(std::chrono::milliseconds(5000)); }

bool HttpServer::Start(const std::string& address, std::uint16_t port, unsigned threads, std::string& error) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* sa = nullptr;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    sa = reinterpret_cast<const sockaddr*>(&v4);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    sa = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  } else {
    error = "not a numeric address: " + address;
    return false;
  }
  // The limits are kept by Watched; the library's own count is only a
  // backstop above them, so that it still accepts the connection that an
  // idle one gives way to (its share per thread fills unevenly).
  const unsigned library_limit = limits_.connections + limits_.connections / 4 + 64 * std::max(1u, threads);
  daemon_ = MHD_start_daemon(
      flags, port, nullptr, nullptr, &Access::Call, this, MHD_OPTION_SOCK_ADDR, sa, MHD_OPTION_THREAD_POOL_SIZE,
      std::max(1u, threads), MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_seconds, MHD_OPTION_CONNECTION_LIMIT,
      library_limit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory, MHD_OPTION_URI_LOG_CALLBACK,
      &OnRequestLine, this, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &OnConnection, this, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
  sweeping_ = true;
  sweeper_ = std::thread([this] { Sweep(); });
  return true;
}

void HttpServer::Watched(MHD_Connection* c, bool open) {
  std::lock_guard lock(watch_mutex_);
  if (!open) {
    auto it = watches_.find(c);
    if (it == watches_.end()) return;
    if (!it->second.cut) {
      --live_;
      if (--per_key_[it->second.key] == 0) per_key_.erase(it->second.key);
    }
    watches_.erase(it);
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  Watch& w = watches_[c];
  w.fd = info ? info->connect_fd : -1;
  w.key = LimitKey(PeerAddress(c));
  w.since = std::chrono::steady_clock::now();
  ++live_;
  // A new connection past its address's share is cut off at once; one past
  // the count in all takes the place of one that gives way.
  if (++per_key_[w.key] > limits_.per_address_connections || (live_ > limits_.connections && !GiveWay())) Cut(w);
}

void HttpServer::Cut(Watch& w) {
  if (w.cut) return;
  // The library still owns the socket (it is closed only after the
  // connection's close was told): shutting it down makes its next read
  // fail, and the library closes the connection as it would any other.
  if (w.fd >= 0) shutdown(w.fd, SHUT_RDWR);
  w.cut = true;
  --live_;
  if (--per_key_[w.key] == 0) per_key_.erase(w.key);
}

bool HttpServer::GiveWay() {
  Watch* idle = nullptr;     // no request begun: waiting for one
  Watch* sending = nullptr;  // a request begun and not all in yet
  for (auto& [c, w] : watches_) {
    if (w.cut || !w.receiving) continue;
    Watch*& pick = w.begun ? sending : idle;
    if (pick == nullptr || w.since < pick->since) pick = &w;
  }
  Watch* victim = idle ? idle : sending;
  if (victim == nullptr) return false;
  Cut(*victim);
  return true;
}

void HttpServer::Begun(MHD_Connection* c) {
  std::lock_guard lock(watch_mutex_);
  auto it = watches_.find(c);
  if (it != watches_.end()) it->second.begun = true;
}

std::size_t HttpServer::Connections() {
  std::lock_guard lock(watch_mutex_);
  return live_;
}

void HttpServer::Received(MHD_Connection* c) {
  std::lock_guard lock(watch_mutex_);
  auto it = watches_.find(c);
  if (it != watches_.end()) it->second.receiving = false;
}

void HttpServer::NextRequest(MHD_Connection* c) {
  std::lock_guard lock(watch_mutex_);
  auto it = watches_.find(c);
  if (it != watches_.end()) {
    it->second.receiving = true;
    it->second.begun = false;
    it->second.since = std::chrono::steady_clock::now();
  }
}

void HttpServer::Sweep() {
  std::unique_lock lock(watch_mutex_);
  while (sweeping_) {
    watch_wake_.wait_for(lock, std::chrono::milliseconds(100));
    auto now = std::chrono::steady_clock::now();
    for (auto& [c, w] : watches_) {
      if (w.receiving && !w.cut && w.fd >= 0 && now - w.since > limits_.request_time) Cut(w);
    }
  }
}

int HttpServer::Open() const { return g_open_requests.load(); }

void HttpServer::Stop(std::chrono::milliseconds wait) {
  if (daemon_ == nullptr) return;
  MHD_quiesce_daemon(daemon_);
  {
    std::unique_lock lock(pending_->mutex);
    pending_->idle.wait_for(lock, wait, [&] { return pending_->count == 0; });
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  {
    std::lock_guard lock(watch_mutex_);
    sweeping_ = false;
    watch_wake_.notify_all();
  }
  if (sweeper_.joinable()) sweeper_.join();
}

}  // namespace kelpin::server
