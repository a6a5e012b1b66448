// What the program tells its host about its rounds (device.h's RoundNote):
// the window's title shows the deal, a recording cuts the input into rounds.
// Nothing of the game depends on what the host does with them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpin {

// Called as a deal begins, with the score and chips left of the round it ends
// (0 and 0 before the first); the PC adds the deck's deal, whether it was
// shuffled anew and the random generator's state.
void NoteDeal(std::int32_t score_before, int chips_left_before);
// As the last chip is laid, before its shower.
void NoteLastChip(std::int32_t score, int chips_left);
// As the Top Ten's entry begins to take a name, for this place.
void NoteNameEntry(std::int32_t score, int place);
// After the last chip's shower and the Top Ten entry (place 0: none).
void NoteRoundOver(std::int32_t score, int chips_left, int entry_place, std::string_view entry_name);
// Around the save of a Top Ten entry (place 0 after it): a program that ends
// in the save (a full disk) tells the entry as it ends.
void NoteEntrySaving(int place, std::string_view name);
// As the program ends, by any way out; nothing when no device was ever given.
void NoteProgramEnd(std::int32_t score, int chips_left, int exit_code);

}  // namespace kelpin
