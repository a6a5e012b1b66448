#include "scores/table.h"

#include "pc/filelock.h"
#include "pc/textfile.h"

namespace kelpin {

ScoreTableArray ScoreTable;

namespace {

// Each line's score stands right-aligned in this many characters.
constexpr int kScoreWidth = 10;

// The names a fresh table shows, places 1 to 10.
constexpr const char* kDefaultNames[kLastPlace] = {
    "The Big Cheese", "Little Underdog", "Sluggy LongLong", "Captain Chaos",   "Murphy ^7",
    "Wobblefrog",     "SnailEater II",   "Killer Tomato 1", "Killer Tomato 2", "Ketchup",
};

// Places 1 to 10 as this copy last read them from the file or wrote them to
// it: a save that finds the file still reads as this has no other copy's
// entries to take in.
ScoreTableArray g_known;

// The defaults, then what the file holds: places 1 to 10 record by record,
// and what the file does not reach becomes score 0 and no name.
void ReadTable(ScoreTableArray& table) {
  for (int i = table.kLow; i <= table.kHigh; ++i) {
    table[i].score = 2000 - 100 * i;
    table[i].name.Clear();
  }
  table[0].score = kSentinelScore;
  for (int place = kFirstPlace; place <= kLastPlace; ++place) table[place].name = kDefaultNames[place - 1];

  TextReader file;
  if (!file.Open(kScoreFileName)) return;
  for (int place = kFirstPlace; place <= kLastPlace; ++place) {
    ScoreEntry& entry = table[place];
    entry.score = file.ReadNumber();
    file.SkipLine();
    entry.name = file.ReadLine();
    file.SkipLine();
    // A malformed number already gave 0 and no name. A host read error in
    // the middle of a name is treated the same way, so that a failure always
    // clears its whole place and every later one.
    if (file.Failed()) {
      entry.score = 0;
      entry.name.Clear();
    }
  }
  file.Close();
}

bool SamePlaces(const ScoreTableArray& a, const ScoreTableArray& b) {
  for (int place = kFirstPlace; place <= kLastPlace; ++place)
    if (a[place].score != b[place].score || !(a[place].name == b[place].name)) return false;
  return true;
}

}  // namespace

// Called once by the main program at start, before the table is first drawn.
void LoadScores() {
  ReadTable(ScoreTable);
  g_known = ScoreTable;
}

// Called by EnterHighScore after each new entry: the whole file anew, ten
// records of a score line and a name line, every line ending in CR LF.
void SaveScores() {
  TextOut out;
  for (int place = kFirstPlace; place <= kLastPlace; ++place) {
    out.WriteNumber(ScoreTable[place].score, kScoreWidth);
    out.WriteLineEnd();
    out.Write(ScoreTable[place].name.view());
    out.WriteLineEnd();
  }
  ReplaceFile(kScoreFileName, out.Bytes());
}

int PlaceFor(const ScoreTableArray& table, std::int32_t score) {
  int index = kLastPlace;
  while (index > 0 && table[index].score < score) --index;
  return index + 1;
}

void MakeRoom(ScoreTableArray& table, int place) {
  for (int i = kLastPlace; i >= place; --i) table[i + 1] = table[i];
}

// Called by EnterHighScore once the name is stored at `place`. The lock is
// held from reading the file again until the new one stands at its name (a
// run-time error on the way lets it go as well).
bool SaveNewEntry(int place) {
  FileLock lock;
  bool changed = false;
  if (lock.Take(kScoreFileName)) {
    ScoreTableArray file;
    ReadTable(file);
    if (!SamePlaces(file, g_known)) {
      const ScoreEntry entry = ScoreTable[place];
      const int now = PlaceFor(file, entry.score);
      if (now <= kLastPlace) {
        MakeRoom(file, now);
        file[now] = entry;
      }
      ScoreTable = file;
      changed = true;
      // The entry no longer beats place 10 of the table as it stands: the
      // file stays as it is.
      if (now > kLastPlace) {
        g_known = file;
        return true;
      }
    }
  }
  SaveScores();
  // What the file now reads as, which is not always what was written (a
  // score of $80000000 is written in eleven characters the reader refuses).
  ReadTable(g_known);
  return changed;
}

bool ScoreFileHoldsRecord(const char* name) {
  TextReader file;
  if (!file.Open(name) || !file.AtWord()) return false;
  (void)file.ReadNumber();
  return !file.Failed();
}

}  // namespace kelpin
