// The high-score file under the worst a save can meet: the process killed at
// random moments and at every step of a save, and a whole program whose save
// meets no access, a full file system or a short write.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pc/runerror.h"
#include "pc/textfile.h"
#include "robust/generations.h"
#include "scores/table.h"
#include "shell/program.h"
#include "soak/player.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ScratchDir;

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every name in the folder but the high-score file and the chip sheet.
std::vector<std::string> Strays(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    if (name != kScoreFileName && name != "Kelpin.ima") names.push_back(name);
  }
  return names;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its reports
};

Child StartSaveLoop(std::uint32_t first, const char* step) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string g = std::to_string(first);
    if (step == nullptr) {
      ::execl(KELPIN_SAVE_LOOP, KELPIN_SAVE_LOOP, g.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(KELPIN_SAVE_LOOP, KELPIN_SAVE_LOOP, g.c_str(), step, static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// The child's reports: the last generation whose save began and the last
// whose save returned (-1: none).
struct Reports {
  long started = -1, done = -1;
};

bool ReadRecord(int fd, Reports& r) {
  unsigned char record[5];
  std::size_t got = 0;
  while (got < sizeof record) {
    const ssize_t n = ::read(fd, record + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  const long g = record[1] | (record[2] << 8) | (record[3] << 16) | (static_cast<long>(record[4]) << 24);
  (record[0] == 'S' ? r.started : r.done) = g;
  return true;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How many saves the probe of the kill test lets the child finish, at least,
constexpr long kProbeSaves = 20;
// and how long, at least, it lets the child save.
constexpr auto kProbeTime = std::chrono::milliseconds(50);

long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// Kills the saving child with SIGKILL at a random moment of its run, many
// times over, and checks after each kill that the file is the table of the
// last save that returned or of the one that was under way, byte for byte.
// KELPIN_KILL_TRIALS sets how many times (200 by default).
TEST(KillDuringSave, TheFileIsAlwaysTheOldTableOrTheNewOneWhole) {
  ScratchDir dir;
  dir.Write(kScoreFileName, robust::GenerationFile(0));
  const long trials = EnvOr("KELPIN_KILL_TRIALS", 200);
  std::mt19937_64 rng(static_cast<std::uint64_t>(EnvOr("KELPIN_KILL_SEED", 20261222)));

  // How long one save takes here, to spread the kills over a few of them:
  // the time from the child's first report to the kill, over the saves it
  // finished by then. That time is at least kProbeTime, so that this
  // process being late to a report weighs little. The child runs ahead of this reader (on a fast file
  // system, or while this process waits for a core, it finishes many saves
  // between the last record read and the kill), so its reports are read to
  // the end after it died before they say which table it left.
  Child probe = StartSaveLoop(1, nullptr);
  ASSERT_GT(probe.pid, 0);
  Reports r;
  ASSERT_TRUE(ReadRecord(probe.out, r)) << "the probe never began a save";
  const auto t0 = std::chrono::steady_clock::now();
  while (r.done < kProbeSaves && ReadRecord(probe.out, r)) {
  }
  std::this_thread::sleep_until(t0 + kProbeTime);
  ::kill(probe.pid, SIGKILL);
  const auto probe_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  const int probe_status = WaitFor(probe.pid);
  while (ReadRecord(probe.out, r)) {
  }
  ::close(probe.out);
  ASSERT_TRUE(WIFSIGNALED(probe_status) && WTERMSIG(probe_status) == SIGKILL)
      << "the probe ended by itself: " << probe_status;
  ASSERT_GE(r.done, kProbeSaves);
  const long save_micros = probe_micros / r.done;
  long on_disk = -1;
  for (long g = r.done; g <= r.started; ++g)
    if (Text(dir.Read(kScoreFileName)) == robust::GenerationFile(static_cast<std::uint32_t>(g))) on_disk = g;
  ASSERT_GE(on_disk, 0) << "the probe left a file that is no generation";
  for (const std::string& s : Strays(dir)) std::filesystem::remove(dir.path() / s);

  long old_kept = 0, new_whole = 0, mid_save = 0, before_first = 0, strays = 0;
  std::uniform_int_distribution<long> delay(0, 4 * save_micros + 2000);
  for (long t = 0; t < trials; ++t) {
    const std::uint32_t first = static_cast<std::uint32_t>(on_disk + 1);
    Child c = StartSaveLoop(first, nullptr);
    ASSERT_GT(c.pid, 0);
    Reports rep;
    // Timed from the child's first save, so that its start-up does not
    // swallow the delay; now and then it dies right as it begins.
    ASSERT_TRUE(ReadRecord(c.out, rep));
    const long wait = t % 10 == 0 ? 0 : delay(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    ::kill(c.pid, SIGKILL);
    const int status = WaitFor(c.pid);
    while (ReadRecord(c.out, rep)) {
    }
    ::close(c.out);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

    const long old_gen = rep.done >= 0 ? rep.done : on_disk;
    const std::string file = Text(dir.Read(kScoreFileName));
    if (file == robust::GenerationFile(static_cast<std::uint32_t>(old_gen))) {
      ++old_kept;
      on_disk = old_gen;
    } else if (rep.started > old_gen && file == robust::GenerationFile(static_cast<std::uint32_t>(rep.started))) {
      ++new_whole;
      on_disk = rep.started;
    } else {
      FAIL() << "trial " << t << ": after a kill the file is neither generation " << old_gen << " nor " << rep.started
             << " whole (" << file.size() << " bytes)";
    }
    mid_save += rep.started > rep.done;
    before_first += rep.done < 0;
    const std::vector<std::string> left = Strays(dir);
    strays += !left.empty();
    for (const std::string& s : left) std::filesystem::remove(dir.path() / s);
  }
  std::printf(
      "kill during save: %ld trials (one save takes about %ld us here): %ld kept the old table, %ld left the new "
      "one whole, none torn; %ld kills fell inside a save, %ld before the first save returned; %ld left a "
      "temporary file behind\n",
      trials, save_micros, old_kept, new_whole, mid_save, before_first, strays);
}

struct StopCase {
  const char* step;
  bool new_file;   // whether the new table stands after the stop
  bool temporary;  // whether the stop leaves the temporary file behind
};

const StopCase kStopCases[] = {
    {"create", false, false}, {"write", false, true},   {"fsync", false, true},   {"close", false, true},
    {"rename", false, true},  {"renamed", true, false}, {"syncdir", true, false},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.step; }

class StopDuringSaveTest : public ::testing::TestWithParam<StopCase> {};

// The child kills itself at one step of a save: before the rename the old
// table stands, after it the new one; and the next save works normally and
// removes the temporary file the dead child left.
TEST_P(StopDuringSaveTest, LeavesTheOldTableOrTheNewOneAndTheNextSaveWorks) {
  const StopCase& c = GetParam();
  ScratchDir dir;
  dir.Write(kScoreFileName, robust::GenerationFile(0));
  Child child = StartSaveLoop(1, c.step);
  ASSERT_GT(child.pid, 0);
  Reports rep;
  while (ReadRecord(child.out, rep)) {
  }
  ::close(child.out);
  const int status = WaitFor(child.pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(rep.started, 1);
  EXPECT_EQ(rep.done, -1);
  EXPECT_EQ(Text(dir.Read(kScoreFileName)), robust::GenerationFile(c.new_file ? 1 : 0));
  EXPECT_EQ(Strays(dir).size(), c.temporary ? 1u : 0u);

  LoadScores();
  robust::SetGeneration(2);
  SaveScores();
  EXPECT_EQ(Text(dir.Read(kScoreFileName)), robust::GenerationFile(2));
  EXPECT_TRUE(Strays(dir).empty()) << Strays(dir).front();
}

INSTANTIATE_TEST_SUITE_P(Steps, StopDuringSaveTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& p) { return std::string(p.param.step); });

// --- a whole program whose save fails ------------------------------------------

enum class Fault { kNoAccess, kDiskFull, kShortWrite };
Fault g_fault = Fault::kNoAccess;
int g_faults_made = 0;

// No access to the old file, as for a table the player froze (mode 0444);
// the seam stands in for it because root, which CI runs as, ignores the bits.
int FaultyOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT) && g_fault == Fault::kNoAccess) {
    ++g_faults_made;
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
ssize_t FaultyWrite(int fd, const void* data, std::size_t size) {
  if (g_fault == Fault::kDiskFull) {
    ++g_faults_made;
    errno = ENOSPC;
    return -1;
  }
  if (g_fault == Fault::kShortWrite) {
    ++g_faults_made;
    return ::write(fd, data, size / 3);
  }
  return ::write(fd, data, size);
}

struct ProgramFaultCase {
  const char* title;
  Fault fault;
  int code;
};

const ProgramFaultCase kProgramFaultCases[] = {
    {"NoWriteAccess", Fault::kNoAccess, kAccessDenied},
    {"FullFileSystem", Fault::kDiskFull, kDiskWriteError},
    {"ShortWrite", Fault::kShortWrite, kDiskWriteError},
};

void PrintTo(const ProgramFaultCase& c, std::ostream* os) { *os << c.title; }

class ProgramSaveFaultTest : public ::testing::TestWithParam<ProgramFaultCase> {
 protected:
  void TearDown() override { SetFileCalls(HostFileCalls()); }
};

// A round played to its end beats every place of the old table; its name is
// typed and saved, the save fails, and the program ends with the error line
// and code while the old file stays as it was, with nothing left beside it.
TEST_P(ProgramSaveFaultTest, EndsWithTheRunTimeErrorAndLeavesTheOldFile) {
  const ProgramFaultCase& c = GetParam();
  const std::filesystem::path sheet = test::BuiltSheet();
  ASSERT_FALSE(sheet.empty()) << "no chip sheet in the build";
  ScratchDir dir;
  std::filesystem::copy_file(sheet, dir.path() / "Kelpin.ima");
  const std::string old_file = robust::GenerationFile(0);  // scores 9 down to 0
  dir.Write(kScoreFileName, old_file);

  g_fault = c.fault;
  g_faults_made = 0;
  const FileCalls& host = HostFileCalls();
  SetFileCalls({FaultyOpen, FaultyWrite, host.fsync, host.close, host.rename, host.unlink});

  soak::PlayerOptions options;
  options.rounds = 1;
  options.seed = 3;
  options.check_saved_file = false;
  soak::PlayerDevice player(options);
  ::testing::internal::CaptureStdout();
  const int code = RunProgram(player);
  const std::string out = ::testing::internal::GetCapturedStdout();
  SetFileCalls(HostFileCalls());

  EXPECT_EQ(player.Counts().faults, 0) << player.FaultLog();
  EXPECT_EQ(player.Counts().names_typed, 1);
  EXPECT_GT(g_faults_made, 0);
  EXPECT_EQ(code, c.code);
  char line[32];
  std::snprintf(line, sizeof line, "Runtime error %03d at ", c.code);
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "more than the error line: " << out;
  EXPECT_EQ(Text(dir.Read(kScoreFileName)), old_file);
  EXPECT_TRUE(Strays(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramSaveFaultTest, ::testing::ValuesIn(kProgramFaultCases),
                         [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace kelpin
