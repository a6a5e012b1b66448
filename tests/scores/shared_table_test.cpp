// Two copies of the game sharing one Kelpin.hsc: a save reads the file again
// under the folder's lock and puts its entry into the table as it stands, so
// neither copy erases the other's entry; alone, a save writes exactly the
// bytes it always wrote.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pc/filelock.h"
#include "pc/runerror.h"
#include "pc/textfile.h"
#include "scores/entry.h"
#include "scores/table.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ScratchDir;
using Rows = std::vector<std::pair<std::int32_t, std::string>>;

// A table file as SaveScores writes it: score lines right-aligned in ten.
std::string TableFile(const Rows& rows) {
  std::string file;
  for (const auto& [score, name] : rows) {
    char line[16];
    std::snprintf(line, sizeof line, "%10d\r\n", score);
    file += line + name + "\r\n";
  }
  return file;
}

const Rows kDefaults = {{1900, "The Big Cheese"}, {1800, "Little Underdog"}, {1700, "Sluggy LongLong"},
                        {1600, "Captain Chaos"},  {1500, "Murphy ^7"},       {1400, "Wobblefrog"},
                        {1300, "SnailEater II"},  {1200, "Killer Tomato 1"}, {1100, "Killer Tomato 2"},
                        {1000, "Ketchup"}};

