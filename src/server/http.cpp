#include "server/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_map>

#include "server/http_parse.h"
#include "server/rate_limit.h"

namespace kelpin::server {

using Clock = std::chrono::steady_clock;

// Answers owed to connections; Stop waits for them.
struct Pending {
  // Replies share ownership of this struct, so one that is finishing can still settle the count
  // after the HttpServer is gone.
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
};

namespace {

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::size_t kMaxLingered = 64 * 1024;  // bytes read and dropped after a last answer
constexpr auto kLinger = std::chrono::seconds(2);
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // out of file descriptors

std::int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return status < 300 ? "OK" : status < 400 ? "Redirect" : status < 500 ? "Client Error" : "Server Error";
  }
}

// A header the handler gave that may go out as it is: a token for its name,
// no line break or NUL in its value (a value made from a player's input can
// never add a line of its own).
bool Sendable(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool NameIs(const std::string& name, const char* want) { return strcasecmp(name.c_str(), want) == 0; }

std::string PeerText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
  }
  return text;
}

// A refusal of the front's own: what follows of the request is not read, so
// the connection ends with the answer.
Response Refused(const Refusal& refusal) {
  Response r = JsonError(refusal.status, refusal.message);
  if (refusal.status != 413) r.headers.emplace_back("Connection", "close");
  return r;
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

struct HttpServer::Conn {
  Conn(std::size_t max_head, std::size_t max_body) : reader(max_head, max_body) {}

  enum class Phase {
    kReading,  // a request being read (or none begun yet)
    kWaiting,  // the request is in; its answer is owed
    kClosing,  // the last answer is going out
    kLinger,   // the last answer is out; what the client still sends is read and dropped
  };

  int fd = -1;
  std::uint64_t id = 0;
  std::string peer;
  std::string key;  // the address, as the limits count it
  RequestReader reader;
  Phase phase = Phase::kReading;
  Request request;         // the one being answered
  std::uint64_t seq = 0;   // which request an answer from elsewhere belongs to
  bool head_only = false;  // HEAD: the answer's head without its body
  std::string out;
  std::size_t out_at = 0;
  int file_fd = -1;
  std::uint64_t file_at = 0;
  std::uint64_t file_left = 0;
  bool drained_next = false;  // once the answer is out, the next request's clock starts
  bool peer_closed = false;   // the client sends nothing more
  bool dead = false;
  bool counted = false;  // in its thread's count
  bool open = false;     // counted by Open()
  std::uint32_t events = 0;
  bool registered = false;
  Clock::time_point activity;  // the last byte read or written
  Clock::time_point linger_until;
  std::size_t lingered = 0;

  // Read by GiveWay on other threads, under the server's watch mutex.
  std::atomic<std::int64_t> since{0};  // the request clock's start
  std::atomic<bool> receiving{true};   // no request in: not waiting for an answer
  std::atomic<bool> begun{false};      // a request's first bytes are in
  bool cut = false;                    // under the watch mutex
};

struct HttpServer::Loop : std::enable_shared_from_this<HttpServer::Loop> {
  HttpServer* server = nullptr;
  int ep = -1;
  int wake = -1;
  std::thread thread;
  std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
  std::vector<std::uint64_t> dead;
  std::uint64_t next_id = 2;
  bool listening = false;
  bool accept_closed = false;
  Clock::time_point resume_accept;
  Clock::time_point last_sweep;
  std::time_t date_at = 0;
  std::string date;

  std::atomic<std::size_t> count{0};  // connections open on this thread (and handed to it)

  std::mutex mutex;  // guards the four below
  std::vector<std::tuple<std::uint64_t, std::uint64_t, Response>> answers;
  std::vector<std::unique_ptr<Conn>> arrivals;  // accepted by another thread
  bool ended = false;                           // Run has returned
  bool gone = false;
  std::atomic<bool> stop{false};

  ~Loop() {
    // Its connections were closed as Run ended; answers that came after are dropped here.
    for (auto& a : answers) {
      if (std::get<2>(a).file_fd >= 0) close(std::get<2>(a).file_fd);
    }
    if (ep >= 0) close(ep);
    if (wake >= 0) close(wake);
  }

  void Run();
  void Accept();
  void Take(std::unique_ptr<Conn> c);
  void Wake();
  void Readable(Conn& c);
  void Drive(Conn& c);
  bool Flush(Conn& c);
  void Dispatch(Conn& c, Request request);
  void Respond(Conn& c, Response r);
  void Finish(Conn& c);
  void Close(Conn& c);
  void Interest(Conn& c);
  void Sweep(Clock::time_point now);
  void Deliver();
  void Post(std::uint64_t id, std::uint64_t seq, Response r);
  void Begin(Conn& c);
  void NextRequest(Conn& c);
  void ListenAgain();
  const std::string& Date();
};

void HttpServer::Loop::Run() {
  epoll_event events[128];
  last_sweep = Clock::now();
  while (!stop.load()) {
    int n = epoll_wait(ep, events, 128, static_cast<int>(kSweepEvery.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kListenId) {
        Accept();
      } else if (id == kWakeId) {
        std::uint64_t ticks = 0;
        while (read(wake, &ticks, sizeof ticks) > 0) {
        }
        Deliver();
      } else {
        auto it = conns.find(id);
        if (it == conns.end() || it->second->dead) continue;
        Conn& c = *it->second;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Readable(c);
        if (!c.dead && (events[i].events & EPOLLOUT)) Drive(c);
      }
    }
    auto now = Clock::now();
    if (now - last_sweep >= kSweepEvery) {
      last_sweep = now;
      Sweep(now);
    }
    for (std::uint64_t id : dead) conns.erase(id);
    dead.clear();
  }
  std::vector<std::unique_ptr<Conn>> arrived;
  {
    std::lock_guard lock(mutex);
    ended = true;  // no more connections handed over
    arrived.swap(arrivals);
  }
  for (auto& c : arrived) {
    c->counted = true;
    Take(std::move(c));
  }
  for (auto& [id, c] : conns) {
    if (!c->dead) Close(*c);
  }
  conns.clear();
}

void HttpServer::Loop::Accept() {
  const HttpLimits& limits = server->limits_;
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = accept4(server->listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EINVAL) {
        // Out of descriptors (or the listener shut down by Stop): the
        // listener is left out of this thread's set for a while rather
        // than woken on again and again.
        epoll_ctl(ep, EPOLL_CTL_DEL, server->listen_fd_, nullptr);
        listening = false;
        accept_closed = errno == EINVAL;
        resume_accept = Clock::now() + kAcceptPause;
      }
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>(limits.connection_memory, limits.max_body);
    c->fd = fd;
    c->peer = PeerText(ss);
    c->key = LimitKey(c->peer);
    c->activity = Clock::now();
    c->since = Nanos(c->activity);
    if (!server->Admit(*c)) {
      close(fd);
      continue;
    }
    // The connection goes to the thread with the fewest, so that no thread
    // serves many while another idles.
    Loop* to = this;
    for (const auto& other : server->loops_) {
      if (other->count.load() < to->count.load()) to = other.get();
    }
    if (to != this) {
      std::lock_guard lock(to->mutex);
      if (!to->ended) {
        to->count.fetch_add(1);
        to->arrivals.push_back(std::move(c));
        to->Wake();
        continue;
      }
    }
    Take(std::move(c));
  }
}

