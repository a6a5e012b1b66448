// A headless player: a Device that plays the game it runs.
//
// The platform calls the device whenever the program waits. While the input
// wait shows the pointer, the player looks at the round (the board, the deck,
// the score) and answers with one command: mostly a legal placement, worked
// out by its own copy of the placement rule, now and then a refused click, a
// New or a Replay by key or by button, or a flood of input between two polls.
// While the name editor polls, it types a name. At the next wait it checks
// that the command did what the game's rules say (the chip on its cell, the
// points, the deck advanced, a fresh or a repeated deal, the Top Ten with the
// new name, the saved file) and counts every disagreement as a fault.
//
// It keeps nothing per frame and allocates nothing while it plays, so a soak
// of many thousands of rounds measures the game's own memory.
#pragma once

#include <cstdint>

#include "game/round.h"
#include "pc/device.h"
#include "scores/table.h"

namespace kelpin::soak {

struct PlayerOptions {
  std::uint64_t seed = 1;
  // Whole rounds to finish before pressing Escape.
  int rounds = 200;
  // One command in this many is a flood of releases and keys (0: never).
  int flood_every = 0;
  int flood_events = 100'000;
  // Checks the saved high-score file after each entry by loading it back.
  bool check_saved_file = true;
};

// The process's memory at one moment.
struct MemoryFigures {
  long resident_kib = 0;  // resident set now
  long heap_bytes = 0;    // the allocator's bytes in use (0 where it cannot tell)
};
MemoryFigures Measure();

struct PlayerCounts {
  int rounds_finished = 0;   // the deck's last chip placed
  int rounds_abandoned = 0;  // New or Replay while chips were left
  int rounds_stuck = 0;      // of those: the chip in hand fitted nowhere
  int news = 0, replays = 0, button_clicks = 0;
  int placements = 0, refused_clicks = 0;
  int names_typed = 0;  // names whose last key went to the name editor
  int entries = 0;      // of those, entries checked in the Top Ten afterwards
  int floods = 0;
  long flood_events = 0;
  long faults = 0;  // disagreements with the rules
  std::uint64_t virtual_micros = 0;
  MemoryFigures early;  // after a tenth of the rounds, when the game has settled
};

class PlayerDevice final : public Device {
 public:
  explicit PlayerDevice(const PlayerOptions& options);

  const PlayerCounts& Counts() const { return counts_; }
  // The first faults seen, one line each.
  const char* FaultLog() const { return fault_log_; }

  // Device
  Adapter DetectAdapter(std::string& why) override;
  bool OpenScreen(std::string& why) override;
  void LeaveGraphics() override {}
  bool HasMouse() override { return true; }
  void SetPointerVisible(bool visible) override;
  void Present(const Framebuffer&, const Colours&, const Rect&) override {}
  void PumpEvents() override {}
  void Sleep(std::uint32_t microseconds) override;
  std::uint64_t MonotonicMicros() override { return now_; }
  TimeOfDay LocalTime() override;

 private:
  enum class Action { kNone, kPlace, kRefused, kNew, kReplay, kQuit };

  struct Snapshot {
    CheckedGrid<std::int16_t, 1, kColumns, 1, kRows> board;
    CheckedArray<std::int16_t, 0, kDeckSize - 1> deck;
    std::int32_t score;
    std::int16_t chips_left;
  };

  void Act();
  void Verify();
  void Fault(const char* what);
  std::uint32_t Random(std::uint32_t below);

  // Points for the chip in hand on the cell, or -1 where the rule refuses it.
  static int Points(int column, int row, std::int16_t chip);
  // Empty neighbours of the cell that no chip still to come could take once
  // the chip lies there. Puts the chip on the board for a moment.
  static int WalledIn(int column, int row, std::int16_t chip, const CheckedArray<int, 0, 37>& to_come);
  void Place(int column, int row, int points);
  void Command(Action action);
  void Flood(int column, int row);
  void ExpectEntry(std::int32_t final_score);

  PlayerOptions options_;
  PlayerCounts counts_;
  char fault_log_[2048] = {};
  std::uint64_t rng_;
  std::uint64_t now_ = 0;

  bool pointer_visible_ = false;
  bool armed_ = false;  // the input wait has begun and no command was given yet
  int quiet_sleeps_ = 0;
  std::uint64_t last_wait_ = 0;

  Action pending_ = Action::kNone;
  Snapshot before_{};
  int target_column_ = 0, target_row_ = 0, target_points_ = 0;
  bool quitting_ = false;

  // The name being typed, and the Top Ten that must stand afterwards.
  bool typing_ = false;
  bool entry_due_ = false;
  ShortText name_;  // the keys to type, backspaces included
  int typed_ = 0;   // keys of name_ delivered
  int entry_place_ = 1;
  std::uint8_t end_key_ = 13;
  CheckedArray<ScoreEntry, 1, 10> expected_table_{};
};

}  // namespace kelpin::soak
