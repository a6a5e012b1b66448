// The Top Ten table and its file "Kelpin.hsc".
#pragma once

#include <cstdint>

#include "pc/checked.h"
#include "pc/shorttext.h"

namespace kelpin {

struct ScoreEntry {
  ShortText name;
  std::int32_t score = 0;
};

inline constexpr std::int32_t kSentinelScore = 9999999;
inline constexpr const char* kScoreFileName = "Kelpin.hsc";

// The places of the Top Ten.
inline constexpr int kFirstPlace = 1;
inline constexpr int kLastPlace = 10;

// Index 0 is the sentinel, 1..10 the Top Ten, 11 takes what falls out.
using ScoreTableArray = CheckedArray<ScoreEntry, 0, kLastPlace + 1>;
extern ScoreTableArray ScoreTable;

void LoadScores();
void SaveScores();

// The place search: from place 10 upwards past every entry with a lower
// score, stopping at the sentinel; a score that ties lands below. 11 when the
// score does not beat place 10.
int PlaceFor(const ScoreTableArray& table, std::int32_t score);
// Moves places `place` to 10 one down; the former place 10 goes to index 11.
void MakeRoom(ScoreTableArray& table, int place);

// Saves the table after a new entry at `place` of ScoreTable, under the lock
// that other copies of the program sharing the file take too. When the file
// no longer holds the table this copy last read or wrote (another copy saved
// an entry, a table was put in its place), the entry goes into the file's
// table as it stands by the same place search, and that is what is written
// and what ScoreTable becomes; otherwise ScoreTable is written as it is.
// True when ScoreTable changed, so the caller draws it again. Without the
// lock (another save held it for kLockWaitMillis) ScoreTable is written as
// it is.
bool SaveNewEntry(int place);

// Whether the reader takes at least one record from the file `name`: its
// first score word is there and is a number. The page refuses to load a
// file that gives none (empty, a picture, random bytes) by a mirror of this
// rule in web/storage.js, which its tests hold to this one.
bool ScoreFileHoldsRecord(const char* name);

}  // namespace kelpin
