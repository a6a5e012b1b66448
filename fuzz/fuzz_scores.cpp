// Fuzz target for the high-score file "Kelpin.hsc".
//
// Every input is written as the high-score file and loaded the way the
// program does at start. Reading never fails, whatever the bytes: the load
// must end normally and leave the sentinel and the unused index 11 as they
// were set (the ten places' names are ShortTexts, 255 bytes at most by their
// type). Then the table is saved and loaded again, and must come back the
// same: the saved file is the one format the reader has to take back whole.
// A score of -2147483648, which a "$80000000" word gives, is written as
// eleven characters that the reader refuses as out of range, as the original
// run-time did; such an input skips the second half.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz_support.h"
#include "host/headless_device.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "scores/table.h"

namespace {

using kelpin::fuzz::Fail;

void CheckFixedEntries() {
  if (kelpin::ScoreTable[0].score != kelpin::kSentinelScore) Fail("the sentinel's score changed");
  if (kelpin::ScoreTable[11].score != 2000 - 100 * 11) Fail("index 11 did not get its default score");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelpin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpin::fuzz::WriteInput(kelpin::kScoreFileName, data, size);

  static kelpin::HeadlessDevice device;
  kelpin::StartPlatform(device);
  try {
    kelpin::LoadScores();
  } catch (const kelpin::ProgramExit&) {
    Fail("reading the high-score file ended the program");
  }
  CheckFixedEntries();

  kelpin::CheckedArray<kelpin::ScoreEntry, 1, 10> first;
  bool has_lowest = false;
  for (int place = 1; place <= 10; ++place) {
    first[place] = kelpin::ScoreTable[place];
    has_lowest = has_lowest || first[place].score == std::numeric_limits<std::int32_t>::min();
  }

  if (!has_lowest) {
    try {
      kelpin::SaveScores();
      kelpin::LoadScores();
    } catch (const kelpin::ProgramExit&) {
      Fail("saving the table ended the program");
    }
    CheckFixedEntries();
    for (int place = 1; place <= 10; ++place) {
      if (kelpin::ScoreTable[place].score != first[place].score) Fail("a score changed in a save and load");
      if (!(kelpin::ScoreTable[place].name == first[place].name)) Fail("a name changed in a save and load");
    }
  }
  kelpin::StopPlatform();
  return 0;
}