void HttpServer::Loop::Take(std::unique_ptr<Conn> c) {
  Conn& ref = *c;
  if (!ref.counted) count.fetch_add(1);
  ref.counted = true;
  ref.id = next_id++;
  conns.emplace(ref.id, std::move(c));
  Interest(ref);
}

void HttpServer::Loop::Wake() {
  std::uint64_t one = 1;
  if (write(wake, &one, sizeof one) < 0) {
    // The counter is full only when it has been written to 2^64 - 2 times
    // unread: the loop is woken already.
  }
}

void HttpServer::Loop::ListenAgain() {
  if (listening || accept_closed || server->listen_fd_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenId;
  if (epoll_ctl(ep, EPOLL_CTL_ADD, server->listen_fd_, &ev) == 0) listening = true;
}

void HttpServer::Loop::Readable(Conn& c) {
  char buf[kReadChunk];
  if (c.phase == Conn::Phase::kLinger) {
    for (;;) {
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.lingered += static_cast<std::size_t>(n);
        if (c.lingered > kMaxLingered) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;
    }
    Close(c);
    return;
  }
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n > 0) {
    c.activity = Clock::now();
    c.reader.Add(std::string_view(buf, static_cast<std::size_t>(n)));
    if (c.phase == Conn::Phase::kReading) Begin(c);
  } else if (n == 0) {
    c.peer_closed = true;
  } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
    Close(c);
    return;
  }
  Drive(c);
}

void HttpServer::Loop::Begin(Conn& c) {
  if (c.open || !c.reader.Begun()) return;
  c.open = true;
  c.begun = true;
  ++server->open_;
}

