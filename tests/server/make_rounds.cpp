// kelpin_make_rounds DIR COUNT [FIRST]: plays COUNT whole rounds with the
// headless player (seeded with FIRST), records them as the desktop does, and
// writes DIR/round-N.krec for N = FIRST.. (the finished ones), one unfinished
// round as DIR/unfinished-FIRST.krec, and DIR/manifest-FIRST.json: each file
// with the deal code, the score and the entry the game reached while it was
// played (not what a replay says), for the server's tests and load runs.
// With FIRST 0 it also writes copies of the first finished round changed
// where the replay reads nothing, or re-labelled (DIR/relabelled-K.krec, and
// DIR/relabelled.json saying what each changed): the same round, in other
// files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/deal_code.h"
#include "host/recording.h"
#include "server/names.h"
#include "soak/recorded.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kelpin_make_rounds DIR COUNT [FIRST]\n");
    return 64;
  }
  const fs::path out = fs::absolute(argv[1]);
  const int count = std::atoi(argv[2]);
  const int first = argc > 3 ? std::atoi(argv[3]) : 0;
  fs::create_directories(out);
  char pattern[] = "/tmp/kelpin-make-rounds-XXXXXX";
  const char* scratch = mkdtemp(pattern);
  if (scratch == nullptr) return 1;
  fs::copy_file(fs::path(KELPIN_BUILD_DIR) / "Kelpin.ima", fs::path(scratch) / "Kelpin.ima");
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  kelpin::soak::PlayerOptions options;
  options.seed = static_cast<std::uint64_t>(first) + 1;
  options.rounds = count;
  options.check_saved_file = false;
  const kelpin::soak::RecordedRounds played = kelpin::soak::PlayRecorded(options);
  fs::current_path(before);
  fs::remove_all(scratch);

  nlohmann::json manifest = nlohmann::json::array();
  int n = first;
  bool unfinished = false;
  std::size_t first_complete = played.files.size();
  for (std::size_t i = 0; i < played.rounds.size(); ++i) {
    const auto& round = played.rounds[i];
    const bool complete = round.end == kelpin::Recording::End::kComplete;
    if (!complete && (unfinished || round.end == kelpin::Recording::End::kProgramEnd)) continue;
    if (complete && n >= first + count) continue;
    std::string file =
        complete ? "round-" + std::to_string(n++) + ".krec" : "unfinished-" + std::to_string(first) + ".krec";
    unfinished = unfinished || !complete;
    if (complete && first_complete == played.files.size()) first_complete = i;
    std::ofstream(out / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(played.files[i].data()),
               static_cast<std::streamsize>(played.files[i].size()));
    manifest.push_back({{"file", file},
                        {"deal", kelpin::DealCode(round.deal)},
                        {"score", round.score},
                        {"complete", complete},
                        {"entry_place", round.entry_place},
                        {"entry_name", kelpin::server::Cp437ToUtf8(round.entry_name).value_or("")}});
  }
  std::ofstream(out / ("manifest-" + std::to_string(first) + ".json")) << manifest.dump(1);
  if (first == 0 && first_complete < played.files.size()) {
    kelpin::Recording round;
    std::size_t used = 0;
    std::string problem;
    if (!kelpin::DecodeRecording(played.files[first_complete], round, used, problem)) {
      std::fprintf(stderr, "kelpin_make_rounds: the first round does not read: %s\n", problem.c_str());
      return 1;
    }
    using Change = void (*)(kelpin::Recording&);
    const std::pair<const char*, Change> changes[] = {
        {"version 1.0.0", [](kelpin::Recording& r) { r.version = "1.0.0"; }},
        {"version test", [](kelpin::Recording& r) { r.version = "test"; }},
        {"the exit code", [](kelpin::Recording& r) { r.exit_code = static_cast<std::uint8_t>(r.exit_code + 1); }},
        {"the sheet's hash", [](kelpin::Recording& r) { r.sheet_hash ^= 1; }},
        {"a button's position with no release waiting",
         [](kelpin::Recording& r) {
           r.pending.buttons[2] = {0, 5, 7};
         }},
        {"version 1.0.0 and a stale button position",
         [](kelpin::Recording& r) {
           r.version = "1.0.0";
           r.pending.buttons[2] = {0, 5, 7};
         }},
        {"a Top Ten image never read", [](kelpin::Recording& r) { r.tables.push_back(r.tables.back()); }},
    };
    nlohmann::json relabelled = nlohmann::json::array();
    int k = 0;
    for (const auto& [what, change] : changes) {
      kelpin::Recording copy = round;
      change(copy);
      const std::vector<std::uint8_t> bytes = kelpin::EncodeRecording(copy);
      const std::string file = "relabelled-" + std::to_string(k++) + ".krec";
      std::ofstream(out / file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      relabelled.push_back({{"file", file}, {"what", what}, {"of", "round-0.krec"}});
    }
    std::ofstream(out / "relabelled.json") << relabelled.dump(1);
  }
  if (n - first < count || !played.dropped.empty()) {
    std::fprintf(stderr, "kelpin_make_rounds: %d of %d rounds recorded (%zu dropped)\n", n - first, count,
                 played.dropped.size());
    return 1;
  }
  return 0;
}
