/*
 * Turns the stages of a round into RoundNote records, each stamped with the current deal from
 * SeedTimeHundredths, and hands them to the current device, or drops them while no device was
 * given. The entry being saved is held in file-level state between calls, so that NoteProgramEnd
 * can still report it if the program ends inside the save.
 */
#include "pc/round_notes.h"

#include <algorithm>
#include <array>

#include "pc/device.h"
#include "pc/machine.h"
#include "pc/timing.h"

namespace kelpin {

namespace {
// The entry being saved, copied: the save may rearrange the table it came from.
int g_saving_place = 0;
std::array<char, 256> g_saving_name{};
std::size_t g_saving_length = 0;
}  // namespace

void NoteEntrySaving(int place, std::string_view name) {
  g_saving_place = place;
  // Place 0 forces the length to 0, which forgets the name; a name over 256 bytes is cut to fit.
  g_saving_length = place > 0 ? std::min(name.size(), g_saving_name.size()) : 0;
  std::copy_n(name.begin(), g_saving_length, g_saving_name.begin());
}

void NoteDeal(std::int32_t score_before, int chips_left_before) {
  // A new deal drops any entry still marked as being saved, so a later program end cannot report
  // it.
  NoteEntrySaving(0, {});
  RoundNote note;
  note.kind = RoundNote::Kind::kDeal;
  note.deal = SeedTimeHundredths();
  note.reshuffled = TakeReseeded();
  note.random_state = RandomSeed();
  note.score = score_before;
  note.chips_left = chips_left_before;
  if (MachineStarted()) CurrentDevice().NoteRound(note);
}

void NoteLastChip(std::int32_t score, int chips_left) {
  RoundNote note;
  note.kind = RoundNote::Kind::kLastChip;
  note.deal = SeedTimeHundredths();
  note.score = score;
  note.chips_left = chips_left;
  if (MachineStarted()) CurrentDevice().NoteRound(note);
}

void NoteNameEntry(std::int32_t score, int place) {
  RoundNote note;
  note.kind = RoundNote::Kind::kNameEntry;
  note.deal = SeedTimeHundredths();
  note.score = score;
  note.entry_place = place;
  if (MachineStarted()) CurrentDevice().NoteRound(note);
}

void NoteRoundOver(std::int32_t score, int chips_left, int entry_place, std::string_view entry_name) {
  RoundNote note;
  note.kind = RoundNote::Kind::kRoundOver;
  note.deal = SeedTimeHundredths();
  note.score = score;
  note.chips_left = chips_left;
  note.entry_place = entry_place;
  note.entry_name = entry_name;
  if (MachineStarted()) CurrentDevice().NoteRound(note);
}

void NoteProgramEnd(std::int32_t score, int chips_left, int exit_code) {
  if (!MachineStarted()) return;
  RoundNote note;
  note.kind = RoundNote::Kind::kProgramEnd;
  note.deal = SeedTimeHundredths();
  note.score = score;
  note.chips_left = chips_left;
  note.exit_code = exit_code;
  // Place 0 and an empty name unless a save was announced and not yet cleared.
  note.entry_place = g_saving_place;
  note.entry_name = std::string_view(g_saving_name.data(), g_saving_length);
  CurrentDevice().NoteRound(note);
  // Cleared only after the note is delivered, so a second call would not report the same entry
  // again.
  NoteEntrySaving(0, {});
}

}  // namespace kelpin
