// kelpin-sheetpng as a player editing the chips runs it: every output is put
// in place whole or not at all, and a write that fails (a full disk, a file
// size limit) says "cannot write ..." and exits non-zero with the old output
// as it was.
//
// A full disk is played two ways that need no root and no mount: /dev/full,
// a device whose every write fails with ENOSPC (written straight through, as
// a device cannot be renamed over), and a file size limit (RLIMIT_FSIZE),
// past which a write fails with EFBIG on any file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ScratchDir;

const std::string kTool = std::string(KELPIN_BUILD_DIR) + "/kelpin-sheetpng";

struct ToolRun {
  int code = -1;  // exit code; -1 when it died of a signal
  std::string err;
};

// Runs the tool with `args`, under a file size limit of `limit` bytes when it
// is not 0; what it prints on standard error is kept.
ToolRun RunTool(const std::vector<std::string>& args, rlim_t limit = 0) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (limit != 0) {
      const rlimit r{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(98);
    }
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ToolRun run;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Contents(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SheetPngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet_ = test::BuiltSheet();
    ASSERT_FALSE(sheet_.empty()) << "the build made no Kelpin.ima";
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    std::filesystem::copy_file(sheet_, "Kelpin.ima");
    ASSERT_EQ(RunTool({"to-png", "Kelpin.ima", "sheet.png", "4"}).code, 0);
  }
  ScratchDir dir_;
  std::filesystem::path sheet_;
};

struct FailCase {
  const char* title;
  std::vector<std::string> args;  // the output is the last but one or the last
  std::string output;
  rlim_t limit;  // 0: none (the output is a full device)
};

const FailCase kFailCases[] = {
    {"ToPngUnderAFileSizeLimit", {"to-png", "Kelpin.ima", "out.png", "4"}, "out.png", 1024},
    {"ScreenUnderAFileSizeLimit", {"screen", "Kelpin.ima", "out.png"}, "out.png", 1024},
    {"FromPngUnderAFileSizeLimit", {"from-png", "sheet.png", "old.ima"}, "old.ima", 1024},
    {"ToPngOnAFullDevice", {"to-png", "Kelpin.ima", "/dev/full"}, "/dev/full", 0},
    {"ScreenOnAFullDevice", {"screen", "Kelpin.ima", "/dev/full"}, "/dev/full", 0},
    {"FromPngOnAFullDevice", {"from-png", "sheet.png", "/dev/full"}, "/dev/full", 0},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.title; }

class SheetPngFailTest : public SheetPngTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SheetPngFailTest, SaysCannotWriteExitsNonZeroAndKeepsTheOldOutput) {
  const FailCase& c = GetParam();
  const bool file = c.output[0] != '/';
  const std::string old = std::string(5000, 'o');  // an old output, larger than the limit too
  if (file) {
    std::ofstream(c.output, std::ios::binary) << old;
    ASSERT_EQ(::chmod(c.output.c_str(), 0640), 0);
  }
  const std::vector<std::string> before = Names(dir_);
  const ToolRun run = RunTool(c.args, c.limit);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err.rfind("kelpin-sheetpng: cannot write " + c.output + ": ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  if (file) {
    EXPECT_EQ(Contents(c.output), old);
  }
  EXPECT_EQ(Names(dir_), before) << "a temporary file was left, or the output went";
}

INSTANTIATE_TEST_SUITE_P(Outputs, SheetPngFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& p) { return std::string(p.param.title); });

// A sheet taken to a picture and back is the same file, written over an old
// one of another mode that it keeps, through a link that it keeps, with
// nothing left beside it.
TEST_F(SheetPngTest, ARoundTripGivesTheSameSheetInPlaceOfTheOld) {
  std::ofstream("real.ima", std::ios::binary) << "an old sheet";
  ASSERT_EQ(::chmod("real.ima", 0600), 0);
  ASSERT_EQ(::symlink("real.ima", "linked.ima"), 0);
  const ToolRun run = RunTool({"from-png", "sheet.png", "linked.ima"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Contents("real.ima"), Contents(sheet_));
  EXPECT_TRUE(std::filesystem::is_symlink("linked.ima"));
  struct stat st {};
  ASSERT_EQ(::stat("real.ima", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"Kelpin.ima", "linked.ima", "real.ima", "sheet.png"}));
}

}  // namespace
}  // namespace kelpin