// Runs the connection on until it waits: for bytes to read, for room to
// write, or for an answer from elsewhere.
void HttpServer::Loop::Drive(Conn& c) {
  for (;;) {
    if (c.dead) return;
    if (c.out_at < c.out.size() || c.file_left > 0) {
      if (!Flush(c)) break;
      continue;
    }
    if (c.drained_next) NextRequest(c);
    if (c.phase == Conn::Phase::kClosing) {
      Finish(c);
      return;
    }
    if (c.phase != Conn::Phase::kReading) break;
    switch (c.reader.Next()) {
      case RequestReader::Event::kMore:
        if (c.peer_closed) {
          Close(c);  // the rest of the request will never come
          return;
        }
        Interest(c);
        return;
      case RequestReader::Event::kContinue:
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        break;
      case RequestReader::Event::kRefused:
        c.receiving = false;
        c.request = Request{};
        c.request.peer = c.peer;
        Respond(c, Refused(c.reader.refusal()));
        break;
      case RequestReader::Event::kRequest: {
        Request r = c.reader.Take();
        r.peer = c.peer;
        Dispatch(c, std::move(r));
        break;
      }
    }
  }
  if (!c.dead) Interest(c);
}

void HttpServer::Loop::Dispatch(Conn& c, Request request) {
  c.receiving = false;
  c.phase = Conn::Phase::kWaiting;
  c.head_only = request.method == "HEAD";
  c.request = std::move(request);
  const std::uint64_t seq = ++c.seq;
  auto pending = server->pending_;
  {
    std::lock_guard p(pending->mutex);
    ++pending->count;
  }
  // Called at most once, from any thread: the answer goes to this thread,
  // which sends it.
  Reply reply = [loop = shared_from_this(), id = c.id, seq, pending](Response r) {
    loop->Post(id, seq, std::move(r));
    std::lock_guard p(pending->mutex);
    if (--pending->count == 0) pending->idle.notify_all();
  };
  std::optional<Response> now;
  bool handed_on = true;
  try {
    now = server->handler_(c.request, reply);
    handed_on = !now.has_value();
  } catch (const std::exception&) {
    now = JsonError(500, "the server could not answer this request");
    handed_on = false;
  }
  if (!handed_on) {
    std::lock_guard p(pending->mutex);
    if (--pending->count == 0) pending->idle.notify_all();
  }
  if (now) Respond(c, std::move(*now));
}

void HttpServer::Loop::Post(std::uint64_t id, std::uint64_t seq, Response r) {
  {
    std::lock_guard lock(mutex);
    if (!gone) {
      const bool first = answers.empty() && arrivals.empty();
      answers.emplace_back(id, seq, std::move(r));
      if (first) Wake();
      return;
    }
  }
  if (r.file_fd >= 0) close(r.file_fd);
}

void HttpServer::Loop::Deliver() {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, Response>> got;
  std::vector<std::unique_ptr<Conn>> arrived;
  {
    std::lock_guard lock(mutex);
    got.swap(answers);
    arrived.swap(arrivals);
  }
  for (auto& c : arrived) {
    c->counted = true;  // counted by the thread that handed it over
    Take(std::move(c));
  }
  for (auto& [id, seq, r] : got) {
    auto it = conns.find(id);
    if (it == conns.end() || it->second->dead || it->second->phase != Conn::Phase::kWaiting || it->second->seq != seq) {
      if (r.file_fd >= 0) close(r.file_fd);  // its client is gone
      continue;
    }
    Respond(*it->second, std::move(r));
    Drive(*it->second);
  }
}

const std::string& HttpServer::Loop::Date() {
  std::time_t now = std::time(nullptr);
  if (now != date_at) {
    date_at = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    date = text;
  }
  return date;
}

