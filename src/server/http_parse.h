// Reading HTTP/1.0 and HTTP/1.1 requests off a connection's bytes: the
// request line and header fields, the body's framing (Content-Length or
// chunked), and the target's decoding into a path and its query. The front
// (http.cpp) feeds it what it reads and takes out whole requests, or the
// one refusal that ends the connection.
//
// It judges the framing strictly, since a request whose length two readers
// could take differently is how a second request is smuggled past a proxy:
// Content-Length must be digits (given twice, the same digits), a transfer
// coding other than chunked is refused, and both at once are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/request.h"

namespace kelpin::server {

struct Refusal {
  int status = 400;
  std::string message;
};

class RequestReader {
 public:
  // max_head: the request line and header fields together (and a chunked
  // body's trailer); max_body: the body, however it is framed.
  RequestReader(std::size_t max_head, std::size_t max_body) : max_head_(max_head), max_body_(max_body) {}

  enum class Event {
    kMore,      // nothing more can be read from what is in
    kContinue,  // the head is in and the client waits for a "100 Continue" before its body
    kRequest,   // a whole request is in: take it with Take()
    kRefused,   // the request cannot be read: refusal() says why; nothing more is read
  };

  void Add(std::string_view bytes) { in_.append(bytes); }
  Event Next();
  Request Take();
  const Refusal& refusal() const { return refusal_; }

  // A request's first byte is in and the request is not yet taken.
  bool Begun() const { return phase_ != Phase::kIdle || !in_.empty(); }
  // Of the request last taken: whether the connection may carry another.
  bool KeepAlive() const { return keep_alive_; }
  // Of the request last taken: 0 for HTTP/1.0, 1 for HTTP/1.1.
  int Minor() const { return minor_; }
  // Bytes read and not yet part of a request taken.
  std::size_t Buffered() const { return in_.size(); }

 private:
  enum class Phase { kIdle, kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer, kReady, kRefused };
  Event Refuse(int status, std::string message);
  Event ReadHead();
  Event Framed();
  Event ReadChunked();
  // Takes what is in of a body's next left_ bytes; true once they are all in.
  bool TakeBody();
  // The next line of in_ from at, without its end (CRLF or LF); npos while incomplete.
  bool Line(std::string_view& line, std::size_t& next);

  std::size_t max_head_;
  std::size_t max_body_;
  std::string in_;
  std::size_t at_ = 0;    // how far in_ has been consumed (erased now and then)
  std::size_t scan_ = 0;  // where the search for the head's end goes on
  Phase phase_ = Phase::kIdle;
  Request request_;
  std::uint64_t left_ = 0;  // of a Content-Length body or of the current chunk
  std::size_t trailer_ = 0;
  bool continue_ = false;   // "100 Continue" owed before the body
  bool keep_alive_ = true;  // of the last request taken
  bool next_keep_alive_ = true;
  int minor_ = 1;
  int next_minor_ = 1;
  Refusal refusal_;
};

// %XX decoded (a malformed escape stays as it is); with plus_is_space, + is a
// space (the query's form encoding).
std::string DecodePercent(std::string_view s, bool plus_is_space);

}  // namespace kelpin::server
