#include "soak/player.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/input.h"
#include "ui/screen.h"

namespace kelpin::soak {

namespace {

// The name editor's poll and the input wait's both last 50 ms; the editor's
// is the one that comes with the pointer hidden.
constexpr std::uint32_t kPollMicros = 50'000;
// Longer than a deal, a shower and a whole name entry put together.
constexpr std::uint64_t kHangMicros = 120'000'000;
constexpr int kLongestName = 17;

constexpr std::uint8_t kEnter = 13, kEscape = 27;

// Keys that are no command in the input wait and that the main loop drops.
constexpr char kHarmlessKeys[] = "xyz0123456789 .,-+bcdefghijklmoprstuvw";

struct StartCell {
  int column, row;
};
// Deck entries 1..6 go to these cells, in this order.
constexpr StartCell kStartCells[kStartChips] = {{1, 1}, {1, 10}, {18, 10}, {18, 1}, {10, 5}, {9, 6}};

int CellCentreX(int column) { return CellX(column) + 12; }
int CellCentreY(int row) { return CellY(row) + 12; }

bool SameTable(const CheckedArray<ScoreEntry, 1, 10>& expected) {
  for (int place = 1; place <= 10; ++place)
    if (ScoreTable[place].score != expected[place].score || !(ScoreTable[place].name == expected[place].name))
      return false;
  return true;
}

}  // namespace

MemoryFigures Measure() {
  MemoryFigures m;
  // /proc/self/statm: size and resident, in pages. Read without allocating.
  char text[128] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n > 0) {
      char* rest = nullptr;
      std::strtol(text, &rest, 10);
      m.resident_kib = std::strtol(rest, nullptr, 10) * (::sysconf(_SC_PAGESIZE) / 1024);
    }
  }
  m.heap_bytes = static_cast<long>(mallinfo2().uordblks);
  return m;
}

PlayerDevice::PlayerDevice(const PlayerOptions& options)
    : options_(options), rng_(options.seed * 0x9E3779B97F4A7C15ull + 1) {}

Adapter PlayerDevice::DetectAdapter(std::string& why) {
  why.clear();
  return Adapter::kVga;
}

bool PlayerDevice::OpenScreen(std::string& why) {
  why.clear();
  return true;
}

