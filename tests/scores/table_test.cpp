// The high-score file: what each kind of file loads as, the exact bytes a save
// writes, and a save that fails at each step leaving the old file as it was.
#include "scores/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/runerror.h"
#include "pc/textfile.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ScratchDir;

// One place of the table in plain types, apart from the program's own entry type, so expected
// tables can be written as literals and outlive a reload of ScoreTable.
struct Place {
  std::int32_t score;
  std::string name;
};

// What ScoreTable must hold when no score file can be read. The names and scores repeat the
// program's built-in table, so a change there has to be made here too.
std::vector<Place> DefaultPlaces() {
  return {{1900, "The Big Cheese"},  {1800, "Little Underdog"}, {1700, "Sluggy LongLong"}, {1600, "Captain Chaos"},
          {1500, "Murphy ^7"},       {1400, "Wobblefrog"},      {1300, "SnailEater II"},   {1200, "Killer Tomato 1"},
          {1100, "Killer Tomato 2"}, {1000, "Ketchup"}};
}

// The given places first; every place after them has score 0 and no name.
std::vector<Place> ThenEmpty(std::vector<Place> first) {
  while (first.size() < 10) first.push_back({0, ""});
  return first;
}

// The score is passed as text so that a case can put a malformed word such as "abc" or "$" where
// the number belongs. It isn't padded to ten columns as a save would do it.
std::string Record(const std::string& score, const std::string& name) { return score + "\r\n" + name + "\r\n"; }

