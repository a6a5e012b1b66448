// Fuzzes the server's reading of HTTP requests off a connection. The input
// is the bytes a client sends; its first byte also picks the limits. The
// bytes are read twice, all at once and one byte at a time (as a client
// trickling them would send them): both must give the same requests and the
// same refusal, and every request must keep the limits and the framing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/http_parse.h"

namespace {

using kelpin::server::Request;
using kelpin::server::RequestReader;

struct Seen {
  std::vector<std::string> events;  // each request or refusal, written out
  bool refused = false;
};

std::string Describe(const Request& r) {
  std::string out = "request " + r.method + " [" + r.path + "]";
  for (const auto& [k, v] : r.query) out += " q[" + k + "=" + v + "]";
  for (const auto& [k, v] : r.headers) out += " h[" + k + ": " + v + "]";
  return out + " body " + std::to_string(r.body.size()) + ":" + r.body;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "kelpin fuzz: %s\n", why.c_str());
  std::abort();
}

// Takes out whatever the reader has; false once it has refused.
bool Drain(RequestReader& reader, Seen& seen, std::size_t max_body) {
  for (;;) {
    switch (reader.Next()) {
      case RequestReader::Event::kMore:
        return true;
      case RequestReader::Event::kContinue:
        seen.events.push_back("continue");
        break;
      case RequestReader::Event::kRefused:
        seen.events.push_back("refused " + std::to_string(reader.refusal().status) + " " + reader.refusal().message);
        seen.refused = true;
        if (reader.Next() != RequestReader::Event::kRefused) Fail("a refused reader read on");
        return false;
      case RequestReader::Event::kRequest: {
        Request r = reader.Take();
        if (r.body.size() > max_body) Fail("a body past the limit: " + std::to_string(r.body.size()));
        if (r.path.empty() || (r.path[0] != '/' && r.path != "*")) Fail("a path that is no path: " + r.path);
        if (r.path.find('\0') != std::string::npos) Fail("a NUL in a path");
        auto length = r.headers.find("content-length");
        if (length != r.headers.end() && std::strtoull(length->second.c_str(), nullptr, 10) != r.body.size()) {
          Fail("a body of " + std::to_string(r.body.size()) + " bytes for a length of " + length->second);
        }
        seen.events.push_back(Describe(r) + (reader.KeepAlive() ? " keep" : " close"));
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max_head = 64 + (data[0] & 0x3f) * 32;
  const std::size_t max_body = static_cast<std::size_t>(data[0] >> 6) * 300;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestReader whole(max_head, max_body);
  Seen at_once;
  whole.Add(bytes);
  Drain(whole, at_once, max_body);

  RequestReader trickled(max_head, max_body);
  Seen by_byte;
  for (char c : bytes) {
    trickled.Add(std::string_view(&c, 1));
    if (!Drain(trickled, by_byte, max_body)) break;
  }
  if (at_once.events != by_byte.events) {
    std::string why = "read at once and byte by byte, the bytes differ:\n";
    for (const auto& e : at_once.events) why += "  at once: " + e + "\n";
    for (const auto& e : by_byte.events) why += "  by byte: " + e + "\n";
    Fail(why);
  }
  return 0;
}
