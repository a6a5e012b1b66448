// The soak: the whole program played by the headless player for many rounds.
//
//   kelpin_soak [--rounds N] [--seed S] [--flood-every K] [--flood-events E]
//
// It runs in a scratch directory with the built chip sheet and no high-score
// file, so the Top Ten starts from its defaults and fills up as it goes. It
// prints the rounds played, the rounds per second of real time, the highest
// resident memory and how the heap and the resident set moved between a tenth
// of the way and the end; it fails when the player saw the game break a rule
// or the program ended with anything but 0.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/program.h"
#include "soak/player.h"

namespace {

long Arg(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  kelpin::soak::PlayerOptions options;
  options.rounds = static_cast<int>(Arg(argc, argv, "--rounds", 10'000));
  options.seed = static_cast<std::uint64_t>(Arg(argc, argv, "--seed", 1));
  options.flood_every = static_cast<int>(Arg(argc, argv, "--flood-every", 2'000));
  options.flood_events = static_cast<int>(Arg(argc, argv, "--flood-events", 100'000));

  namespace fs = std::filesystem;
  const fs::path sheet = fs::path(KELPIN_BUILD_DIR) / "Kelpin.ima";
  std::string dir = (fs::temp_directory_path() / "kelpin-soak-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("kelpin_soak: scratch directory");
    return 2;
  }
  std::error_code ec;
  fs::copy_file(sheet, fs::path(dir) / "Kelpin.ima", ec);
  if (ec) {
    std::fprintf(stderr, "kelpin_soak: no chip sheet at %s (build the kelpin_sheet target)\n", sheet.c_str());
    return 2;
  }
  fs::current_path(dir);

  static kelpin::soak::PlayerDevice player(options);
  const auto start = std::chrono::steady_clock::now();
  const int code = kelpin::RunProgram(player);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const kelpin::soak::MemoryFigures end = kelpin::soak::Measure();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir, ec);

  const kelpin::soak::PlayerCounts& c = player.Counts();
  const int rounds = c.rounds_finished + c.rounds_abandoned;
  std::printf("soak: %d rounds played in %.2f s: %.1f rounds/s (%d finished, %d given up, %d of them stuck)\n", rounds,
              seconds, rounds / seconds, c.rounds_finished, c.rounds_abandoned, c.rounds_stuck);
  std::printf("soak: %d placements, %d refused clicks, %d New, %d Replay (%d by button), %d names entered\n",
              c.placements, c.refused_clicks, c.news, c.replays, c.button_clicks, c.entries);
  std::printf("soak: %d floods of %ld events in all, absorbed between two polls\n", c.floods, c.flood_events);
  std::printf("soak: %.0f s of play in virtual time\n", static_cast<double>(c.virtual_micros) / 1e6);
  // The kernel updates the high-water mark lazily; the readings taken on
  // the way can be above it.
  long peak = usage.ru_maxrss;
  if (c.early.resident_kib > peak) peak = c.early.resident_kib;
  if (end.resident_kib > peak) peak = end.resident_kib;
  std::printf("soak: peak resident memory %ld KiB; resident %ld KiB after a tenth of the rounds, %ld KiB at the end\n",
              peak, c.early.resident_kib, end.resident_kib);
  if (c.early.heap_bytes != 0 || end.heap_bytes != 0)
    std::printf("soak: heap in use %ld bytes after a tenth, %ld at the end: %+ld bytes\n", c.early.heap_bytes,
                end.heap_bytes, end.heap_bytes - c.early.heap_bytes);
  std::printf("soak: exit code %d, %ld faults\n", code, c.faults);
  if (c.faults != 0) std::fputs(player.FaultLog(), stdout);
  const bool grew = c.early.heap_bytes != 0 && end.heap_bytes > c.early.heap_bytes;
  if (grew) std::printf("soak: the heap grew while the game played\n");
  return code == 0 && c.faults == 0 && c.rounds_finished >= options.rounds && !grew ? 0 : 1;
}
