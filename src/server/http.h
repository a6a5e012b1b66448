// The HTTP side of the server: libmicrohttpd's epoll thread pool, with the
// limits a server on the internet needs (body size, the time a client may
// take to send its request, connections per address), and answers that may
// come later from another thread (a round is answered only once it has been
// replayed and committed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace kelpin::server {

struct Access;

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string peer;  // the client's address, for rate limits only
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int file_fd = -1;  // when set, the body is this file (taken over)
  std::uint64_t file_size = 0;
  std::string error;   // a refusal's reason, as its body says it (JsonError sets it)
  std::string reason;  // a refused round's label in the metrics, where its status does not say it ("busy")
};

// Answers a request that the handler finished later; called once, from any thread.
using Reply = std::function<void(Response)>;
// Returns the answer at once, or nullopt after handing `reply` to whatever
// answers later.
using Handler = std::function<std::optional<Response>(Request&, Reply)>;
// Told of every answer the front sends (the handler's and its own refusals),
// on the front's threads, just before it goes out.
using AnswerHook = std::function<void(const Request&, const Response&)>;

struct HttpLimits {
  std::size_t max_body = 4096;
  std::chrono::milliseconds request_time{10000};  // from the headers' end to the body's end
  unsigned idle_seconds = 10;                     // a connection silent for this long is closed
  unsigned per_address_connections = 64;          // an IPv6 address counted by its /64
  unsigned connections = 4096;                    // past it, idle connections give way to new ones
  std::size_t connection_memory = 32 * 1024;      // headers and buffers per connection
};

class HttpServer {
 public:
  HttpServer(Handler handler, HttpLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Before Start.
  void OnAnswer(AnswerHook hook) { hook_ = std::move(hook); }

  // Listens on address:port (port 0: any free one); false with a reason in error.
  bool Start(const std::string& address, std::uint16_t port, unsigned threads, std::string& error);
  std::uint16_t Port() const { return port_; }
  // Requests whose state is held (from the request line to the completion).
  int Open() const;
  // Connections open and not cut off.
  std::size_t Connections();
  // Stops accepting and closes every connection; answers still owed are
  // waited for first (bounded by `wait`).
  void Stop(std::chrono::milliseconds wait);

  struct State;

  // Each connection's clock for the time a client has to send a request:
  // from the connection's start, or the end of its last answer, until the
  // request is in. A client past it is cut off (the socket shut down), even
  // while it trickles in the request line or the headers.
  //
  // The connections are also counted here, per address and in all: an
  // address past its share is refused, and when all are taken the one that
  // waits longest without a request in progress gives way to the new one (or
  // else the one that has taken longest to send its request; never one that
  // waits for its answer).
  struct Watch {
    int fd = -1;
    std::string key;  // the address, as the limits count it
    std::chrono::steady_clock::time_point since;
    bool receiving = true;
    bool begun = false;  // its request line is in
    bool cut = false;
  };
  void Watched(MHD_Connection* c, bool open);
  void Begun(MHD_Connection* c);
  void Received(MHD_Connection* c);
  void NextRequest(MHD_Connection* c);

 private:
  friend struct State;
  friend struct Access;
  void Sweep();
  void Cut(Watch& w);
  bool GiveWay();
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  std::map<MHD_Connection*, Watch> watches_;
  std::map<std::string, unsigned> per_key_;  // connections not cut, per address
  std::size_t live_ = 0;                     // connections not cut
  AnswerHook hook_;
  bool sweeping_ = false;
  std::thread sweeper_;
  Handler handler_;
  HttpLimits limits_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::shared_ptr<struct Pending> pending_;
};

Response JsonError(int status, const std::string& message);

}  // namespace kelpin::server
