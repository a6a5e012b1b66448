/*
 * Turns an HTTP request into a JSON answer or a file of the page. Handle first counts the request
 * against the client's rate limit, then picks a branch by path. Boards, health and files are
 * answered on the spot, while a posted round passes through the verifier and then the store and is
 * answered through the reply callback. An empty optional therefore means that the callback carries
 * the answer, and a returned Response means that it goes unused. The deal and score of a round
 * come from the replay's verdict, not from anything stated in the request.
 */
#include "server/api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/deal_code.h"
#include "server/names.h"

namespace kelpin::server {
namespace {

using nlohmann::json;

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD; with the default handler
// dump would throw on them. The no-store header holds unless the caller replaces the headers, as
// Board does.
Response Json(int status, const json& body) {
  Response r;
  r.status = status;
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Whole seconds in UTC: the division drops the fraction, so 1500000 gives "1970-01-01T00:00:01Z".
std::string IsoTime(std::int64_t micros) {
  std::time_t t = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string ContentType(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".ima", "application/octet-stream"},
  };
  // The suffix is compared with its case, so "a.PNG" ends up as application/octet-stream. Each
  // extension starts with its only dot, so at most one can match and the order of the table does
  // not matter.
  for (auto& [ext, type] : kTypes) {
    std::string e = ext;
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return type;
  }
  return "application/octet-stream";
}

// A path of the page: no empty, hidden or parent segments, nothing but
// printable ASCII.
bool SafeWebPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t at = 1;
  // The inclusive bound also visits the empty segment after a final slash. For "/a/b" (size 4) the
  // segments start at 1 and 3, then `at` becomes 5 and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(at, end - at);
    // An empty segment passes only at the very end: "/" and "/a/" are accepted, "/a//b" is not.
    if (seg.empty() && end != path.size()) return false;
    if (!seg.empty() && seg[0] == '.') return false;
    for (unsigned char ch : seg) {
      // Space and backslash are refused as well, though both are printable.
      if (ch <= 32 || ch >= 127 || ch == '\\') return false;
    }
    at = end + 1;
  }
  return true;
}

// The text and the three numbers come from one reading of the clock, so the date shown and the
// deal computed from it agree even around midnight UTC.
std::string Today(int& y, int& m, int& d) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  y = tm.tm_year + 1900;
  m = tm.tm_mon + 1;
  d = tm.tm_mday;
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

}  // namespace