// Records "1000"/"R1" .. for places from..to, so a case can fill a file up.
std::string Records(int from, int to) {
  std::string s;
  // Place i scores 100 * (11 - i), so place 1 gets 1000 and place 10 gets 100. RecordPlaces uses
  // the same formula for the expected side, and the two must change together.
  for (int i = from; i <= to; ++i) s += Record(std::to_string(100 * (11 - i)), "R" + std::to_string(i));
  return s;
}
std::vector<Place> RecordPlaces(int from, int to) {
  std::vector<Place> p;
  for (int i = from; i <= to; ++i) p.push_back({100 * (11 - i), "R" + std::to_string(i)});
  return p;
}
// The first list is taken by value, so the caller's copy stays as it was and the result can be
// built inside a case's initializer.
std::vector<Place> Join(std::vector<Place> a, const std::vector<Place>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Index 0 of ScoreTable is the sentinel, so place 1 lands in element 0 here. The names are copied
// into strings, which lets a test keep the result across a later load or save.
std::vector<Place> LoadedPlaces() {
  std::vector<Place> p;
  for (int i = 1; i <= 10; ++i) p.push_back({ScoreTable[i].score, std::string(ScoreTable[i].name.view())});
  return p;
}

void ExpectPlaces(const std::vector<Place>& expected) {
  const std::vector<Place> got = LoadedPlaces();
  // Guards the indexing below: a case that lists fewer than ten places stops here instead of
  // reading past the end. As a fatal check it leaves this helper, not the calling test.
  ASSERT_EQ(expected.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(got[i].score, expected[i].score) << "place " << i + 1;
    EXPECT_EQ(got[i].name, expected[i].name) << "place " << i + 1;
  }
}

std::string Bytes(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// --- loading -------------------------------------------------------------------------

struct LoadCase {
  const char* title;
  // An empty string is another case than none: the file then exists without a byte in it, and the
  // load empties every place instead of keeping the defaults.
  std::optional<std::string> file;  // none: no file at all
  std::vector<Place> expected;
};

// 45 bytes more than the 255 a name can hold. It has to be defined ahead of kLoadCases, which
// copies it during start-up, because objects in one source file are initialized in order.
const std::string kLongName(300, 'n');

// A score that can't be read empties its own place and the later ones, while the places before it
// stay. A number cut off by the end of the file still counts: "1800" alone gives 1800 with no
// name. Line ends need a CR, so in the LF-only file the skip after 1900 swallows everything else.
// The control-byte case passes its length, 12, because the string contains a NUL, and the literal
// with \x1a is split so that the "b" after it isn't read as part of the escape.
const LoadCase kLoadCases[] = {
    {"NoFileKeepsDefaults", std::nullopt, DefaultPlaces()},
    {"EmptyFileEmptiesEveryPlace", "", ThenEmpty({})},
    {"ThreeRecordsThenEmptyPlaces", Records(1, 3), ThenEmpty(RecordPlaces(1, 3))},
    {"TenRecords", Records(1, 10), RecordPlaces(1, 10)},
    {"AnEleventhRecordIsIgnored", Records(1, 10) + Record("50", "Eleven"), RecordPlaces(1, 10)},
    {"BlanksAndAWordAfterTheNumberAreSkipped", "  1500 word\r\nName\r\n" + Records(2, 10),
     Join({{1500, "Name"}}, RecordPlaces(2, 10))},
    {"BlankLinesAheadOfTheScoreArePassedOver", "\r\n\r\n \t \r\n1500\r\nName\r\n" + Records(2, 10),
     Join({{1500, "Name"}}, RecordPlaces(2, 10))},
    {"ControlBytesCountAsBlanks", std::string("\x01\t\x1f\0 42\r\nN\r\n", 12) + Records(2, 10),
     Join({{42, "N"}}, RecordPlaces(2, 10))},
    {"WordOfLettersInTheFourthRecordEmptiesItAndLater", Records(1, 3) + Record("abc", "D") + Records(5, 10),
     ThenEmpty(RecordPlaces(1, 3))},
    {"LfOnlyLinesRunTheFirstSkipToTheEnd", "1900\nA\n1800\nB\n1700\nC\n", ThenEmpty({{1900, ""}})},
    {"LfAndOtherBytesBelongToTheName", Record("7", "a\nb\xff") + Records(2, 10),
     Join({{7, "a\nb\xff"}}, RecordPlaces(2, 10))},
    {"EndOfFileByteInsideTheSecondName",
     Records(1, 1) +
         "1800\r\nBo\x1a"
         "b\r\n" +
         Records(3, 10),
     ThenEmpty(Join(RecordPlaces(1, 1), {{1800, "Bo"}}))},
    {"EndOfFileByteBeforeAnything", "\x1a" + Records(1, 10), ThenEmpty({})},
    {"ElevenDigitsAreAReadFailure", Records(1, 1) + Record("12345678901", "X") + Records(3, 10),
     ThenEmpty(RecordPlaces(1, 1))},
    {"RangeLimitsAndPlusSign",
     Record("2147483647", "Max") + Record("-2147483647", "Min") + Record("+7", "Plus") +
         Record("-2147483648", "Below") + Records(5, 10),
     ThenEmpty({{2147483647, "Max"}, {-2147483647, "Min"}, {7, "Plus"}})},
    {"ASignAloneIsAReadFailure", Records(1, 2) + Record("-", "S") + Records(4, 10), ThenEmpty(RecordPlaces(1, 2))},
    {"DigitsWithATrailingLetterAreAReadFailure", Record("15x", "S") + Records(2, 10), ThenEmpty({})},
    {"HexadecimalWords",
     Record("$7D0", "Hex") + Record("$0000000ff", "Zeros") + Record("-$10", "Neg") + Record("$FFFFFFFF", "Bits") +
         Record("$123456789", "Nine") + Records(6, 10),
     ThenEmpty({{2000, "Hex"}, {255, "Zeros"}, {-16, "Neg"}, {-1, "Bits"}})},
    {"ADollarAloneIsAReadFailure", Record("$", "D") + Records(2, 10), ThenEmpty({})},
    // Only the first 32 bytes of a word count: "0...07" with letters after it.
    {"OnlyTheFirst32BytesOfAWordCount", Record(std::string(31, '0') + "7xyz", "W") + Records(2, 10),
     Join({{7, "W"}}, RecordPlaces(2, 10))},
    {"NameOf300BytesKeeps255AndSkipsTheRest", Record("5", kLongName) + Records(2, 10),
     Join({{5, std::string(255, 'n')}}, RecordPlaces(2, 10))},
    {"FileEndingInTheMiddleOfARecord", Records(1, 1) + "1800", ThenEmpty(Join(RecordPlaces(1, 1), {{1800, ""}}))},
};

// GoogleTest finds this by the argument's type and prints the title instead of the raw bytes of
// the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.title; }

class LoadScoresTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  // The tests hand the bare kScoreFileName to system calls and look for the result in here, so
  // this object has to live as long as the test uses the file.
  ScratchDir dir_;
};

TEST_P(LoadScoresTest, GivesTheTable) {
  const LoadCase& c = GetParam();
  if (c.file) dir_.Write(kScoreFileName, *c.file);
  LoadScores();
  // ExpectPlaces looks at places 1 to 10, so the sentinel is checked separately: its score has to
  // be intact whatever the file held.
  EXPECT_EQ(ScoreTable[0].score, kSentinelScore);
  ExpectPlaces(c.expected);
}

// The title becomes part of the test's name, so titles must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Files, LoadScoresTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST(LoadScores, ADirectoryNamedLikeTheFileKeepsDefaults) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / kScoreFileName);
  LoadScores();
  ExpectPlaces(DefaultPlaces());
}

