#include "server/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/rate_limit.h"

namespace kelpin::server {
namespace {

using namespace std::chrono_literals;

int Connect(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT, because ASSERT returns without a value and does not compile in a function that returns
  // int. The caller closes the descriptor.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Reads until the server closes or `wait` passes.
std::string ReadAll(int fd, std::chrono::milliseconds wait) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Worked out anew on each turn, so bytes that trickle in cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is the peer's close and a negative value an error such as a reset. Both end the read
    // just as a timeout does, so the caller cannot tell them apart by the result.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void Send(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

struct Fixture {
  explicit Fixture(HttpLimits limits = {}) : server(Handle, limits) {
    std::string error;
    EXPECT_TRUE(server.Start("127.0.0.1", 0, 2, error)) << error;
  }
  // /later answers from another thread after a while; /big with 1 MiB;
  // everything else at once, with the body's size.
  static std::optional<Response> Handle(Request& r, Reply reply) {
    if (r.path == "/later") {
      std::thread([reply] {
        std::this_thread::sleep_for(50ms);
        Response res;
        res.body = "later";
        reply(res);
      }).detach();
      return std::nullopt;
    }
    Response res;
    if (r.path == "/big") {
      res.body.assign(1 << 20, 'b');
      return res;
    }
    res.body = r.method + " " + r.path + " " + std::to_string(r.body.size()) + " " + r.query["name"];
    return res;
  }
  HttpServer server;
};

TEST(HttpServer, AnswersAtOnceOrLaterFromAnotherThread) {
  Fixture f;
  int fd = Connect(f.server.Port());
  // Both requests go out in one write, so the second is already waiting while the first is
  // answered. Its Connection: close ends ReadAll before the 3 s are up.
  Send(fd,
       "POST /a?name=J%C3%BCrgen+x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
       "GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = ReadAll(fd, 3000ms);
  close(fd);
  EXPECT_NE(got.find("POST /a 3 J\xc3\xbcrgen x"), std::string::npos) << got;
  EXPECT_NE(got.find("later"), std::string::npos) << got;
}

TEST(HttpServer, RefusesABodyLargerThanTheLimit) {
  HttpLimits limits;
  limits.max_body = 100;
  Fixture f(limits);
  const std::string cases[] = {
      "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') + "\r\n40\r\n" +
          std::string(64, 'a') + "\r\n0\r\n\r\n",
      // The body sent all the same, behind the head: the answer is not lost
      // to a reset for the bytes the server did not read.
      "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'a'),
  };
  for (const auto& c : cases) {
    int fd = Connect(f.server.Port());
    Send(fd, c);
    std::string got = ReadAll(fd, 3000ms);
    close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << c << " => " << got;
  }
  int fd = Connect(f.server.Port());
  Send(fd, "POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
  EXPECT_NE(ReadAll(fd, 3000ms).find("POST /x 100"), std::string::npos);
  close(fd);
}

// A client that asks and never reads: the server stops reading from it once
// its answers wait to go out, and drops it when they have not moved for the
// idle time; others are served meanwhile.
TEST(HttpServer, DropsAClientThatDoesNotReadItsAnswers) {
  HttpLimits limits;
  limits.idle_seconds = 1;
  Fixture f(limits);
  int deaf = Connect(f.server.Port());
  std::string many;
  for (int i = 0; i < 200; ++i) many += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  Send(deaf, many);
  std::this_thread::sleep_for(200ms);
  int other = Connect(f.server.Port());
  Send(other, "GET /y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadAll(other, 1000ms).find("GET /y 0"), std::string::npos);
  close(other);
  const auto t0 = std::chrono::steady_clock::now();
  while (f.server.Connections() > 0 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.server.Connections(), 0u) << "a client that reads nothing was kept";
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 500ms) << "dropped before its idle time";
  // What it still reads ends at once (reset): far short of 200 answers of 1 MiB.
  std::size_t got = 0;
  char buf[65536];
  for (ssize_t n; (n = read(deaf, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  close(deaf);
  EXPECT_LT(got, 64u << 20);
  EXPECT_EQ(f.server.Open(), 0);
}

TEST(HttpServer, DropsAClientTooSlowToSendItsRequest) {
  HttpLimits limits;
  // The 20 body bytes below take 20 x 50 ms = 1 s, well past this limit.
  limits.request_time = 300ms;
  limits.idle_seconds = 1;
  Fixture f(limits);
  // A body trickled in, a byte at a time.
  int slow = Connect(f.server.Port());
  Send(slow, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n");
  auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 20 && !closed; ++i) {
    std::this_thread::sleep_for(50ms);
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process.
    closed = send(slow, "z", 1, MSG_NOSIGNAL) != 1;
  }
  std::string got = ReadAll(slow, 2000ms);
  close(slow);
  EXPECT_EQ(got.find("200"), std::string::npos) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  // Headers trickled in: the clock runs from the request line.
  int headers = Connect(f.server.Port());
  Send(headers, "GET /x HTTP/1.1\r\n");
  // 8 x 60 ms = 480 ms, past the 300 ms, though no single gap comes near it. A clock restarted by
  // each header would let this request through.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(60ms);
    send(headers, "X-A: b\r\n", 8, MSG_NOSIGNAL);
  }
  send(headers, "\r\n", 2, MSG_NOSIGNAL);
  got = ReadAll(headers, 2000ms);
  close(headers);
  EXPECT_EQ(got.find("200"), std::string::npos) << got;
  // A request line and headers trickled in for ever, a byte every 50 ms.
  int forever = Connect(f.server.Port());
  t0 = std::chrono::steady_clock::now();
  bool cut = false;
  const std::string line = "GET /x HTTP/1.1\r\nX-Long: ";
  for (int i = 0; i < 100 && !cut; ++i) {
    char ch = i < static_cast<int>(line.size()) ? line[static_cast<std::size_t>(i)] : 'a';
    cut = send(forever, &ch, 1, MSG_NOSIGNAL) != 1;
    pollfd p{forever, POLLIN, 0};
    // The poll is both the 50 ms pause and the watch for a close. Reply bytes alone do not count
    // as cut; the loop goes on until read returns 0 or an error.
    if (!cut && poll(&p, 1, 50) > 0) {
      char buf[64];
      cut = read(forever, buf, sizeof buf) <= 0;
    }
  }
  close(forever);
  EXPECT_TRUE(cut) << "a client trickling its headers was not cut off";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // A connection that sends nothing at all.
  int idle = Connect(f.server.Port());
  t0 = std::chrono::steady_clock::now();
  // ReadAll also returns an empty string when its 5 s run out, so only the time check below shows
  // that the server closed.
  EXPECT_EQ(ReadAll(idle, 5000ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  close(idle);
}

// Clients that go away at any point of a request leave nothing behind.
TEST(HttpServer, ForgetsRequestsTheClientsAbandon) {
  Fixture f;
  const std::string cut[] = {"GET /x HTTP/1.1\r\n", "GET /x HTTP/1.1\r\nHost: x\r\n",
                             "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\nabc",
                             "GET /later HTTP/1.1\r\nHost: x\r\n\r\n", "GARBAGE\r\n\r\n"};
  for (int round = 0; round < 20; ++round) {
    for (const auto& c : cut) {
      int fd = Connect(f.server.Port());
      Send(fd, c);
      // Time for the server to take in some of the bytes. For /later the close still comes well
      // before the answer at 50 ms, so that reply finds its client gone.
      std::this_thread::sleep_for(1ms);
      close(fd);
    }
  }
  // The server notices each closed connection as its threads get to it: at
  // the latest when the time a client has to send its request runs out.
  const auto deadline = std::chrono::steady_clock::now() + HttpLimits{}.request_time + 2s;
  while (f.server.Open() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.server.Open(), 0);
}

TEST(HttpServer, LimitsConnectionsPerAddress) {
  HttpLimits limits;
  limits.per_address_connections = 4;
  Fixture f(limits);
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(Connect(f.server.Port()));
  // connect can return before the server has accepted the connection; the pause lets it count all
  // four first.
  std::this_thread::sleep_for(100ms);
  int extra = Connect(f.server.Port());
  Send(extra, "GET /y HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReadAll(extra, 1000ms).find("200"), std::string::npos);
  close(extra);
  for (int fd : open) close(fd);
}

bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  return poll(&p, 1, 1000) > 0 && read(fd, buf, sizeof buf) <= 0;
}

// Requests that cannot be read as one request: a path with a NUL once
// decoded ("/index.html%00.png" cut at the NUL would serve index.html),
// HTTP/1.1 without Host, a length that is no number, two that differ or a
// length beside a transfer coding (a proxy in front may read the body by
// another length, and the rest of it as a next request). One clean answer
// each, and the connection closed.
TEST(HttpServer, RefusesMalformedRequestsWithOneAnswer) {
  Fixture f;
  const std::pair<std::string, const char*> cases[] = {
      {"GET /index.html%00.png HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /a%00 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
      {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET /x HTTP/1.0\r\n\r\n", "HTTP/1.1 200"},
      {"GET /x?name=a%00b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\ncontent-length: 3\r\n\r\nabcde", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       "HTTP/1.1 200"},
      // Lengths that are no number, or past any number.
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 3\r\n\r\nabc", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: +3\r\n\r\nabc", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551617\r\n\r\n", "HTTP/1.1 413"},
      // Framings two readers could take differently.
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501"},
      {"POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", "HTTP/1.1 400"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", "HTTP/1.1 400"},
      {"GET /x HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400"},
      {"GET /x HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n", "HTTP/1.1 400"},
      // Requests the server does not take.
      {"GET /x HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505"},
      {"GET  /x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 417"},
      {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(request);
    int fd = Connect(f.server.Port());
    Send(fd, request);
    std::string got = ReadAll(fd, 3000ms);
    EXPECT_TRUE(ClosedByServer(fd)) << "the connection was kept open";
    close(fd);
    EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    std::size_t answers = 0;  // status lines: the reply's first, and any at a line's start after it
    for (std::size_t at = 0; at != std::string::npos; at = got.find("\nHTTP/1.", at + 1)) ++answers;
    EXPECT_EQ(answers, 1u) << got;
  }
}

// With every connection taken, a new client is served: the connection that
// has waited longest without a request gives way to it, before one that is
// sending its request.
TEST(HttpServer, IdleConnectionsGiveWayToANewClient) {
  HttpLimits limits;
  limits.connections = 6;
  Fixture f(limits);
  std::vector<int> sending, idle;
  for (int i = 0; i < 3; ++i) {
    sending.push_back(Connect(f.server.Port()));
    Send(sending.back(), "GET /x HTTP/1.1\r\nHost: x\r\n");
  }
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) {
    idle.push_back(Connect(f.server.Port()));
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 200 && f.server.Connections() < 6; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(f.server.Connections(), 6u);
  int fresh = Connect(f.server.Port());
  Send(fresh, "GET /y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadAll(fresh, 3000ms).find("GET /y 0"), std::string::npos);
  close(fresh);
  EXPECT_TRUE(ClosedByServer(idle[0])) << "the oldest idle connection was kept";
  // Sending its request, a connection keeps its place; its request is served.
  Send(sending[2], "\r\n");
  EXPECT_NE(ReadAll(sending[2], 500ms).find("GET /x 0"), std::string::npos);
  for (int fd : sending) close(fd);
  for (int fd : idle) close(fd);
}

// Several requests on one connection, sent at once or a byte at a time: each
// answered in turn, HEAD without its body, a body sent only once the server
// says to go on.
TEST(HttpServer, AnswersRequestsOneAfterAnotherOnAConnection) {
  Fixture f;
  const std::string requests =
      "GET /a?name=x HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /later HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n1\r\nc\r\n0\r\nT: 1\r\n\r\n"
      "\r\nGET /d HTTP/1.0\nConnection: keep-alive\n\n"
      "GET /e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "at once");
    int fd = Connect(f.server.Port());
    if (trickled) {
      for (char c : requests) send(fd, &c, 1, MSG_NOSIGNAL);
    } else {
      Send(fd, requests);
    }
    std::string got = ReadAll(fd, 3000ms);
    close(fd);
    std::vector<std::string> bodies;
    for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) {
      std::size_t head_end = got.find("\r\n\r\n", at);
      ASSERT_NE(head_end, std::string::npos) << got;
      std::size_t length_at = got.find("Content-Length: ", at);
      ASSERT_LT(length_at, head_end) << got;
      std::size_t length = std::stoul(got.substr(length_at + 16));
      const bool head = bodies.size() == 1;
      bodies.push_back(head ? "(" + std::to_string(length) + ")" : got.substr(head_end + 4, length));
      at = head_end + 4 + (head ? 0 : length) - 1;
    }
    const std::vector<std::string> want = {"GET /a 0 x", "(" + std::to_string(std::string("HEAD /b 0 ").size()) + ")",
                                           "later",      "POST /c 3 ",
                                           "GET /d 0 ",  "GET /e 0 "};
    EXPECT_EQ(bodies, want) << got;
    EXPECT_NE(got.find("Connection: keep-alive"), std::string::npos) << "the HTTP/1.0 keep-alive was not answered";
  }
  // Expect: 100-continue.
  int fd = Connect(f.server.Port());
  Send(fd, "POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(ReadAll(fd, 300ms), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "wxyz");
  std::string got = ReadAll(fd, 500ms);
  close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("POST /f 4 "), std::string::npos) << got;
}

TEST(LimitKey, CountsAnIPv6AddressByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},     {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},     {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(LimitKey(address), key) << address;
}

}  // namespace
}  // namespace kelpin::server