void HttpServer::Loop::Respond(Conn& c, Response r) {
  if (server->hook_) server->hook_(c.request, r);
  bool close_after = c.peer_closed || !c.reader.KeepAlive();
  bool connection_given = false;
  for (auto& [k, v] : r.headers) {
    if (!NameIs(k, "Connection")) continue;
    connection_given = true;
    std::string lower(v);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower.find("close") != std::string::npos) close_after = true;
  }
  const std::uint64_t length = r.file_fd >= 0 ? r.file_size : r.body.size();
  std::string& out = c.out;
  if (c.out_at == c.out.size()) {
    out.clear();
    c.out_at = 0;
  }
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  out += ReasonPhrase(r.status);
  out += "\r\n";
  out += Date();
  if (!r.content_type.empty() && Sendable("Content-Type", r.content_type)) {
    out += "Content-Type: " + r.content_type + "\r\n";
  }
  out += "X-Content-Type-Options: nosniff\r\n";
  for (auto& [k, v] : r.headers) {
    if (!Sendable(k, v) || NameIs(k, "Content-Length") || NameIs(k, "Transfer-Encoding")) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (close_after && !connection_given) out += "Connection: close\r\n";
  if (!close_after && !connection_given && c.reader.Minor() == 0) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (c.head_only) {
    if (r.file_fd >= 0) close(r.file_fd);
  } else if (r.file_fd >= 0) {
    c.file_fd = r.file_fd;
    c.file_at = 0;
    c.file_left = r.file_size;
    if (c.file_left == 0) {
      close(c.file_fd);
      c.file_fd = -1;
    }
  } else {
    out += r.body;
  }
  r.file_fd = -1;
  c.request = Request{};
  c.head_only = false;
  c.phase = close_after ? Conn::Phase::kClosing : Conn::Phase::kReading;
  c.drained_next = true;
}

// Writes what is owed; true once all of it is out.
bool HttpServer::Loop::Flush(Conn& c) {
  for (;;) {
    while (c.out_at < c.out.size()) {
      ssize_t n = send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
      if (n > 0) {
        c.out_at += static_cast<std::size_t>(n);
        c.activity = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      Close(c);
      return false;
    }
    c.out.clear();
    c.out_at = 0;
    if (c.file_left == 0) return true;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.file_left, kFileChunk));
    c.out.resize(want);
    ssize_t got = pread(c.file_fd, c.out.data(), want, static_cast<off_t>(c.file_at));
    if (got <= 0) {
      // The file shrank under us: the length sent cannot be kept.
      Close(c);
      return false;
    }
    c.out.resize(static_cast<std::size_t>(got));
    c.file_at += static_cast<std::uint64_t>(got);
    c.file_left -= static_cast<std::uint64_t>(got);
    if (c.file_left == 0) {
      close(c.file_fd);
      c.file_fd = -1;
    }
  }
}

void HttpServer::Loop::NextRequest(Conn& c) {
  c.drained_next = false;
  if (c.open) {
    c.open = false;
    --server->open_;
  }
  c.begun = false;
  if (c.phase != Conn::Phase::kReading) return;
  c.since = Nanos(Clock::now());
  c.receiving = true;
  Begin(c);  // a next request already (partly) in
}

// The last answer is out: the sending side is closed, and what the client
// still sends is read and dropped for a while, so that the answer is not
// lost to a reset while the client is still writing.
void HttpServer::Loop::Finish(Conn& c) {
  if (c.peer_closed) {
    Close(c);
    return;
  }
  shutdown(c.fd, SHUT_WR);
  c.phase = Conn::Phase::kLinger;
  c.linger_until = Clock::now() + kLinger;
  Interest(c);
}

void HttpServer::Loop::Close(Conn& c) {
  if (c.dead) return;
  c.dead = true;
  if (c.open) {
    c.open = false;
    --server->open_;
  }
  server->Leave(c);  // before the descriptor can be taken by another connection
  close(c.fd);       // out of the epoll set with it
  c.fd = -1;
  if (c.file_fd >= 0) close(c.file_fd);
  c.file_fd = -1;
  count.fetch_sub(1);
  dead.push_back(c.id);
}

void HttpServer::Loop::Interest(Conn& c) {
  std::uint32_t want = 0;
  const bool writing = c.out_at < c.out.size() || c.file_left > 0;
  if (writing) {
    want = EPOLLOUT;
  } else if (c.phase == Conn::Phase::kLinger) {
    want = EPOLLIN;
  } else if (!c.peer_closed) {
    // A request being read, or bytes of the next one taken in while the
    // answer is owed, up to what one request may hold.
    const HttpLimits& limits = server->limits_;
    if (c.phase == Conn::Phase::kReading || c.reader.Buffered() < limits.connection_memory + limits.max_body) {
      want = EPOLLIN;
    }
  }
  if (c.registered && want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  if (want == 0) {
    // Nothing to wait for but the answer: out of the set, since a closed
    // socket would wake the thread on and on.
    if (c.registered) epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    c.registered = false;
  } else if (c.registered) {
    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
  } else if (epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev) == 0) {
    c.registered = true;
  } else {
    Close(c);
    return;
  }
  c.events = want;
}