TEST(LoadScores, AReadFailureDoesNotSpoilTheNextSave) {
  ScratchDir dir;
  dir.Write(kScoreFileName, Records(1, 3) + Record("abc", "D") + Records(5, 10));
  LoadScores();
  // Writes places 4 to 10 as score 0 with an empty name, which the second load must read back as
  // such. An error left over from the first load would show up in one of these two calls.
  SaveScores();
  LoadScores();
  ExpectPlaces(ThenEmpty(RecordPlaces(1, 3)));
}

TEST(LoadScores, AHugeFileIsReadOnlyAsFarAsTenRecords) {
  ScratchDir dir;
  std::string body = Records(1, 10);
  // 4 MiB with no line end, standing where an eleventh record would begin. The ten places must
  // come out as if it weren't there.
  body += std::string(4 << 20, 'x');
  dir.Write(kScoreFileName, body);
  LoadScores();
  ExpectPlaces(RecordPlaces(1, 10));
}

// --- saving --------------------------------------------------------------------------

// Places 1..3 as given, 4..10 the defaults; the sentinel and index 11 hold
// markers that must never reach the file.
void SetSampleTable() {
  // Gives the defaults only if the folder has no score file yet, so tests call this before they
  // create one.
  LoadScores();
  ScoreTable[0].name = "SENTINEL";
  ScoreTable[2] = {"", -5};
  // Eleven characters, one more than the score column, so the number must be written whole and not
  // cut. It is also the lowest decimal score the reader accepts, which lets the table survive a
  // reload.
  ScoreTable[3] = {"J\x81rgen", -2147483647};
  ScoreTable[11] = {"ELEVEN", 1234};
}

// Scores fill ten columns from the right: -5 gets eight blanks before it. An empty name still
// takes a line of its own, or the reader would take the next score for the name.
const char kSampleFile[] =
    "      1900\r\nThe Big Cheese\r\n"
    "        -5\r\n\r\n"
    "-2147483647\r\nJ\x81rgen\r\n"
    "      1600\r\nCaptain Chaos\r\n"
    "      1500\r\nMurphy ^7\r\n"
    "      1400\r\nWobblefrog\r\n"
    "      1300\r\nSnailEater II\r\n"
    "      1200\r\nKiller Tomato 1\r\n"
    "      1100\r\nKiller Tomato 2\r\n"
    "      1000\r\nKetchup\r\n";

TEST(SaveScores, WritesTenRecordsOfRightAlignedScoresAndNamesWithCrLf) {
  ScratchDir dir;
  SetSampleTable();
  SaveScores();
  const std::string file = Bytes(dir.Read(kScoreFileName));
  EXPECT_EQ(file, kSampleFile);
  int line_ends = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') {
      EXPECT_EQ(file[i - 1], '\r') << "a line end without CR at " << i;
      ++line_ends;
    }
  }
  // Ten records of two lines each. A marker from index 0 or 11 written as a record would raise the
  // count to 22.
  EXPECT_EQ(line_ends, 20);

  // And it reads back as the same table.
  const std::vector<Place> saved = LoadedPlaces();
  // Overwrites ScoreTable, which is why the places were copied first.
  LoadScores();
  ExpectPlaces(saved);
}

TEST(SaveScores, NamesAreWrittenWholeUpTo255Bytes) {
  ScratchDir dir;
  LoadScores();
  ScoreTable[10].name = ShortText(std::string(255, 'z'));
  SaveScores();
  const std::string file = Bytes(dir.Read(kScoreFileName));
  // Place 10 is the last record, so its name ends the file: 255 bytes and the CR LF make the 257
  // taken here.
  EXPECT_EQ(file.substr(file.size() - 257), std::string(255, 'z') + "\r\n");
}

class SavedFileModeTest : public ::testing::Test {
 protected:
  // The mask belongs to the whole process. Fixing it makes the expected 0644 independent of the
  // shell that started the tests, and TearDown puts the old one back for the tests that follow.
  void SetUp() override { previous_umask_ = ::umask(022); }
  void TearDown() override { ::umask(previous_umask_); }
  mode_t ModeOf(const char* name) {
    struct stat st {};
    EXPECT_EQ(::lstat((dir_.path() / name).c_str(), &st), 0);
    // Drops the file type bits and keeps the permissions together with setuid, setgid and sticky.
    return st.st_mode & 07777;
  }
  ScratchDir dir_;
  mode_t previous_umask_ = 0;
};