// Gives 64 lowercase digits, the high half of each byte first: 0xAF becomes "af". The store's
// rounds are told apart by this text, so another format would make a round already stored look
// new.
std::string RecordingHash(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (auto b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

// The limits read config_, not config, which has been moved from by then; this relies on config_
// being declared before them in the class. web_root_ stays empty when there is no directory or it
// cannot be resolved, and File then answers 404 to everything.
Api::Api(ApiConfig config, Store& store, Verifier& verifier)
    : config_(std::move(config)),
      store_(store),
      verifier_(verifier),
      requests_(config_.requests_per_minute),
      rounds_(config_.rounds_per_minute) {
  if (!config_.web_dir.empty()) {
    char real[PATH_MAX];
    if (realpath(config_.web_dir.c_str(), real) != nullptr) web_root_ = real;
  }
}

std::string Api::Client(const Request& request) const {
  if (config_.forwarded_for) {
    // The proxy in front appends the address it saw last: that one it vouches for.
    auto it = request.headers.find("x-forwarded-for");
    if (it != request.headers.end()) {
      std::string v = it->second;
      std::size_t comma = v.rfind(',');
      std::string last = comma == std::string::npos ? v : v.substr(comma + 1);
      std::size_t b = last.find_first_not_of(' ');
      std::size_t e = last.find_last_not_of(' ');
      if (b != std::string::npos) return LimitKey(last.substr(b, e - b + 1));
    }
  }
  return LimitKey(request.peer);
}

std::optional<Response> Api::Handle(Request& request, Reply reply) {
  const std::string client = Client(request);
  if (!requests_.Allow(client)) {
    Response r = JsonError(429, "too many requests from this address; try again in a minute");
    r.headers.emplace_back("Retry-After", "60");
    return r;
  }
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/api/rounds") {
    if (request.method != "POST") {
      Response r = JsonError(405, "send a round with POST");
      r.headers.emplace_back("Allow", "POST");
      return r;
    }
    // Checked after the method, so a wrong method uses up none of the round allowance. A round
    // counts against both limits.
    if (!rounds_.Allow(client)) {
      Response r = JsonError(429, "too many rounds sent from this address; try again in a minute");
      r.headers.emplace_back("Retry-After", "60");
      return r;
    }
    return PostRound(request, std::move(reply));
  }
  if (path == "/api/health") {
    // For a load balancer: whether this server's database answers now.
    if (!get) return JsonError(405, "the health is read with GET");
    if (store_.Answers()) return Json(200, json{{"status", "ok"}});
    Response r = JsonError(503, "the database does not answer");
    r.headers.emplace_back("Retry-After", "5");
    return r;
  }
  if (path == "/api/daily") {
    if (!get) return JsonError(405, "the day's deal is read with GET");
    int y, m, d;
    std::string date = Today(y, m, d);
    return Board(DailyDeal(y, m, d), date);
  }
  const std::string deals = "/api/deals/";
  // The length test keeps the prefix and the suffix from sharing a slash: "/api/deals/top" has 14
  // characters and matches both, and the code's length below, 14 - 11 - 4, would wrap around.
  if (path.rfind(deals, 0) == 0 && path.size() > deals.size() + 4 && path.compare(path.size() - 4, 4, "/top") == 0) {
    if (!get) return JsonError(405, "a board is read with GET");
    std::string code = path.substr(deals.size(), path.size() - deals.size() - 4);
    // The hyphen is dropped here: the parser takes the code without it too.
    if (code.size() == 7 && code[4] == '-') code.erase(4, 1);
    auto deal = ParseDealCode(code);
    if (!deal) return JsonError(404, "no deal has that code");
    return Board(*deal, "");
  }
  // Unknown API paths stop here, so a folder named "api" in the web directory is never served.
  if (path.rfind("/api/", 0) == 0 || path == "/api") return JsonError(404, "no such thing here");
  if (!get) return JsonError(405, "the page is read with GET");
  return File(path);
}

std::optional<Response> Api::PostRound(Request& request, Reply reply) {
  if (request.body.empty()) return JsonError(400, "send the recording of a round as the body");
  auto name_it = request.query.find("name");
  if (name_it == request.query.end()) return JsonError(400, "the round needs a name (?name=...)");
  NameCheck name = CheckName(name_it->second);
  if (!name.error.empty()) return JsonError(400, name.error);

  std::vector<std::uint8_t> bytes(request.body.begin(), request.body.end());
  std::string hash = RecordingHash(request.body);
  Store& store = store_;
  // The callback may run after the request is gone, so it holds its own copies of the reply, the
  // hash and the checked name. The store is held by reference and must outlive every pending
  // verification.
  verifier_.Verify(std::move(bytes), [&store, reply, hash, utf8 = name.utf8](Verifier::Outcome outcome, Verdict v) {
    switch (outcome) {
      case Verifier::Outcome::kBusy: {
        Response r = JsonError(503, "the server is busy replaying rounds; try again in a moment");
        r.reason = "busy";
        reply(std::move(r));
        return;
      }
      case Verifier::Outcome::kFailed:
        reply(JsonError(422, "this recording does not play back"));
        return;
      case Verifier::Outcome::kVerified:
        break;
    }
    if (!v.plays_back) {
      reply(JsonError(422, v.problem.empty() ? "this recording does not play back" : v.problem));
      return;
    }
    if (!v.round_complete) {
      reply(JsonError(422, "the round did not end: only a finished round goes on the board"));
      return;
    }
    // The hash was taken from the body as received, so the same recording sent again carries the
    // same hash whatever name comes with it.
    RoundToStore round{v.deal, utf8, v.score, hash};
    std::uint32_t deal = v.deal;
    store.Submit(std::move(round), [reply, deal, utf8](StoreAnswer a) {
      switch (a.status) {
        case StoreAnswer::kAccepted:
          reply(Json(
              200,
              json{
                  {"deal", DealCode(deal)}, {"name", utf8}, {"score", a.score}, {"best", a.best}, {"place", a.place}}));
          return;
        case StoreAnswer::kOtherName:
          reply(JsonError(409, "this round is on the board under another name"));
          return;
        // Leaves the switch for the 503 below, which asks the client to try again.
        case StoreAnswer::kUnavailable:
          break;
      }
      Response r = JsonError(503, "the board cannot be reached just now; try again in a moment");
      r.headers.emplace_back("Retry-After", "5");
      reply(std::move(r));
    });
  });
  return std::nullopt;
}

// No rows object means that the store could not answer and gives 503; a deal without entries gives
// 200 with an empty list. An empty date leaves the "date" field out.
Response Api::Board(std::uint32_t deal, const std::string& date) {
  auto rows = store_.Top(deal);
  if (!rows) {
    Response r = JsonError(503, "the board cannot be reached just now; try again in a moment");
    r.headers.emplace_back("Retry-After", "5");
    return r;
  }
  json top = json::array();
  int rank = 0;
  // Ranks follow the order of the rows, so entries with equal scores still get different ranks.
  for (const auto& row : *rows) {
    top.push_back({{"rank", ++rank}, {"name", row.name}, {"score", row.score}, {"when", IsoTime(row.achieved_at)}});
  }
  json body{{"deal", DealCode(deal)}, {"top", top}};
  if (!date.empty()) body["date"] = date;
  Response r = Json(200, body);
  // Replaces the no-store set by Json: a cache may keep the board but has to ask again before
  // using it.
  r.headers = {{"Cache-Control", "no-cache"}};
  return r;
}

Response Api::File(const std::string& request_path) {
  if (web_root_.empty()) return JsonError(404, "no such thing here");
  std::string path = request_path == "/" ? "/index.html" : request_path;
  if (!SafeWebPath(path)) return JsonError(404, "no such thing here");
  std::string full = web_root_ + path;
  char real[PATH_MAX];
  if (realpath(full.c_str(), real) == nullptr) return JsonError(404, "no such thing here");
  std::string resolved = real;
  // realpath has followed symbolic links, so a link leading out of the web directory is caught
  // here. The added slash matters: without it a root "/srv/web" would also match "/srv/web-old/a".
  if (resolved.rfind(web_root_ + "/", 0) != 0) return JsonError(404, "no such thing here");
  int fd = open(real, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return JsonError(404, "no such thing here");
  struct stat st {};
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is sent. Directories are turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return JsonError(404, "no such thing here");
  }
  Response r;
  r.content_type = ContentType(path);
  r.headers = {{"Cache-Control", "no-cache"}};
  if (path == "/index.html") {
    // The page asks for the world Top Ten only where this mark says a server
    // answers for it: served alone, it makes no request that would fail.
    std::string page(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t got = pread(fd, page.data(), page.size(), 0);
    close(fd);
    if (got != static_cast<ssize_t>(page.size())) return JsonError(404, "no such thing here");
    // The mark goes after the charset tag, or after "<head>" if there is none, which keeps the
    // charset declaration early in the page. In "<head><title>" the '>' is at 5 and the mark goes
    // in at 6. With neither tag the page is sent unchanged.
    std::size_t at = page.find("<meta charset");
    at = at == std::string::npos ? page.find("<head>") : at;
    at = at == std::string::npos ? std::string::npos : page.find('>', at);
    if (at != std::string::npos) page.insert(at + 1, "\n<meta name=\"kelpin-world\" content=\"api/\">");
    r.body = std::move(page);
    return r;
  }
  // The descriptor stays open and passes to the response; the other ways out of this function
  // after the open close it themselves.
  r.file_fd = fd;
  r.file_size = static_cast<std::uint64_t>(st.st_size);
  return r;
}

}  // namespace kelpin::server