class SharedTableTest : public test::HeadlessTest {
 protected:
  void TearDown() override {
    SetLockCalls(HostLockCalls());
    SetFileCalls(HostFileCalls());
    HeadlessTest::TearDown();
  }
  // The round's end as the player sees it: `name` typed, then Enter.
  void Enter(std::int32_t score, const std::string& name) {
    std::uint64_t at = device_.Now();
    for (const char c : name) device_.Key(at += 60'000, static_cast<std::uint8_t>(c));
    device_.Key(at += 60'000, 13);
    EnterHighScore(score);
  }
  std::string File() const {
    const auto bytes = dir_.Read(kScoreFileName);
    return {bytes.begin(), bytes.end()};
  }
  // The screen shows `rows`: the same pixels as the table drawn from them.
  void ExpectShown(const Rows& rows) {
    const Framebuffer shown = Screen();
    for (int place = 1; place <= 10; ++place)
      ScoreTable[place] = {ShortText(rows[static_cast<std::size_t>(place - 1)].second),
                           rows[static_cast<std::size_t>(place - 1)].first};
    DrawScores();
    EXPECT_TRUE(Screen() == shown) << "the Top Ten shown is not the one saved";
  }

  ScratchDir dir_;
};

// --- another copy saved since this one started ---------------------------------

struct MergeCase {
  const char* title;
  std::string at_start;  // the file when this copy starts ("" for none)
  std::string saved;     // what the other copy left there before this one saves ("" to remove it)
  Rows expected;         // the file and the screen after "Us" enters 1650
};

const MergeCase kMergeCases[] = {
    {"AnEntryAboveOurs",
     "",
     TableFile({{1900, "The Big Cheese"},
                {1800, "Little Underdog"},
                {1750, "Them"},
                {1700, "Sluggy LongLong"},
                {1600, "Captain Chaos"},
                {1500, "Murphy ^7"},
                {1400, "Wobblefrog"},
                {1300, "SnailEater II"},
                {1200, "Killer Tomato 1"},
                {1100, "Killer Tomato 2"}}),
     {{1900, "The Big Cheese"},
      {1800, "Little Underdog"},
      {1750, "Them"},
      {1700, "Sluggy LongLong"},
      {1650, "Us"},
      {1600, "Captain Chaos"},
      {1500, "Murphy ^7"},
      {1400, "Wobblefrog"},
      {1300, "SnailEater II"},
      {1200, "Killer Tomato 1"}}},
    {"AnEqualScoreSavedFirstStaysAbove",
     "",
     TableFile({{1900, "The Big Cheese"},
                {1800, "Little Underdog"},
                {1700, "Sluggy LongLong"},
                {1650, "Them"},
                {1600, "Captain Chaos"},
                {1500, "Murphy ^7"},
                {1400, "Wobblefrog"},
                {1300, "SnailEater II"},
                {1200, "Killer Tomato 1"},
                {1100, "Killer Tomato 2"}}),
     {{1900, "The Big Cheese"},
      {1800, "Little Underdog"},
      {1700, "Sluggy LongLong"},
      {1650, "Them"},
      {1650, "Us"},
      {1600, "Captain Chaos"},
      {1500, "Murphy ^7"},
      {1400, "Wobblefrog"},
      {1300, "SnailEater II"},
      {1200, "Killer Tomato 1"}}},
    {"AnEntryBelowOurs",
     TableFile(kDefaults),
     TableFile({{1900, "The Big Cheese"},
                {1800, "Little Underdog"},
                {1700, "Sluggy LongLong"},
                {1600, "Captain Chaos"},
                {1500, "Murphy ^7"},
                {1400, "Wobblefrog"},
                {1300, "SnailEater II"},
                {1250, "Them"},
                {1200, "Killer Tomato 1"},
                {1100, "Killer Tomato 2"}}),
     {{1900, "The Big Cheese"},
      {1800, "Little Underdog"},
      {1700, "Sluggy LongLong"},
      {1650, "Us"},
      {1600, "Captain Chaos"},
      {1500, "Murphy ^7"},
      {1400, "Wobblefrog"},
      {1300, "SnailEater II"},
      {1250, "Them"},
      {1200, "Killer Tomato 1"}}},
    {"AShortTablePutInItsPlace",
     "",
     "  3000\r\nA\r\n  2000\r\nB\r\n  1000\r\nC\r\n",
     {{3000, "A"}, {2000, "B"}, {1650, "Us"}, {1000, "C"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"TheFileRemovedGivesTheDefaults",
     TableFile({{5, "Old"}}),
     "",
     {{1900, "The Big Cheese"},
      {1800, "Little Underdog"},
      {1700, "Sluggy LongLong"},
      {1650, "Us"},
      {1600, "Captain Chaos"},
      {1500, "Murphy ^7"},
      {1400, "Wobblefrog"},
      {1300, "SnailEater II"},
      {1200, "Killer Tomato 1"},
      {1100, "Killer Tomato 2"}}},
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.title; }

class MergeTest : public SharedTableTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, TheEntryGoesIntoTheTableAsItStandsAndThatIsShown) {
  const MergeCase& c = GetParam();
  if (!c.at_start.empty()) dir_.Write(kScoreFileName, c.at_start);
  LoadScores();
  if (c.saved.empty())
    std::remove(kScoreFileName);
  else
    dir_.Write(kScoreFileName, c.saved);
  Enter(1650, "Us");
  EXPECT_EQ(File(), TableFile(c.expected));
  ExpectShown(c.expected);
}

INSTANTIATE_TEST_SUITE_P(OtherCopy, MergeTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST_F(SharedTableTest, AnEntryThatNoLongerBeatsPlaceTenLeavesTheFileAsItIs) {
  LoadScores();
  Rows high(10, {5000, "Them"});
  dir_.Write(kScoreFileName, TableFile(high));
  Enter(1650, "Us");
  EXPECT_EQ(File(), TableFile(high));
  ExpectShown(high);
}

// --- alone ----------------------------------------------------------------------

struct AloneCase {
  const char* title;
  std::string at_start;  // "" for no file
};

const AloneCase kAloneCases[] = {
    {"NoFile", ""},
    {"TheDefaults", TableFile(kDefaults)},
    {"LfOnlyLines", "  2000\nA\n  1000\nB\n"},
    {"ANameOf300Bytes", TableFile({{2000, std::string(300, 'n')}, {1000, "B"}})},
    {"AReadFailureInPlaceFour", "2000\r\nA\r\n1900\r\nB\r\n1800\r\nC\r\nword\r\nD\r\n"},
    // Written back in eleven characters the reader refuses: what the file
    // reads as then differs from the table held, and still nothing else
    // changed the file.
    {"AScoreOf80000000Hex", "$80000000\r\nLowest\r\n"},
    {"ANulInAName", std::string("  2000\r\nA\0B\r\n", 14)},
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.title; }

class AloneTest : public SharedTableTest, public ::testing::WithParamInterface<AloneCase> {};

TEST_P(AloneTest, TwoEntriesWriteWhatThePlainSaveWrites) {
  const AloneCase& c = GetParam();
  const auto start = [&] {
    std::remove(kScoreFileName);
    if (!c.at_start.empty()) dir_.Write(kScoreFileName, c.at_start);
    LoadScores();
  };
  start();
  Enter(1650, "First");
  Enter(1250, "Second");
  const std::string saved = File();

  // The same two entries put in by hand and written by the plain save.
  start();
  for (const auto& [score, name] : Rows{{1650, "First"}, {1250, "Second"}}) {
    const int place = PlaceFor(ScoreTable, score);
    if (place > kLastPlace) continue;
    MakeRoom(ScoreTable, place);
    ScoreTable[place] = {ShortText(name), score};
    SaveScores();
  }
  EXPECT_EQ(saved, File());
}

INSTANTIATE_TEST_SUITE_P(Files, AloneTest, ::testing::ValuesIn(kAloneCases),
                         [](const auto& p) { return std::string(p.param.title); });

// --- the lock -------------------------------------------------------------------

// Another copy holds the folder's lock, saves its entry and lets go: this
// copy's save waits for it and keeps both entries.
TEST_F(SharedTableTest, ASaveWaitsForAnotherCopysSaveAndKeepsItsEntry) {
  LoadScores();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(stdout);
  const pid_t other = ::fork();
  if (other == 0) {
    const int folder = HostLockCalls().take(kScoreFileName, 0);
    if (folder < 0) ::_exit(1);
    (void)::write(ready[1], "x", 1);
    ::usleep(300'000);
    Rows rows = kDefaults;
    rows.insert(rows.begin(), {2500, "Them"});
    rows.pop_back();
    dir_.Write(kScoreFileName, TableFile(rows));
    ::_exit(0);  // the lock ends with the process
  }
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  Enter(1650, "Us");
  int status = 0;
  ::waitpid(other, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(File(), TableFile({{2500, "Them"},
                               {1900, "The Big Cheese"},
                               {1800, "Little Underdog"},
                               {1700, "Sluggy LongLong"},
                               {1650, "Us"},
                               {1600, "Captain Chaos"},
                               {1500, "Murphy ^7"},
                               {1400, "Wobblefrog"},
                               {1300, "SnailEater II"},
                               {1200, "Killer Tomato 1"}}));
}

TEST(FolderLock, IsRefusedWhileHeldAndGivenOnceLetGo) {
  ScratchDir dir;
  const int first = HostLockCalls().take(kScoreFileName, 0);
  ASSERT_GE(first, 0);
  EXPECT_LT(HostLockCalls().take(kScoreFileName, 30), 0);
  HostLockCalls().release(first);
  const int again = HostLockCalls().take(kScoreFileName, 0);
  EXPECT_GE(again, 0);
  HostLockCalls().release(again);
}

// Without the lock (another copy held it past the wait) the save writes the
// table this copy holds, as it always did.
TEST_F(SharedTableTest, WithoutTheLockTheTableHeldIsWritten) {
  LoadScores();
  dir_.Write(kScoreFileName, TableFile(Rows(10, {5000, "Them"})));
  SetLockCalls({[](const char*, int) { return -1; }, [](int) {}});
  Enter(1650, "Us");
  Rows expected = kDefaults;
  expected.insert(expected.begin() + 3, {1650, "Us"});
  expected.pop_back();
  EXPECT_EQ(File(), TableFile(expected));
}

// A save that ends with a run-time error lets the lock go on its way out.
TEST_F(SharedTableTest, AFailedSaveLetsTheLockGo) {
  LoadScores();
  FileCalls calls = HostFileCalls();
  calls.rename = [](const char*, const char*) {
    errno = ENOSPC;
    return -1;
  };
  SetFileCalls(calls);
  int code = 0;
  try {
    Enter(1650, "Us");
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, kDiskWriteError);
  const int lock = HostLockCalls().take(kScoreFileName, 0);
  EXPECT_GE(lock, 0);
  if (lock >= 0) HostLockCalls().release(lock);
}

// --- a file loaded as the Top Ten ------------------------------------------------

// The files the page's "Load a Top Ten" takes or refuses, named for the
// verdict: the reader's rule here, its mirror in the page's own tests
// (tests/scores/top_ten_files.test.mjs), the page itself in the browser tests.
TEST(ScoreFileHoldsRecord, TakesEveryFileButOneThatGivesNoRecord) {
  const std::filesystem::path folder = std::filesystem::path(KELPIN_SOURCE_DIR) / "tests/scores/top_ten_files";
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    const bool taken = name.rfind("taken-", 0) == 0;
    ASSERT_TRUE(taken || name.rfind("refused-", 0) == 0) << name;
    EXPECT_EQ(ScoreFileHoldsRecord(e.path().c_str()), taken) << name;
    ++seen;
  }
  EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace kelpin