TEST_F(SavedFileModeTest, ANewFileIsReadableByAllWritableByTheOwner) {
  LoadScores();
  SaveScores();
  EXPECT_EQ(ModeOf(kScoreFileName), 0644u);
}

TEST_F(SavedFileModeTest, AnOldFileKeepsItsPermissionBits) {
  // Neither mode can come from the umask alone: 0600 is narrower than the 0644 of a new file, and
  // 0664 has the group write bit that 022 would clear.
  for (const mode_t mode : {0600u, 0664u}) {
    dir_.Write(kScoreFileName, Records(1, 10));
    // Unlike the mode given at creation, chmod isn't reduced by the umask, so the file really
    // starts with this mode.
    ASSERT_EQ(::chmod(kScoreFileName, mode), 0);
    LoadScores();
    SaveScores();
    EXPECT_EQ(ModeOf(kScoreFileName), mode);
  }
}

TEST(SaveScores, ALinkAtTheFileNameIsReplacedAndItsTargetLeftAlone) {
  ScratchDir dir;
  // Must come before the link exists, since the load inside would otherwise follow it and read
  // "precious" as a score.
  SetSampleTable();
  dir.Write("target", "precious\r\n");
  ASSERT_EQ(::symlink("target", kScoreFileName), 0);
  SaveScores();
  struct stat st {};
  // lstat describes the name itself; stat would follow a surviving link and report its target as a
  // regular file.
  ASSERT_EQ(::lstat(kScoreFileName, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Bytes(dir.Read(kScoreFileName)), kSampleFile);
  EXPECT_EQ(Bytes(dir.Read("target")), "precious\r\n");
}

// --- a failing save ------------------------------------------------------------------

enum class Step { kNone, kOpenOld, kCreate, kWrite, kShortWrite, kFsync, kClose, kRename, kCreateTakenTwice };

// What the next save is to run into. The step and refuse_create are separate so that one save can
// be refused its temporary file and then fail again while writing in place.
struct FaultPlan {
  Step step = Step::kNone;
  int error = 0;
  int creates = 0;        // attempts to create the temporary file
  int refuse_create = 0;  // when not 0, every create fails with this errno
};
// The replaced calls receive just the system call's arguments, so the plan reaches them through
// this global. SaveFixture::SetUp clears it before each test.
FaultPlan g_plan;

int FaultyOpen(const char* path, int flags, mode_t mode) {
  // The open of the old file is recognized by its flags: read and write, without O_CREAT. The
  // access mode is a value within O_ACCMODE, not a single bit, hence the mask.
  if ((flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT) && g_plan.step == Step::kOpenOld) {
    errno = g_plan.error;
    return -1;
  }
  if (flags & O_CREAT) {
    // Counted before any refusal, so the tests see failed attempts too.
    ++g_plan.creates;
    if (g_plan.refuse_create != 0) {
      errno = g_plan.refuse_create;
      return -1;
    }
    // With kCreateTakenTwice attempts 1 and 2 fail and attempt 3 goes through to the real open.
    if (g_plan.step == Step::kCreate || (g_plan.step == Step::kCreateTakenTwice && g_plan.creates <= 2)) {
      errno = g_plan.error;
      return -1;
    }
  }
  return ::open(path, flags, mode);
}
ssize_t FaultyWrite(int fd, const void* data, std::size_t size) {
  if (g_plan.step == Step::kWrite) {
    errno = g_plan.error;
    return -1;
  }
  // Really writes the first half and returns that count without an error: of 200 bytes, 100. The
  // save has to notice the shortfall from the count, as errno tells it nothing.
  if (g_plan.step == Step::kShortWrite) return ::write(fd, data, size / 2);
  return ::write(fd, data, size);
}
int FaultyFsync(int fd) {
  if (g_plan.step == Step::kFsync) {
    errno = g_plan.error;
    return -1;
  }
  return ::fsync(fd);
}
int FaultyClose(int fd) {
  // The descriptor is closed even when a failure is to be reported, so the test process doesn't
  // leak one.
  const int result = ::close(fd);
  if (g_plan.step == Step::kClose) {
    errno = g_plan.error;
    return -1;
  }
  return result;
}
// A refused rename leaves both files in place, so the save must still remove its temporary file.
int FaultyRename(const char* from, const char* to) {
  if (g_plan.step == Step::kRename) {
    errno = g_plan.error;
    return -1;
  }
  return ::rename(from, to);
}

struct FaultCase {
  const char* title;
  Step step;
  int error;
  int code;  // the run-time error the program ends with
};

// EACCES, EPERM and EROFS end as access denied, EMFILE as too many open files, and ENOSPC, EIO or
// a short count as a disk write error. A create refused with EROFS ends the save, whereas EACCES
// and EPERM there lead to writing in place, as kInPlaceCases shows.
const FaultCase kFaultCases[] = {
    // The old file refuses to be opened for reading and writing: as root
    // (which ignores permission bits) this stands for a file of mode 0444 or
    // 000, or another user's; save_access_test.cpp makes the real ones.
    {"OldFileNoAccess", Step::kOpenOld, EACCES, kAccessDenied},
    {"OldFileNotPermitted", Step::kOpenOld, EPERM, kAccessDenied},
    {"OldFileReadOnlyFileSystem", Step::kOpenOld, EROFS, kAccessDenied},
    {"CreateReadOnlyFileSystem", Step::kCreate, EROFS, kAccessDenied},
    {"CreateDiskFull", Step::kCreate, ENOSPC, kDiskWriteError},
    {"CreateTooManyFiles", Step::kCreate, EMFILE, kTooManyOpenFiles},
    {"WriteDiskFull", Step::kWrite, ENOSPC, kDiskWriteError},
    {"WriteIoError", Step::kWrite, EIO, kDiskWriteError},
    {"ShortWrite", Step::kShortWrite, 0, kDiskWriteError},
    {"FsyncIoError", Step::kFsync, EIO, kDiskWriteError},
    {"FsyncDiskFull", Step::kFsync, ENOSPC, kDiskWriteError},
    {"CloseIoError", Step::kClose, EIO, kDiskWriteError},
    {"RenameNoAccess", Step::kRename, EACCES, kAccessDenied},
    {"RenameIoError", Step::kRename, EIO, kDiskWriteError},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.title; }

class SaveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_plan = {};
    // The entries follow the order of FileCalls' members. unlink stays the real one, so the
    // removal of a temporary file after a fault can be observed in the folder.
    SetFileCalls({FaultyOpen, FaultyWrite, FaultyFsync, FaultyClose, FaultyRename, HostFileCalls().unlink});
  }
  // The calls are shared by the whole process; left in place, the faulty ones would reach later
  // tests.
  void TearDown() override { SetFileCalls(HostFileCalls()); }

  // The iterator promises no order, which doesn't matter while the tests expect one name or none.
  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    return names;
  }

  ScratchDir dir_;
};