void HttpServer::Loop::Sweep(Clock::time_point now) {
  const HttpLimits& limits = server->limits_;
  const std::int64_t request_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.request_time).count();
  const auto idle = std::chrono::seconds(limits.idle_seconds);
  for (auto& [id, cp] : conns) {
    Conn& c = *cp;
    if (c.dead) continue;
    if (c.phase == Conn::Phase::kLinger) {
      if (now >= c.linger_until) Close(c);
      continue;
    }
    if (c.phase == Conn::Phase::kWaiting) continue;  // its answer is owed, not the client's bytes
    if ((c.receiving && Nanos(now) - c.since.load() > request_ns) || now - c.activity > idle) {
      // Dropped, not finished: reset, so that answers the client would not
      // read do not stay queued in the kernel after the close.
      linger off{1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      Close(c);
    }
  }
  if (!listening && Clock::now() >= resume_accept) ListenAgain();
}

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : handler_(std::move(handler)), limits_(limits), pending_(std::make_shared<Pending>()) {}

HttpServer::~HttpServer() { Stop(std::chrono::milliseconds(5000)); }

bool HttpServer::Start(const std::string& address, std::uint16_t port, unsigned threads, std::string& error) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    error = "not a numeric address: " + address;
    return false;
  }
  auto fail = [&](const char* what) {
    error = std::string(what) + " " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  listen_fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("cannot listen on");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ss.ss_family == AF_INET6) setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(listen_fd_, 1024) != 0) {
    return fail("cannot listen on");
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    auto loop = std::make_shared<Loop>();
    loop->server = this;
    loop->ep = epoll_create1(EPOLL_CLOEXEC);
    loop->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (loop->ep < 0 || loop->wake < 0 || epoll_ctl(loop->ep, EPOLL_CTL_ADD, loop->wake, &ev) != 0) {
      Stop(std::chrono::milliseconds(0));
      return fail("cannot start the threads for");
    }
    loop->ListenAgain();
    loops_.push_back(loop);
  }
  for (auto& loop : loops_) loop->thread = std::thread([l = loop.get()] { l->Run(); });
  return true;
}

bool HttpServer::Admit(Conn& c) {
  std::lock_guard lock(watch_mutex_);
  // A new connection past its address's share is refused at once; one past
  // the count in all takes the place of one that gives way.
  if (per_key_[c.key] + 1 > limits_.per_address_connections || (live_ + 1 > limits_.connections && !GiveWay())) {
    if (per_key_[c.key] == 0) per_key_.erase(c.key);
    return false;
  }
  ++per_key_[c.key];
  ++live_;
  watches_.insert(&c);
  return true;
}

void HttpServer::Leave(Conn& c) {
  std::lock_guard lock(watch_mutex_);
  if (watches_.erase(&c) == 0) return;
  if (!c.cut) {
    --live_;
    if (--per_key_[c.key] == 0) per_key_.erase(c.key);
  }
}

bool HttpServer::GiveWay() {
  Conn* idle = nullptr;     // no request begun: waiting for one
  Conn* sending = nullptr;  // a request begun and not all in yet
  for (Conn* c : watches_) {
    if (c->cut || !c->receiving.load()) continue;
    Conn*& pick = c->begun.load() ? sending : idle;
    if (pick == nullptr || c->since.load() < pick->since.load()) pick = c;
  }
  Conn* victim = idle ? idle : sending;
  if (victim == nullptr) return false;
  // Its own thread closes it: shut down, its socket reads as ended there.
  shutdown(victim->fd, SHUT_RDWR);
  victim->cut = true;
  --live_;
  if (--per_key_[victim->key] == 0) per_key_.erase(victim->key);
  return true;
}

std::size_t HttpServer::Connections() {
  std::lock_guard lock(watch_mutex_);
  return live_;
}

void HttpServer::Stop(std::chrono::milliseconds wait) {
  if (loops_.empty() && listen_fd_ < 0) return;
  // No new connections: the listener shut down, each thread takes it out of
  // its set when its accept fails.
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  {
    std::unique_lock lock(pending_->mutex);
    pending_->idle.wait_for(lock, wait, [&] { return pending_->count == 0; });
  }
  for (auto& loop : loops_) {
    loop->stop = true;
    if (loop->wake >= 0) loop->Wake();
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
    std::lock_guard lock(loop->mutex);
    loop->gone = true;  // answers still to come are dropped
  }
  loops_.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace kelpin::server
