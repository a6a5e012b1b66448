// Saving the Top Ten as a player's files and folders allow: a table the
// player froze or cannot read is refused and kept, a folder that takes no new
// file gets the table written in place, a replaced file keeps its owner, and
// the temporary files of killed saves are cleared away, only those.
//
// Root ignores permission bits, and CI runs as root, so the saves whose
// outcome hangs on them run in a child process with the ids of an
// unprivileged player (65534, "nobody" on Debian) when the test runs as root,
// and with the test's own ids otherwise. The cases that need a second user's
// file, or the right to give a file away, run only as root.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/runerror.h"
#include "scores/table.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ScratchDir;

constexpr uid_t kPlayerWhenRoot = 65534;
constexpr uid_t kSomeoneElse = 65533;

bool IsRoot() { return ::geteuid() == 0; }
uid_t PlayerUid() { return IsRoot() ? kPlayerWhenRoot : ::geteuid(); }
gid_t PlayerGid() { return IsRoot() ? static_cast<gid_t>(kPlayerWhenRoot) : ::getegid(); }

// Runs `body` in a child process as the player, in the current folder, with
// standard output thrown away; its result is the child's exit code (-1 when
// it died of a signal, 99 when it could not take the player's ids).
int AsPlayer(const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    if (IsRoot()) {
      const gid_t gid = PlayerGid();
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(kPlayerWhenRoot, kPlayerWhenRoot, kPlayerWhenRoot) != 0)
        ::_exit(99);
    }
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a child can take the player's ids: as root in a user namespace
// that maps no such user it cannot, and the tests that need it are skipped.
bool PlayerAvailable() {
  static const bool available = AsPlayer([] { return 0; }) == 0;
  return available;
}
#define SKIP_WITHOUT_PLAYER() \
  if (!PlayerAvailable()) GTEST_SKIP() << "this process cannot run a child as an unprivileged user"