// The TEST_F cases below share this class for its set-up, but they have no parameter and must not
// call GetParam.
class SaveFaultTest : public SaveFixture, public ::testing::WithParamInterface<FaultCase> {};

const char kOldFile[] = "      4242\r\nOld Champion\r\n";

TEST_P(SaveFaultTest, LeavesTheOldFileAndNoTemporaryAndEndsWithTheError) {
  const FaultCase& c = GetParam();
  dir_.Write(kScoreFileName, kOldFile);
  LoadScores();
  // Makes the table differ from the file, so a save that slipped through would change the bytes
  // compared below.
  ScoreTable[1].name = "New Champion";
  // Set after the old file is written and loaded, so the fault meets the save alone.
  g_plan.step = c.step;
  g_plan.error = c.error;

  ::testing::internal::CaptureStdout();
  // No run-time error has this code, so a save that returns normally fails the comparison.
  int code = -1;
  try {
    SaveScores();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, c.code);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "Runtime error %03d at ", c.code);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the prefix. The code is padded to three digits: 5 would appear as 005.
  EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
  EXPECT_EQ(Bytes(dir_.Read(kScoreFileName)), kOldFile);
  // The score file must be alone in the folder: a temporary file left behind would add a second
  // name.
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{kScoreFileName});
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST_F(SaveFaultTest, ATakenTemporaryNameIsPassedForAFreshOne) {
  g_plan.step = Step::kCreateTakenTwice;
  g_plan.error = EEXIST;
  SetSampleTable();
  SaveScores();
  // Two refusals with EEXIST and the attempt that succeeds.
  EXPECT_EQ(g_plan.creates, 3);
  EXPECT_EQ(Bytes(dir_.Read(kScoreFileName)), kSampleFile);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{kScoreFileName});
}

