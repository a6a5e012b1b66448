// Fuzzes the server's request handling: routing, the name's conversion and
// checks, deal codes, the page's paths, the JSON answers, and the replay of
// whatever the body holds. The input is "METHOD-BYTE PATH?QUERY\n BODY"; the
// answer must be a known status and, for the API, JSON with an "error" on
// every refusal. The reading of the HTTP bytes has a target of its own
// (fuzz_http).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "rounds/verify.h"
#include "server/api.h"

namespace {

using namespace kelpin::server;

// Replays in this process, one round at a time (the fuzzer is one thread).
class InProcess : public Verifier {
 public:
  void Verify(std::vector<std::uint8_t> recording, std::function<void(Outcome, Verdict)> done) override {
    done(Outcome::kVerified, VerdictOf(kelpin::VerifyRecording(recording)));
  }
};

struct World {
  World() {
    dir = std::filesystem::temp_directory_path() / ("kelpin-fuzz-requests-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "<!doctype html>";
    store = std::make_unique<Store>(MakeConnector("sqlite:" + (dir / "world.db").string()),
                                    std::chrono::milliseconds(0), true);
    store->Open();
    ApiConfig config;
    config.web_dir = (dir / "web").string();
    config.requests_per_minute = 0;
    config.rounds_per_minute = 0;
    api = std::make_unique<Api>(config, *store, verifier);
  }
  std::filesystem::path dir;
  InProcess verifier;
  std::unique_ptr<Store> store;
  std::unique_ptr<Api> api;
};

World& TheWorld() {
  static World* w = new World;  // kept to the end: the store's thread runs until exit
  return *w;
}

[[noreturn]] void Fail(const std::string& why, const Request& r, const Response& res) {
  std::fprintf(stderr, "kelpin fuzz: %s: %s %s -> %d %s\n", why.c_str(), r.method.c_str(), r.path.c_str(), res.status,
               res.body.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE"};
  Request r;
  r.method = kMethods[data[0] % 5];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nl = rest.find('\n');
  std::string target = rest.substr(0, nl);
  r.body = nl == std::string::npos ? "" : rest.substr(nl + 1);
  if (r.body.size() > 4096) return 0;  // the HTTP front refuses larger bodies before this
  std::size_t q = target.find('?');
  r.path = "/" + target.substr(0, q);
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    std::size_t at = 0;
    while (at <= query.size()) {
      std::size_t amp = query.find('&', at);
      std::string kv = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      std::size_t eq = kv.find('=');
      r.query[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
  }
  r.peer = "127.0.0.1";

  std::promise<Response> later;
  auto answer = TheWorld().api->Handle(r, [&later](Response res) { later.set_value(std::move(res)); });
  Response res = answer ? std::move(*answer) : later.get_future().get();
  if (res.file_fd >= 0) close(res.file_fd);

  static const std::set<int> kStatuses = {200, 400, 404, 405, 409, 413, 422, 429, 503};
  if (!kStatuses.count(res.status)) Fail("unexpected status", r, res);
  if (res.content_type == "application/json") {
    auto j = nlohmann::json::parse(res.body, nullptr, false);
    if (j.is_discarded()) Fail("an answer that is no JSON", r, res);
    if ((res.status != 200) != j.contains("error")) Fail("a refusal without its reason", r, res);
  } else if (res.status != 200 || r.path.rfind("/api/", 0) == 0) {
    Fail("the page answered for the API, or a page file with an error", r, res);
  }
  return 0;
}
