#include "scores/table.h"

#include "pc/textfile.h"

namespace kelpin {

CheckedArray<ScoreEntry, 0, kLastPlace + 1> ScoreTable;

namespace {

// Each line's score stands right-aligned in this many characters.
constexpr int kScoreWidth = 10;

// The names a fresh table shows, places 1 to 10.
constexpr const char* kDefaultNames[kLastPlace] = {
    "The Big Cheese", "Little Underdog", "Sluggy LongLong", "Captain Chaos",   "Murphy ^7",
    "Wobblefrog",     "SnailEater II",   "Killer Tomato 1", "Killer Tomato 2", "Ketchup",
};

}  // namespace

// Called once by the main program at start, before the table is first drawn.
// The defaults go in first; a file that can be read replaces places 1 to 10
// record by record, and what it does not reach becomes score 0 and no name.
void LoadScores() {
  for (int i = ScoreTable.kLow; i <= ScoreTable.kHigh; ++i) {
    ScoreTable[i].score = 2000 - 100 * i;
    ScoreTable[i].name.Clear();
  }
  ScoreTable[0].score = kSentinelScore;
  for (int place = kFirstPlace; place <= kLastPlace; ++place) ScoreTable[place].name = kDefaultNames[place - 1];

  TextReader file;
  if (!file.Open(kScoreFileName)) return;
  for (int place = kFirstPlace; place <= kLastPlace; ++place) {
    ScoreEntry& entry = ScoreTable[place];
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

}  // namespace kelpin
