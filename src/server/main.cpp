// kelpin-server: the world Top Ten. Serves the page and a small JSON API; a
// round goes on a board only after the server replayed its recording with the
// game's own code (in worker processes) and reached its score itself.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/api.h"
#include "server/http.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/notify.h"
#include "server/store.h"
#include "server/verify_pool.h"

namespace kelpin::server {
int VerifyWorkerMain();
}

namespace {

constexpr int kUsage = 64;  // EX_USAGE

const char kHelp[] =
    "usage: kelpin-server [options]\n"
    "  --listen ADDR          numeric address to listen on (default 127.0.0.1)\n"
    "  --port N               port (default 8080; 0: any free one)\n"
    "  --web DIR              serve the page from DIR (the build-web folder)\n"
    "  --db DATABASE          sqlite:PATH (default sqlite:kelpin-world.db) or postgresql://...\n"
    "  --workers N            replaying worker processes (default: the processors)\n"
    "  --threads N            HTTP threads (default: the processors)\n"
    "  --requests-per-minute N  per address, every request (default 600; 0: no limit)\n"
    "  --rounds-per-minute N  per address, rounds sent (default 30; 0: no limit)\n"
    "  --forwarded-for        behind a proxy: the client is the last X-Forwarded-For address\n"
    "  --connections-per-address N  open connections one address may hold (default 64; behind a proxy,\n"
    "                         its own address holds them all)\n"
    "  --max-body BYTES       largest recording taken (default 4096)\n"
    "  --request-time MS      time a client has to send a request (default 10000)\n"
    "  --replay-time MS       time bound of one replay (default 2000)\n"
    "  --board-cache MS       with PostgreSQL, how long a board read is reused (default 1000)\n"
    "  --metrics-listen ADDR:PORT  serve Prometheus metrics on http://ADDR:PORT/metrics (ADDR numeric,\n"
    "                         an IPv6 one in brackets; keep it off the public network)\n"
    "\n"
    "GET /api/health answers 200 while the database answers, 503 when it does not (for a load balancer).\n"
    "Under systemd (Type=notify) it tells READY=1 once it listens and STOPPING=1 as it shuts down.\n"
    "SIGTERM, SIGINT or SIGHUP: it stops accepting, answers the rounds in flight and exits.\n";

bool Number(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  // strtol() leaves errno alone when it succeeds, so an old value must be cleared for the test
  // below to mean anything. An empty text fails on end == text and "80x" on the character left
  // over; out keeps its value on failure.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// "ADDR:PORT", "[ADDR6]:PORT".
bool HostPort(const std::string& text, std::string& address, long& port) {
  // The last colon parts address and port, so an IPv6 address keeps its own. "[::1]:9464" gives
  // "[::1]", then "::1" without its brackets, and 9464. "::1:9464" is refused, as its address has
  // colons but no brackets. address may be changed even when the result is false.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = text.substr(0, colon);
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') return false;
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    return false;
  }
  return Number(text.c_str() + colon + 1, 0, 65535, port);
}

// The reverse of HostPort(): an IPv6 address, known by its colon, needs brackets before a port can
// follow it in a URL.
std::string Shown(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Every answer to a round is counted by its outcome, and every refusal a
// player can meet is told on standard error (a line per kind a minute at
// most). A 404 is no refusal: a page or a deal that is not there.
void Observe(const kelpin::server::Request& request, const kelpin::server::Response& response) {
  namespace metrics = kelpin::server::metrics;
  const bool round = request.path == "/api/rounds" && request.method == "POST";
  if (round && response.status == 200) ++metrics::Get().accepted;
  if (response.status < 400 || response.status == 404) return;
  if (round) metrics::Refused(response.reason.empty() ? metrics::RefusalOf(response.status) : response.reason);
  const std::string status = std::to_string(response.status);
  // The first argument is the kind Report() limits by. It holds the status and the error, so each
  // different refusal has its own line a minute, while a round and another request refused in the
  // same words share one.
  kelpin::server::Report(
      "refused " + status + " " + response.error,
      std::string("refused ") + (round ? "a round" : "a request") + " (" + status + "): " + response.error);
}

// Connections beyond the soft limit on open files would be refused by the
// kernel before the server's own limits are reached: take the hard limit.
void RaiseFileLimit() {
  // A failure is passed over, since the server can run with the limit it has. Raising the soft
  // limit as far as the hard one needs no privilege.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelpin::server;
  // The pool below starts this same executable with that one argument. It must be caught before
  // the options are read, where it would be refused as unknown.
  if (argc == 2 && std::strcmp(argv[1], "--verify-worker") == 0) return VerifyWorkerMain();

  const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::string listen = "127.0.0.1";
  long port = 8080, workers = cpus, threads = cpus, request_ms = 10000, replay_ms = 2000, cache_ms = 1000;
  long max_body = 4096, per_address = 64;
  std::string db = "sqlite:kelpin-world.db";
  std::string metrics_address;
  // -1 stands for no metrics listener, because 0 is a real choice: any free port.
  long metrics_port = -1;
  ApiConfig api;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Reads the option's number from the next argument and steps i past it, so the loop does not
    // take it for an option. A missing, malformed or out-of-range number ends the program with
    // kUsage.
    auto value = [&](long min, long max, long& out) {
      long v = 0;
      if (i + 1 >= argc || !Number(argv[i + 1], min, max, v)) {
        std::fprintf(stderr, "kelpin-server: %s takes a number from %ld to %ld\n", a.c_str(), min, max);
        std::exit(kUsage);
      }
      ++i;
      out = v;
    };
    auto text = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelpin-server: %s needs a value\n", a.c_str());
        std::exit(kUsage);
      }
      return argv[++i];
    };
    long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--listen") {
      listen = text();
    } else if (a == "--port") {
      value(0, 65535, port);
    } else if (a == "--web") {
      api.web_dir = text();
    } else if (a == "--db") {
      db = text();
    } else if (a == "--workers") {
      value(1, 1024, workers);
    } else if (a == "--threads") {
      value(1, 1024, threads);
    } else if (a == "--requests-per-minute") {
      value(0, 1000000000, n);
      api.requests_per_minute = static_cast<unsigned>(n);
    } else if (a == "--rounds-per-minute") {
      value(0, 1000000000, n);
      api.rounds_per_minute = static_cast<unsigned>(n);
    } else if (a == "--forwarded-for") {
      api.forwarded_for = true;
    } else if (a == "--connections-per-address") {
      value(1, 100000, per_address);
    } else if (a == "--max-body") {
      value(1, 1 << 20, max_body);
    } else if (a == "--request-time") {
      value(100, 600000, request_ms);
    } else if (a == "--replay-time") {
      value(10, 600000, replay_ms);
    } else if (a == "--board-cache") {
      value(0, 3600000, cache_ms);
    } else if (a == "--metrics-listen") {
      std::string t = text();
      if (!HostPort(t, metrics_address, metrics_port)) {
        std::fprintf(stderr, "kelpin-server: --metrics-listen takes ADDR:PORT (127.0.0.1:9464, [::1]:9464), not %s\n",
                     t.c_str());
        return kUsage;
      }
    } else {
      std::fprintf(stderr, "kelpin-server: unknown option %s (--help lists them)\n", a.c_str());
      return kUsage;
    }
  }

  if (!api.web_dir.empty() && access((api.web_dir + "/index.html").c_str(), R_OK) != 0) {
    std::fprintf(stderr, "kelpin-server: --web %s: no index.html there (make web builds the page)\n",
                 api.web_dir.c_str());
    return kUsage;
  }

  const ServiceNotifier notifier;
  RaiseFileLimit();

  // The signals that end the server are taken by this thread alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  // Done before the HTTP servers start, because a new thread inherits the mask of the one that
  // creates it. In a thread without it, a signal would take its default action and end the process
  // at once, with no orderly stop. One that comes during startup stays pending until sigwait().
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Connector connector;
  try {
    // A DbError here counts as a wrong option and exits with kUsage; a failure to open the store
    // below exits with 1.
    connector = MakeConnector(db);
  } catch (const DbError& e) {
    std::fprintf(stderr, "kelpin-server: %s\n", e.what());
    return kUsage;
  }
  Store store(connector, std::chrono::milliseconds(cache_ms), !IsPostgres(db));
  try {
    store.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelpin-server: %s\n", OneLine(e.what()).c_str());
    return 1;
  }

  // The workers are the running executable started again, so a replay uses the code of the
  // server's own build. "--verify-worker" must match the test at the top of main().
  VerifyPool pool({"/proc/self/exe", "--verify-worker"}, static_cast<unsigned>(workers),
                  std::chrono::milliseconds(replay_ms), static_cast<std::size_t>(workers) * 256);
  Api handler(api, store, pool);
  HttpLimits limits;
  limits.max_body = static_cast<std::size_t>(max_body);
  limits.request_time = std::chrono::milliseconds(request_ms);
  limits.per_address_connections = static_cast<unsigned>(per_address);
  // The lambda holds handler by reference, and handler is built on store and pool. Declared in
  // this order they are destroyed in reverse, so the server goes before what it calls.
  HttpServer http([&handler](Request& r, Reply reply) { return handler.Handle(r, std::move(reply)); }, limits);
  http.OnAnswer(Observe);
  std::string error;
  if (!http.Start(listen, static_cast<std::uint16_t>(port), static_cast<unsigned>(threads), error)) {
    std::fprintf(stderr, "kelpin-server: %s\n", error.c_str());
    return 1;
  }
  // The metrics on a listener of their own (an operator's network, not the
  // players'): one thread, a few connections.
  HttpLimits metrics_limits;
  metrics_limits.connections = 64;
  metrics_limits.per_address_connections = 16;
  HttpServer metrics_http(
      [](Request& r, Reply) -> std::optional<Response> {
        if (r.path != "/metrics") return JsonError(404, "the metrics are at /metrics");
        if (r.method != "GET" && r.method != "HEAD") return JsonError(405, "the metrics are read with GET");
        Response res;
        // The media type of Prometheus's text format, which tells the scraper how to parse the
        // body.
        res.content_type = "text/plain; version=0.0.4; charset=utf-8";
        res.body = metrics::Text();
        res.headers.emplace_back("Cache-Control", "no-store");
        return res;
      },
      metrics_limits);
  // Without the option metrics_port is -1 and the server built above is never started. The main
  // listener is already up by now, yet a failure here still ends the program.
  if (metrics_port >= 0 && !metrics_http.Start(metrics_address, static_cast<std::uint16_t>(metrics_port), 1, error)) {
    std::fprintf(stderr, "kelpin-server: --metrics-listen: %s\n", error.c_str());
    return 1;
  }
  // Port() and not the option, which may have been 0 for any free port.
  std::printf("kelpin-server: listening on http://%s:%u/\n", Shown(listen).c_str(), unsigned{http.Port()});
  if (metrics_port >= 0) {
    std::printf("kelpin-server: metrics on http://%s:%u/metrics\n", Shown(metrics_address).c_str(),
                unsigned{metrics_http.Port()});
  }
  // stdout is fully buffered when it is not a terminal, and main() now sleeps until a signal:
  // unflushed, these lines would not show while the server runs.
  std::fflush(stdout);
  // Sent only once the listeners asked for are up, since systemd holds back units ordered after
  // this one until READY=1.
  notifier.Send("READY=1\nSTATUS=listening on port " + std::to_string(http.Port()));

  int sig = 0;
  // Takes a blocked signal synchronously, so the shutdown below is ordinary code, free to lock and
  // allocate as a signal handler is not.
  sigwait(&stop, &sig);
  notifier.Send("STOPPING=1\nSTATUS=answering the rounds in flight, then stopping");
  // The main server stops first, and the metrics listener is left up meanwhile. The store closes
  // last, because rounds in flight may still need it.
  http.Stop(std::chrono::milliseconds(5000));
  metrics_http.Stop(std::chrono::milliseconds(1000));
  store.Close();
  return 0;
}
