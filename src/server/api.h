// The world Top Ten's HTTP API and the page's files:
//   POST /api/rounds?name=NAME   a recording as the body: replayed, stored, answered with its place
//   GET  /api/deals/CODE/top     the best ten of a deal
//   GET  /api/daily              today's deal (UTC) and its best ten
//   GET  /api/health             200 while the database answers, else 503
// Everything else is a file of the page (--web DIR) or 404.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/http.h"
#include "server/rate_limit.h"
#include "server/store.h"
#include "server/verify_pool.h"

namespace kelpin::server {

struct ApiConfig {
  std::string web_dir;                 // empty: no page
  unsigned requests_per_minute = 600;  // per address, every request; 0: no limit
  unsigned rounds_per_minute = 30;     // per address, rounds sent; 0: no limit
  bool forwarded_for = false;          // take the client's address from X-Forwarded-For (behind a proxy)
};

class Api {
 public:
  Api(ApiConfig config, Store& store, Verifier& verifier);
  std::optional<Response> Handle(Request& request, Reply reply);

 private:
  std::optional<Response> PostRound(Request& request, Reply reply);
  Response Board(std::uint32_t deal, const std::string& date);
  Response File(const std::string& path);
  std::string Client(const Request& request) const;

  ApiConfig config_;
  Store& store_;
  Verifier& verifier_;
  RateLimit requests_;
  RateLimit rounds_;
  std::string web_root_;  // the real path of web_dir
};

// The SHA-256 of a recording in hex: what identifies a round sent twice.
std::string RecordingHash(const std::string& bytes);

}  // namespace kelpin::server
