// What an operator should see of the server's troubles, one line each on
// standard error (journald keeps it): a database failure, a replaying worker
// replaced, a class of refusal players meet. A flood must not bury the
// journal, so each kind of line is written at most once a minute; the lines
// held back meanwhile are counted in the next one of their kind.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelpin::server {

class LineLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // The line to write now, or nullopt while its kind has had its line this
  // minute. `line` is made one line of printable text.
  std::optional<std::string> Take(const std::string& kind, const std::string& line, Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point written;
    std::size_t held = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
};

// `text` as one line of printable text: control characters (a database's
// message spans lines) become spaces; at most 400 bytes.
std::string OneLine(const std::string& text);

// Writes "kelpin-server: LINE" on standard error, within the limit of its kind.
void Report(const std::string& kind, const std::string& line);

}  // namespace kelpin::server
