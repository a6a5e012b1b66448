/*
 * Runs the headless player through the whole program behind a recorder and collects the recordings
 * handed over; the single-round variant does so in a scratch folder and returns the first complete
 * one.
 */
#include "soak/recorded.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/record_device.h"
#include "shell/program.h"

#ifndef KELPIN_BUILD_DIR
#error "KELPIN_BUILD_DIR comes from the build"
#endif

namespace kelpin::soak {

RecordedRounds PlayRecorded(const PlayerOptions& options) {
  RecordedRounds out;
  PlayerDevice player(options);
  RecordingDevice recorder(
      player, std::string(kProgramVersion),
      [&](const Recording& round, std::span<const std::uint8_t> bytes) {
        // Both lists grow together, so rounds[i] describes files[i]; the bytes are copied because
        // a span owns nothing.
        out.rounds.push_back(round);
        out.files.emplace_back(bytes.begin(), bytes.end());
      },
      [&](const std::string& why) { out.dropped.push_back(why); });
  out.exit_code = RunProgram(recorder);
  return out;
}

std::vector<std::uint8_t> PlayOneRecordedRound(std::uint64_t seed) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  char pattern[] = "/tmp/kelpin-round-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return {};
  fs::copy_file(fs::path(KELPIN_BUILD_DIR) / "Kelpin.ima", fs::path(dir) / "Kelpin.ima");
  // The current directory is process-wide: other threads must not use relative paths until it is
  // restored.
  fs::current_path(dir);
  PlayerOptions options;
  options.seed = seed;
  options.rounds = 1;
  const RecordedRounds played = PlayRecorded(options);
  fs::current_path(before);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // Rounds with another end are skipped: if index 1 is the first complete one, files[1] is
  // returned.
  for (std::size_t i = 0; i < played.rounds.size(); ++i)
    if (played.rounds[i].end == Recording::End::kComplete) return played.files[i];
  return {};
}

}  // namespace kelpin::soak
