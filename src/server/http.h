// The HTTP side of the server: HTTP/1.1 (and 1.0) on threads of their own,
// each an epoll loop over its share of the connections, with the limits a
// server on the internet needs (body size, the time a client may take to
// send its request, connections per address and in all), and answers that
// may come later from another thread (a round is answered only once it has
// been replayed and committed).
#pragma once

#include <atomic>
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
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/request.h"

namespace kelpin::server {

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

  // Listens on address:port (port 0: any free one) with `threads` threads,
  // each with its own epoll set; false with a reason in error.
  bool Start(const std::string& address, std::uint16_t port, unsigned threads, std::string& error);
  std::uint16_t Port() const { return port_; }
  // Requests begun and not yet answered (their bytes are held).
  int Open() const { return open_.load(); }
  // Connections open and not cut off.
  std::size_t Connections();
  // Stops accepting and closes every connection; answers still owed are
  // waited for first (bounded by `wait`).
  void Stop(std::chrono::milliseconds wait);

  struct Conn;
  struct Loop;

 private:
  friend struct Loop;
  // The connections are counted here, per address and in all: an address
  // past its share is refused, and when all are taken the one that waits
  // longest without a request in progress gives way to the new one (or else
  // the one that has taken longest to send its request; never one that
  // waits for its answer). Each connection also has a clock for the time a
  // client has to send a request: from the connection's start, or the end
  // of its last answer, until the request is in; its thread cuts off a
  // client past it, even one trickling in the request line or the headers.
  bool Admit(Conn& c);
  void Leave(Conn& c);
  bool GiveWay();

  std::mutex watch_mutex_;
  std::unordered_set<Conn*> watches_;
  std::map<std::string, unsigned> per_key_;  // connections not cut, per address
  std::size_t live_ = 0;                     // connections not cut
  std::atomic<int> open_{0};
  AnswerHook hook_;
  Handler handler_;
  HttpLimits limits_;
  int listen_fd_ = -1;
  std::vector<std::shared_ptr<Loop>> loops_;
  std::uint16_t port_ = 0;
  std::shared_ptr<struct Pending> pending_;
};

Response JsonError(int status, const std::string& message);

}  // namespace kelpin::server
