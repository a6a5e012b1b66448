#include "server/log.h"

#include <unistd.h>

namespace kelpin::server {
namespace {

// Kinds are the server's own words, but a refusal's kind holds its reason:
// past this many the oldest are forgotten rather than memory growing.
constexpr std::size_t kMaxKinds = 256;
constexpr std::size_t kMaxLine = 400;

}  // namespace

std::string OneLine(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    bool blank = ch < 32 || ch == 127;
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : static_cast<char>(ch));
    if (out.size() >= kMaxLine) break;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<std::string> LineLimit::Take(const std::string& kind, const std::string& line, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(kind);
  if (it != kinds_.end() && now - it->second.written < std::chrono::minutes(1)) {
    ++it->second.held;
    return std::nullopt;
  }
  if (it == kinds_.end()) {
    if (kinds_.size() >= kMaxKinds) {
      auto oldest = kinds_.begin();
      for (auto k = kinds_.begin(); k != kinds_.end(); ++k) {
        if (k->second.written < oldest->second.written) oldest = k;
      }
      kinds_.erase(oldest);
    }
    it = kinds_.emplace(kind, Kind{}).first;
  }
  std::string out = OneLine(line);
  if (it->second.held > 0) out += " (" + std::to_string(it->second.held) + " more like it since the last such line)";
  it->second.written = now;
  it->second.held = 0;
  return out;
}

void Report(const std::string& kind, const std::string& line) {
  static LineLimit limit;
  auto text = limit.Take(kind, line, LineLimit::Clock::now());
  if (!text) return;
  std::string out = "kelpin-server: " + *text + "\n";
  // One write, so that lines from several threads never interleave.
  (void)!write(2, out.data(), out.size());
}

}  // namespace kelpin::server
