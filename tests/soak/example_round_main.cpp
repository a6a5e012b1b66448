// Writes a recorded round that the headless player played to the end (the
// last chip laid, a name typed into the Top Ten), for tests of anything that
// takes recordings:
//   kelpin_example_round FILE [SEED]
// or, with --idle SECONDS, a round in which nothing is done for that long
// before the window is closed (about 40 polls a second), for the pace of a
// replay (bench/replay-speed):
//   kelpin_example_round --idle SECONDS FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/headless_device.h"
#include "host/outfile.h"
#include "host/record_device.h"
#include "shell/program.h"
#include "soak/recorded.h"

namespace {

// The program started on the headless device with the build's sheet, left
// alone, and closed after `seconds` of its virtual clock.
std::vector<std::uint8_t> IdleRound(std::uint64_t seconds) {
  std::vector<std::uint8_t> bytes;
  kelpin::HeadlessDevice host;
  host.SetIdleCloseAfter(0);
  host.Close(seconds * 1'000'000);
  kelpin::RecordingDevice recorder(
      host, std::string(kelpin::kProgramVersion),
      [&](const kelpin::Recording&, std::span<const std::uint8_t> b) { bytes.assign(b.begin(), b.end()); }, {});
  kelpin::RunProgram(recorder);
  recorder.HandOverNow();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--idle") == 0) {
    const std::vector<std::uint8_t> bytes = IdleRound(std::strtoull(argv[2], nullptr, 10));
    if (bytes.empty() || kelpin::WriteWholeFile(argv[3], bytes) != 0) {
      std::fputs("kelpin_example_round: no idle round written\n", stderr);
      return 1;
    }
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kelpin_example_round FILE [SEED]\n", stderr);
    return 64;
  }
  const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::vector<std::uint8_t> bytes = kelpin::soak::PlayOneRecordedRound(seed);
  if (bytes.empty()) {
    std::fputs("kelpin_example_round: the player finished no round\n", stderr);
    return 1;
  }
  if (const int err = kelpin::WriteWholeFile(argv[1], bytes); err != 0) {
    std::fprintf(stderr, "kelpin_example_round: cannot write %s: %s\n", argv[1], std::strerror(err));
    return 1;
  }
  return 0;
}
