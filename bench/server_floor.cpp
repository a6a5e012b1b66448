// The server's floor: the same HTTP front (http.cpp, the same limits and
// threads) answering every request with a fixed board, from memory.
// scripts/server-perf measures kelpin-server's board reads against it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "server/http.h"

int main(int argc, char** argv) {
  using namespace kelpin::server;
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4;
  // The body: a file's bytes (a real board, as server-perf passes it), or a
  // board of ten made up here.
  std::string body;
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    body = R"({"deal":"ABCD-EF","top":[)";
    for (int i = 1; i <= 10; ++i) {
      body += (i > 1 ? "," : "") + std::string(R"({"rank":)") + std::to_string(i) +
              R"(,"name":"Player Name 123","score":)" + std::to_string(2000 - i) + R"(,"when":"2026-12-25T17:00:00Z"})";
    }
    body += "]}";
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  HttpServer http(
      [&body](Request&, Reply) {
        Response r;
        r.body = body;
        r.headers = {{"Cache-Control", "no-cache"}};
        return std::optional<Response>(r);
      },
      HttpLimits{});
  std::string error;
  if (!http.Start("127.0.0.1", 0, threads, error)) {
    std::fprintf(stderr, "server-floor: %s\n", error.c_str());
    return 1;
  }
  std::printf("server-floor: listening on http://127.0.0.1:%u/\n", unsigned{http.Port()});
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