TimeOfDay PlayerDevice::LocalTime() {
  // The game seeds its shuffle from the time of day; the player's seed picks
  // where the day starts, the virtual clock does the rest.
  const std::uint64_t start = options_.seed * 7919u;
  const std::uint64_t t = (start + now_ / 10'000) % (24ull * 3600 * 100);
  return {static_cast<int>(t / 360'000), static_cast<int>(t / 6000 % 60), static_cast<int>(t / 100 % 60),
          static_cast<int>(t % 100)};
}

std::uint32_t PlayerDevice::Random(std::uint32_t below) {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 7;
  rng_ ^= rng_ << 17;
  return static_cast<std::uint32_t>((rng_ >> 11) % below);
}

void PlayerDevice::Fault(const char* what) {
  ++counts_.faults;
  // Each kind of fault once in the log, with where it was first seen.
  char line[160];
  std::snprintf(line, sizeof line, ": %s\n", what);
  if (std::strstr(fault_log_, line) != nullptr) return;
  const std::size_t used = std::strlen(fault_log_);
  if (used + 160 < sizeof fault_log_)
    std::snprintf(fault_log_ + used, sizeof fault_log_ - used, "round %d, deck %d: %s\n",
                  counts_.rounds_finished + counts_.rounds_abandoned, Deck[0], what);
}

void PlayerDevice::SetPointerVisible(bool visible) {
  pointer_visible_ = visible;
  if (visible) {
    armed_ = true;
    last_wait_ = now_;
  }
}

void PlayerDevice::Sleep(std::uint32_t microseconds) {
  now_ += microseconds;
  counts_.virtual_micros = now_;
  if (now_ - last_wait_ > kHangMicros) {
    Fault("no input wait for two minutes of virtual time");
    last_wait_ = now_;
    HostCloseRequested();
    return;
  }
  if (quiet_sleeps_ > 0) {
    --quiet_sleeps_;
    return;
  }
  if (pointer_visible_ && armed_) {
    armed_ = false;
    Verify();
    Act();
    return;
  }
  if (!pointer_visible_ && typing_ && microseconds == kPollMicros) {
    // One key per poll of the name editor, as a player types.
    if (typed_ < name_.size()) {
      HostKey(name_[typed_], 0);
      ++typed_;
      // The 17th character ends the entry; the keys stop with it.
      if (typed_ == name_.size() && expected_table_[entry_place_].name.size() == kLongestName) {
        typing_ = false;
        ++counts_.names_typed;
      }
    } else {
      HostKey(end_key_, 0);
      typing_ = false;
      ++counts_.names_typed;
    }
  }
}

int PlayerDevice::Points(int column, int row, std::int16_t chip) {
  if (Board[column][row] != 0) return -1;
  const int high = HighAttribute(chip), low = LowAttribute(chip);
  int count = 0, highs = 0, lows = 0;
  const StartCell sides[4] = {{column - 1, row}, {column + 1, row}, {column, row + 1}, {column, row - 1}};
  for (const StartCell& s : sides) {
    if (s.column < 1 || s.column > kColumns || s.row < 1 || s.row > kRows) continue;
    const std::int16_t n = Board[s.column][s.row];
    if (n <= 0) continue;
    const bool same_high = HighAttribute(n) == high, same_low = LowAttribute(n) == low;
    if (same_high == same_low) return -1;
    ++count;
    highs += same_high;
    lows += same_low;
  }
  if (count > 1 && (highs == 0 || lows == 0)) return -1;
  if (count == 4 && (highs != 2 || lows != 2)) return -1;
  return 5 << count;
}

void PlayerDevice::Act() {
  before_ = {Board, Deck, Score, ChipsLeft};
  pending_ = Action::kNone;
  if (quitting_ || counts_.rounds_finished >= options_.rounds) {
    quitting_ = true;
    pending_ = Action::kQuit;
    HostKey(kEscape, 1);
    return;
  }
  const int in_hand = Deck[0];
  if (in_hand > kDeckChips) {
    Command(Random(10) < 7 ? Action::kNew : Action::kReplay);
    return;
  }
  // Now and then a round is given up halfway, about one in thirty.
  if (Random(4000) == 0) {
    ++counts_.rounds_abandoned;
    Command(Random(3) == 0 ? Action::kReplay : Action::kNew);
    return;
  }
  const std::uint32_t r = Random(1000);
  const std::int16_t chip = Deck[in_hand];
  if (r < 15) {
    // A click the rule refuses: an occupied cell, or one where the chip does
    // not fit; now and then the Top Ten panel, which is no command.
    pending_ = Action::kRefused;
    ++counts_.refused_clicks;
    if (r < 5) {
      const Widget& panel = Widgets[kTopTenPanel];
      HostButtonReleased(0, panel.x + panel.width / 2, panel.y + panel.height / 2);
      return;
    }
    for (int tries = 0; tries < 50; ++tries) {
      const int c = 1 + static_cast<int>(Random(kColumns)), row = 1 + static_cast<int>(Random(kRows));
      if (Points(c, row, chip) < 0) {
        HostButtonReleased(static_cast<int>(Random(2)), CellCentreX(c) + static_cast<int>(Random(24)) - 12,
                           CellCentreY(row) + static_cast<int>(Random(24)) - 12);
        return;
      }
    }
    HostButtonReleased(0, CellCentreX(1), CellCentreY(1));  // a start chip's cell
    return;
  }

  // Among the legal cells: the most neighbours first, then the fewest empty
  // neighbours left that no chip still to come could take. Measured on random
  // decks, this finishes about two rounds in three; always taking the most
  // neighbours finishes hardly any, as it walls in empty cells.
  CheckedArray<int, 0, 37> to_come{};
  for (int k = in_hand + 1; k <= kDeckChips; ++k) ++to_come[Deck[k]];
  int best = -1, best_column = 0, best_row = 0, best_value = -1'000'000;
  const int start = static_cast<int>(Random(kColumns * kRows));
  for (int i = 0; i < kColumns * kRows; ++i) {
    const int cell = (start + i) % (kColumns * kRows);
    const int c = 1 + cell % kColumns, row = 1 + cell / kColumns;
    const int points = Points(c, row, chip);
    if (points < 0) continue;
    int neighbours = 0;
    while ((5 << neighbours) < points) ++neighbours;
    const int value = 24 * neighbours - 10 * WalledIn(c, row, chip, to_come);
    if (value > best_value) {
      best_value = value;
      best = points;
      best_column = c;
      best_row = row;
    }
  }
  if (best < 0) {
    // Nothing detects a chip that fits nowhere: the player gives up the round.
    ++counts_.rounds_stuck;
    ++counts_.rounds_abandoned;
    Command(Random(2) == 0 ? Action::kNew : Action::kReplay);
    return;
  }
  // Not on the last chip: the name editor would take the flood's keys as the
  // name, as it should.
  if (options_.flood_every > 0 && in_hand < kDeckChips &&
      Random(static_cast<std::uint32_t>(options_.flood_every)) == 0) {
    Flood(best_column, best_row);
  } else {
    HostButtonReleased(0, CellX(best_column) + static_cast<int>(Random(24)),
                       CellY(best_row) + static_cast<int>(Random(24)));
  }
  Place(best_column, best_row, best);
}

int PlayerDevice::WalledIn(int column, int row, std::int16_t chip, const CheckedArray<int, 0, 37>& to_come) {
  Board[column][row] = chip;
  int walled = 0;
  const StartCell sides[4] = {{column - 1, row}, {column + 1, row}, {column, row + 1}, {column, row - 1}};
  for (const StartCell& s : sides) {
    if (s.column < 1 || s.column > kColumns || s.row < 1 || s.row > kRows || Board[s.column][s.row] != 0) continue;
    bool takes_one = false;
    for (std::int16_t k = 1; k <= kChipKinds && !takes_one; ++k)
      takes_one = to_come[k] > 0 && Points(s.column, s.row, k) >= 0;
    walled += !takes_one;
  }
  Board[column][row] = 0;
  return walled;
}

void PlayerDevice::Place(int column, int row, int points) {
  pending_ = Action::kPlace;
  target_column_ = column;
  target_row_ = row;
  target_points_ = points;
  if (Deck[0] == kDeckChips) ExpectEntry(Score + points);
}

void PlayerDevice::Command(Action action) {
  pending_ = action;
  const bool replay = action == Action::kReplay;
  replay ? ++counts_.replays : ++counts_.news;
  if (Random(4) == 0) {
    const Widget& button = Widgets[replay ? kReplayButton : kNewButton];
    HostButtonReleased(0, button.x + button.width / 2, button.y + button.height / 2);
    ++counts_.button_clicks;
  } else {
    const char key = replay ? "Aa"[Random(2)] : "Nn"[Random(2)];
    HostKey(static_cast<std::uint8_t>(key), 0);
  }
}

void PlayerDevice::Flood(int column, int row) {
  // Between two polls: releases all over the board and keys that are no
  // command, the last release on the chosen cell. The mouse driver keeps a
  // count and the last position, the keyboard 15 keys; the poll sees one
  // release and the chip goes where the last one was.
  ++counts_.floods;
  for (int i = 0; i < options_.flood_events; ++i) {
    HostButtonReleased(0, 32 + static_cast<int>(Random(432)), 48 + static_cast<int>(Random(240)));
    HostKey(static_cast<std::uint8_t>(kHarmlessKeys[Random(sizeof kHarmlessKeys - 1)]), 0);
  }
  HostButtonReleased(0, CellCentreX(column), CellCentreY(row));
  counts_.flood_events += 2L * options_.flood_events + 1;
  // The buffered keys come through one per wait and do nothing; let them
  // drain before the next command, or a command key would find the buffer full.
  quiet_sleeps_ = 4 * 15;
}

void PlayerDevice::ExpectEntry(std::int32_t final_score) {
  int i = 10;
  while (ScoreTable[i].score < final_score) --i;
  const int place = i + 1;
  if (place > 10) return;
  for (int p = 1; p <= 10; ++p) expected_table_[p] = ScoreTable[p];
  for (int p = 10; p > place; --p) expected_table_[p] = expected_table_[p - 1];

  // A name of printable and code page 437 bytes, now and then a backspace;
  // it ends with the 17th character or with a control key.
  name_.Clear();
  ShortText result;
  const int keys = static_cast<int>(Random(22));
  for (int k = 0; k < keys && result.size() < kLongestName; ++k) {
    std::uint8_t c = static_cast<std::uint8_t>(32 + Random(224));
    if (Random(8) == 0) c = 8;
    name_.Append(c);
    if (c == 8) {
      result.DropLast();
    } else {
      result.Append(c);
    }
  }
  const std::uint8_t enders[] = {kEnter, kEscape, 9, 3};
  end_key_ = enders[Random(sizeof enders)];
  expected_table_[place] = {result, final_score};
  entry_place_ = place;
  typed_ = 0;
  typing_ = true;
  entry_due_ = true;
}

void PlayerDevice::Verify() {
  const Action done = pending_;
  pending_ = Action::kNone;

  // What holds at every wait: the board holds exactly the deck's entries 1 up
  // to the chip in hand, and the panel's count is the rest of the deck.
  const int in_hand = Deck[0];
  if (in_hand < 7 || in_hand > kDeckChips + 1) Fault("the chip in hand is outside the deck");
  if (ChipsLeft != kDeckChips + 1 - in_hand) Fault("ChipsLeft is not the rest of the deck");
  int on_board = 0;
  CheckedArray<int, 0, 37> counts{};
  for (int c = 1; c <= kColumns; ++c)
    for (int row = 1; row <= kRows; ++row)
      if (Board[c][row] != 0) {
        ++on_board;
        ++counts[Board[c][row]];
      }
  if (in_hand >= 7 && in_hand <= kDeckChips + 1) {
    if (on_board != in_hand - 1) Fault("the board does not hold as many chips as were dealt and placed");
    for (int k = 1; k < in_hand; ++k) --counts[Deck[k]];
    for (int k = 0; k <= 37; ++k)
      if (counts[k] != 0) {
        Fault("the board's chips are not the deck's");
        break;
      }
  }
  if (GameOver) Fault("GameOver is still set at the input wait");

  switch (done) {
    case Action::kNone:
    case Action::kQuit:
      break;
    case Action::kPlace: {
      const std::int16_t chip = before_.deck[before_.deck[0]];
      if (Board[target_column_][target_row_] != chip) {
        Fault("a legal placement was refused");
        break;
      }
      ++counts_.placements;
      if (Score != before_.score + target_points_) Fault("the placement scored the wrong points");
      if (Deck[0] != before_.deck[0] + 1) Fault("the deck did not advance by one");
      if (before_.deck[0] == kDeckChips) {
        ++counts_.rounds_finished;
        if (counts_.rounds_finished == (options_.rounds + 9) / 10) counts_.early = Measure();
        if (Deck[0] != kDeckChips + 1 || ChipsLeft != 0) Fault("the last chip did not end the round");
      }
      break;
    }
    case Action::kRefused:
      if (!(Board == before_.board) || Score != before_.score || !(Deck == before_.deck) ||
          ChipsLeft != before_.chips_left)
        Fault("a refused click changed the round");
      break;
    case Action::kNew:
    case Action::kReplay: {
      if (Deck[0] != 7 || ChipsLeft != 138 || Score != kStartScore) Fault("a deal did not start a fresh round");
      for (int s = 0; s < kStartChips; ++s)
        if (Board[kStartCells[s].column][kStartCells[s].row] != Deck[s + 1]) Fault("a start chip is not on its cell");
      if (done == Action::kReplay) {
        for (int k = 1; k < kDeckSize; ++k)
          if (Deck[k] != before_.deck[k]) {
            Fault("Replay did not deal the same deck");
            break;
          }
      } else {
        CheckedArray<int, 0, 37> kinds{};
        for (int k = 1; k <= kDeckChips; ++k) ++kinds[Deck[k]];
        for (int k = 1; k <= kChipKinds; ++k)
          if (kinds[k] != 4) {
            Fault("a shuffled deck does not hold each kind four times");
            break;
          }
      }
      break;
    }
  }

  if (entry_due_) {
    entry_due_ = false;
    if (typing_) {
      Fault("the name entry ended before the name was typed");
      typing_ = false;
    }
    ++counts_.entries;
    if (!SameTable(expected_table_)) Fault("the Top Ten after an entry is not the expected one");
    if (options_.check_saved_file) {
      LoadScores();
      if (!SameTable(expected_table_)) Fault("the saved high-score file does not give back the table");
    }
  }
}

}  // namespace kelpin::soak