std::string Bytes(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

const char kOldFile[] = "      4242\r\nOld Champion\r\n";

// What the game does after a name was typed: the new entry, then the save.
// 0, or the run-time error's code.
int SaveANewChampion() {
  ScoreTable[1] = {"New Champion", 5000};
  try {
    SaveScores();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return 0;
}

// Exit codes of the player's child beyond the save's own.
constexpr int kShowedTheWrongTable = 90;

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat Stat(const char* name) {
  struct stat st {};
  EXPECT_EQ(::lstat(name, &st), 0) << name;
  return st;
}

// --- what the player may do to the file and the folder -----------------------------

enum class After { kUntouched, kWrittenInPlace, kReplaced, kNoFile };

struct AccessCase {
  const char* title;
  std::optional<mode_t> file_mode;  // none: there is no Kelpin.hsc
  bool someone_elses;               // the file belongs to another user (root only)
  mode_t folder_mode;
  bool shows_old_table;  // whether the start shows the file's table (else the defaults)
  int code;              // what the save ends with (0: it works)
  After after;
};

const AccessCase kAccessCases[] = {
    {"AFrozenTableIsRefusedAndKept", 0444, false, 0755, true, kAccessDenied, After::kUntouched},
    {"AnUnreadableTableShowsTheDefaultsAndIsRefusedAndKept", 0000, false, 0755, false, kAccessDenied,
     After::kUntouched},
    {"AWriteOnlyTableIsRefusedAndKept", 0200, false, 0755, false, kAccessDenied, After::kUntouched},
    {"AnotherUsersTableIsRefusedAndKept", 0644, true, 0777, true, kAccessDenied, After::kUntouched},
    {"AWritableTableInAFolderThatTakesNoNewFileIsWrittenInPlace", 0644, false, 0555, true, 0, After::kWrittenInPlace},
    {"AFrozenTableInAFolderThatTakesNoNewFileIsRefusedAndKept", 0444, false, 0555, true, kAccessDenied,
     After::kUntouched},
    {"NoTableInAFolderThatTakesNoNewFileIsRefused", std::nullopt, false, 0555, false, kAccessDenied, After::kNoFile},
    {"AWritableTableInAWritableFolderIsReplaced", 0644, false, 0755, true, 0, After::kReplaced},
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.title; }

class SaveAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(SaveAccessTest, TheSaveDoesWhatTheFileAndFolderAllow) {
  const AccessCase& c = GetParam();
  SKIP_WITHOUT_PLAYER();
  if (c.someone_elses && !IsRoot()) GTEST_SKIP() << "another user's file can only be made as root";
  ScratchDir dir;
  if (c.file_mode) {
    dir.Write(kScoreFileName, kOldFile);
    ASSERT_EQ(::chmod(kScoreFileName, *c.file_mode), 0);
    if (IsRoot()) {
      const uid_t owner = c.someone_elses ? kSomeoneElse : PlayerUid();
      ASSERT_EQ(::chown(kScoreFileName, owner, static_cast<gid_t>(owner)), 0);
    }
  }
  if (IsRoot()) {
    ASSERT_EQ(::chown(".", PlayerUid(), PlayerGid()), 0);
  }
  ASSERT_EQ(::chmod(".", c.folder_mode), 0);
  const std::optional<struct stat> before = c.file_mode ? std::optional(Stat(kScoreFileName)) : std::nullopt;

  const int code = AsPlayer([&c] {
    LoadScores();
    const bool old_table = ScoreTable[1].name.view() == "Old Champion";
    const bool defaults = ScoreTable[1].name.view() == "The Big Cheese" && ScoreTable[1].score == 1900;
    if (c.shows_old_table ? !old_table : !defaults) return kShowedTheWrongTable;
    return SaveANewChampion();
  });
  ASSERT_NE(code, 99) << "could not take the player's ids";
  ASSERT_NE(code, kShowedTheWrongTable) << "the start showed the wrong table";
  EXPECT_EQ(code, c.code);

  ASSERT_EQ(::chmod(".", 0755), 0);
  EXPECT_EQ(Names(dir),
            c.after == After::kNoFile ? std::vector<std::string>{} : std::vector<std::string>{kScoreFileName})
      << "something was left beside the table";
  if (c.after == After::kNoFile) return;
  const struct stat now = Stat(kScoreFileName);
  EXPECT_EQ(now.st_ino == before->st_ino, c.after != After::kReplaced) << "inode";
  EXPECT_EQ(now.st_uid, before->st_uid);
  EXPECT_EQ(now.st_mode, before->st_mode);
  if (IsRoot() || (now.st_mode & 0400) != 0) {
    const std::string file = Bytes(dir.Read(kScoreFileName));
    if (c.after == After::kUntouched) {
      EXPECT_EQ(file, kOldFile);
    } else {
      EXPECT_EQ(file.rfind("      5000\r\nNew Champion\r\n", 0), 0u) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveAccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const auto& p) { return std::string(p.param.title); });

// --- owner, group, mode and links of the replaced file -----------------------------

// As root (a player's game run through sudo, say), the replaced file stays
// the player's, with its mode, and always read and write for that owner.
TEST(SaveScores, AReplacedFileKeepsItsOwnerGroupAndModeWithReadAndWriteForTheOwner) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  struct Case {
    mode_t before, after;
  };
  for (const Case m : {Case{0640, 0640}, Case{0444, 0644}, Case{0000, 0600}, Case{0070, 0670}}) {
    ScratchDir dir;
    dir.Write(kScoreFileName, kOldFile);
    ASSERT_EQ(::chown(kScoreFileName, kSomeoneElse, kSomeoneElse + 1), 0);
    ASSERT_EQ(::chmod(kScoreFileName, m.before), 0);
    const ino_t old_inode = Stat(kScoreFileName).st_ino;
    LoadScores();
    ASSERT_EQ(SaveANewChampion(), 0);
    const struct stat st = Stat(kScoreFileName);
    EXPECT_NE(st.st_ino, old_inode) << "written in place, not replaced";
    EXPECT_EQ(st.st_uid, kSomeoneElse);
    EXPECT_EQ(st.st_gid, kSomeoneElse + 1);
    EXPECT_EQ(st.st_mode & 07777, m.after) << std::oct << "mode 0" << m.before;
  }
}

// The rename makes a new file: a second name of the old file (a hard link)
// keeps the old table. Written in place, both names show the new one.
TEST(SaveScores, AHardLinkKeepsTheOldTableUnlessTheFileIsWrittenInPlace) {
  SKIP_WITHOUT_PLAYER();
  for (const bool in_place : {false, true}) {
    ScratchDir dir;
    dir.Write(kScoreFileName, kOldFile);
    ASSERT_EQ(::link(kScoreFileName, "Kelpin.bak"), 0);
    if (IsRoot()) {
      ASSERT_EQ(::chown(".", PlayerUid(), PlayerGid()), 0);
      ASSERT_EQ(::chown(kScoreFileName, PlayerUid(), PlayerGid()), 0);
    }
    if (in_place) {
      ASSERT_EQ(::chmod(".", 0555), 0);
    }
    EXPECT_EQ(AsPlayer([] {
                LoadScores();
                return SaveANewChampion();
              }),
              0);
    ASSERT_EQ(::chmod(".", 0755), 0);
    const std::string table = Bytes(dir.Read(kScoreFileName));
    const std::string second = Bytes(dir.Read("Kelpin.bak"));
    EXPECT_EQ(table.rfind("      5000\r\nNew Champion\r\n", 0), 0u) << table;
    EXPECT_EQ(second == table, in_place) << (in_place ? "in place" : "replaced");
    if (!in_place) {
      EXPECT_EQ(second, kOldFile);
    }
  }
}

// --- the temporary files of killed saves ---------------------------------------------

std::string HostName() {
  char host[72] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

// A pid that no process holds: a child's, once it ended and was reaped.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A save removes what killed saves of this host left: files named exactly
// "Kelpin.hsc.<host>-<pid>-<n>.tmp" whose pid no process holds. Files of live
// processes (its own, another of the player's, another user's, which kill()
// reports as EPERM), of other hosts, of another shape, and anything but a
// regular file stay. Run as the player, so that pid 1 is another user's.
TEST(SaveScores, RemovesTheTemporaryFilesOfDeadProcessesOfThisHostOnly) {
  SKIP_WITHOUT_PLAYER();
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(host.find('/'), std::string::npos);
  ScratchDir dir;
  if (IsRoot()) {
    ASSERT_EQ(::chown(".", PlayerUid(), PlayerGid()), 0);
  }
  const std::string dead = std::to_string(DeadPid());
  const std::string stem = std::string(kScoreFileName) + "." + host + "-";
  const std::vector<std::string> removed = {stem + dead + "-0.tmp", stem + dead + "-4294967295.tmp"};
  const std::vector<std::string> kept = {
      stem + "1-0.tmp",  // pid 1: alive, and another user's for the player
      std::string(kScoreFileName) + "." + host + "x-" + dead + "-0.tmp",  // another host
      std::string(kScoreFileName) + ".x" + host + "-" + dead + "-0.tmp",
      stem + "1-" + dead + "-0.tmp",                        // a host named "<host>-1"
      std::string(kScoreFileName) + "." + dead + "-0.tmp",  // no host in the name
      stem + dead + "-0.tmp.bak",
      stem + dead + "-0.TMP",
      stem + "0" + dead + "-0.tmp",
      stem + dead + "-00.tmp",
      stem + dead + "-.tmp",
      stem + "-0.tmp",
      stem + "+" + dead + "-0.tmp",
      stem + dead + "-0-1.tmp",
      stem + dead + "-99999999999.tmp",
      stem + "99999999999-0.tmp",
      "kelpin.hsc." + host + "-" + dead + "-0.tmp",
      "Kelpin.ima." + host + "-" + dead + "-0.tmp",
  };
  for (const std::string& name : removed) dir.Write(name, "stale");
  for (const std::string& name : kept) dir.Write(name, "kept");
  const std::string folder = stem + dead + "-1.tmp", link = stem + dead + "-2.tmp";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  for (const std::string& name : Names(dir)) {
    if (IsRoot()) {
      ASSERT_EQ(::lchown(name.c_str(), PlayerUid(), PlayerGid()), 0);
    }
  }

  const int code = AsPlayer([&stem] {
    // Another live process of the player's, and the saver itself.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::pause();
      ::_exit(0);
    }
    const std::string live = stem + std::to_string(sleeper) + "-0.tmp";
    const std::string own = stem + std::to_string(::getpid()) + "-7.tmp";
    int result = 0;
    for (const std::string& name : {live, own}) {
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) result = 91;
      ::close(fd);
    }
    LoadScores();
    if (result == 0) result = SaveANewChampion();
    // The live ones must still be there.
    for (const std::string& name : {live, own}) {
      if (result == 0 && ::access(name.c_str(), F_OK) != 0) result = 92;
      ::unlink(name.c_str());
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    return result;
  });
  ASSERT_NE(code, 99) << "could not take the player's ids";
  EXPECT_NE(code, 92) << "the file of a live process of the player's was removed";
  EXPECT_EQ(code, 0);

  std::vector<std::string> expected = kept;
  expected.push_back(kScoreFileName);
  expected.push_back(folder);
  expected.push_back(link);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir), expected);
}

}  // namespace
}  // namespace kelpin