// Without the seam: a directory standing at the file's name cannot be renamed
// over, which DOS would report as no access.
TEST_F(SaveFaultTest, ADirectoryAtTheFileNameIsNoAccess) {
  SetFileCalls(HostFileCalls());
  std::filesystem::create_directory(dir_.path() / kScoreFileName);
  // A file inside lets the test prove that the directory survives with its contents.
  dir_.Write(std::string(kScoreFileName) + "/inside", "kept");
  LoadScores();
  ::testing::internal::CaptureStdout();
  int code = -1;
  try {
    SaveScores();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, kAccessDenied);
  EXPECT_EQ(Bytes(dir_.Read(std::string(kScoreFileName) + "/inside")), "kept");
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{kScoreFileName});
}

// --- a folder that takes no new file ------------------------------------------------

struct InPlaceCase {
  const char* title;
  int create_error;  // how the folder refuses the temporary file
  Step step;         // and what then fails, if anything
  int error;
  int code;  // 0: the save works
};

// The first two cases expect success through the old file. The others let the writing in place
// fail at a later step and expect the same code as that fault gives on the usual path.
const InPlaceCase kInPlaceCases[] = {
    {"FolderNoAccess", EACCES, Step::kNone, 0, 0},
    {"FolderNotPermitted", EPERM, Step::kNone, 0, 0},
    {"FolderNoAccessThenDiskFull", EACCES, Step::kWrite, ENOSPC, kDiskWriteError},
    {"FolderNoAccessThenShortWrite", EACCES, Step::kShortWrite, 0, kDiskWriteError},
    {"FolderNoAccessThenFsyncIoError", EACCES, Step::kFsync, EIO, kDiskWriteError},
    {"FolderNoAccessThenCloseIoError", EACCES, Step::kClose, EIO, kDiskWriteError},
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.title; }

class InPlaceSaveTest : public SaveFixture, public ::testing::WithParamInterface<InPlaceCase> {};

// When the folder refuses the temporary file, a file that may be written is
// written in place: the same file (inode, mode) holds the new table, nothing
// is left beside it, and a failure on the way still ends with its error.
TEST_P(InPlaceSaveTest, WritesTheOldFileInPlace) {
  const InPlaceCase& c = GetParam();
  // Fills the table before the old file is written, because the load inside would otherwise take
  // its scores from that file.
  SetSampleTable();
  // The extra bytes would remain after the new table if the save didn't cut the file to its new
  // length.
  dir_.Write(kScoreFileName, std::string(kOldFile) + std::string(600, 'x'));  // longer than the new table
  ASSERT_EQ(::chmod(kScoreFileName, 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(kScoreFileName, &before), 0);
  g_plan.refuse_create = c.create_error;
  g_plan.step = c.step;
  g_plan.error = c.error;

  ::testing::internal::CaptureStdout();
  int code = 0;
  try {
    SaveScores();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, c.code) << out;
  // Writing in place is the fallback, so a save that went straight to it would be wrong even with
  // the right bytes.
  EXPECT_GT(g_plan.creates, 0) << "the temporary file was never tried";
  struct stat after {};
  ASSERT_EQ(::stat(kScoreFileName, &after), 0);
  // A rename would bring in another inode, so an equal number shows that the same file was
  // written.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The contents are compared for a working save alone: writing in place has no untouched copy to
  // fall back on, so a fault partway may already have changed the old table.
  if (c.code == 0) {
    EXPECT_EQ(out, "");
    EXPECT_EQ(Bytes(dir_.Read(kScoreFileName)), kSampleFile);
  }
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{kScoreFileName});
}

INSTANTIATE_TEST_SUITE_P(Faults, InPlaceSaveTest, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& p) { return std::string(p.param.title); });

// With no file to write in place, a folder that refuses the temporary file
// refuses the save, and nothing is created.
TEST_F(SaveFaultTest, AFolderThatTakesNoNewFileAndNoOldFileIsNoAccess) {
  // No score file is created in this test, so the load gives the defaults and the save has nothing
  // to fall back on once the temporary file is refused.
  g_plan.refuse_create = EACCES;
  LoadScores();
  ::testing::internal::CaptureStdout();
  int code = 0;
  try {
    SaveScores();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, kAccessDenied);
  EXPECT_TRUE(DirectoryNames().empty());
}

}  // namespace
}  // namespace kelpin
