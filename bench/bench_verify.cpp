// Recorded rounds: verifying one (the whole program started, the round played
// back from its recording, the result compared), and what recording costs a
// played round. The rounds are the headless player's (tests/soak), each
// played to its end with a name typed into the Top Ten.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/record_device.h"
#include "rounds/verify.h"
#include "shell/program.h"
#include "soak/player.h"
#include "soak/recorded.h"

namespace kelpin {
namespace {

const std::vector<std::vector<std::uint8_t>>& Rounds() {
  static const std::vector<std::vector<std::uint8_t>> rounds = [] {
    std::vector<std::vector<std::uint8_t>> r;
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
      std::vector<std::uint8_t> bytes = soak::PlayOneRecordedRound(seed);
      if (!bytes.empty()) r.push_back(std::move(bytes));
    }
    return r;
  }();
  return rounds;
}

void BM_VerifyRound(benchmark::State& state) {
  const auto& rounds = Rounds();
  if (rounds.empty()) return state.SkipWithError("the player finished no round");
  std::size_t i = 0, failed = 0, bytes = 0;
  for (auto _ : state) {
    const RoundCheck check = VerifyRecording(rounds[i]);
    failed += !check.plays_back;
    bytes += rounds[i].size();
    i = (i + 1) % rounds.size();
  }
  if (failed > 0) state.SkipWithError("a recorded round did not play back");
  state.counters["rounds_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_round"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VerifyRound)->Unit(benchmark::kMicrosecond);

// A session of whole rounds by the player, on its own device or through the
// recording device: the difference is what recording costs.
void Session(benchmark::State& state, bool recording) {
  const std::filesystem::path here = std::filesystem::current_path();
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "kelpin-bench-record";
  std::filesystem::create_directories(scratch);
  std::filesystem::copy_file(std::filesystem::path(KELPIN_BUILD_DIR) / "Kelpin.ima", scratch / "Kelpin.ima",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::current_path(scratch);
  std::uint64_t seed = 1;
  std::size_t kept = 0;
  for (auto _ : state) {
    soak::PlayerOptions options;
    options.seed = seed++;
    options.rounds = 4;
    soak::PlayerDevice player(options);
    if (recording) {
      RecordingDevice recorder(player, "bench",
                               [&](const Recording&, std::span<const std::uint8_t> b) { kept += b.size(); }, {});
      benchmark::DoNotOptimize(RunProgram(recorder));
    } else {
      benchmark::DoNotOptimize(RunProgram(player));
    }
  }
  std::filesystem::current_path(here);
  std::filesystem::remove_all(scratch);
  state.counters["sessions_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (recording)
    state.counters["recorded_bytes_per_session"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}
void BM_SessionOfFourRounds(benchmark::State& state) { Session(state, false); }
void BM_SessionOfFourRoundsRecorded(benchmark::State& state) { Session(state, true); }
BENCHMARK(BM_SessionOfFourRounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionOfFourRoundsRecorded)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelpin

BENCHMARK_MAIN();
