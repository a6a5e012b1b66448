// The host's settings file: what a line means, what damage falls back to,
// and how the file is found, read and replaced.
#include "host/host_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kelpin {
namespace {

namespace fs = std::filesystem;

// Compares whole HostSettings values, built by Make, with what the parser, loader and saver of the
// settings return. Parser cases work on text in memory; the file cases run in SettingsFileTest,
// where each test saves or loads inside a scratch folder of its own. A refused line, file or path
// must leave the defaults: sharp scaling, no fullscreen, window 0x0. The path test changes the
// process environment and puts it back at its end.
HostSettings Make(Scaling scaling, bool fullscreen, int w, int h) {
  HostSettings s;
  s.scaling = scaling;
  s.fullscreen = fullscreen;
  s.window_width = w;
  s.window_height = h;
  return s;
}

TEST(HostSettings, WhatTheLinesSayAndWhatDamageFallsBackTo) {
  const HostSettings defaults;
  const struct {
    const char* text;
    HostSettings want;
  } cases[] = {
      {"", defaults},
      {"scaling = crisp\nfullscreen = yes\nwindow = 1000x700\n", Make(Scaling::kCrisp, true, 1000, 700)},
      {"scaling=crisp\r\nfullscreen=yes\r\nwindow=1000x700\r\n", Make(Scaling::kCrisp, true, 1000, 700)},
      {"  scaling\t=  sharp  \n", defaults},
      {"# scaling = crisp\n", defaults},
      {"scaling = crisp", Make(Scaling::kCrisp, false, 0, 0)},  // no newline at the end
      {"scaling = Crisp\n", defaults},
      {"scaling = purple\nfullscreen = maybe\n", defaults},
      {"scaling = crisp\nscaling = sharp\n", defaults},  // the last one counts
      {"fullscreen = yes\nfullscreen = no\n", defaults},
      {"window = 639x480\n", defaults},
      {"window = 640x479\n", defaults},
      {"window = 640x480\n", Make(Scaling::kSharp, false, 640, 480)},
      {"window = 16385x700\n", defaults},
      {"window = 99999999999x700\n", defaults},
      {"window = -1000x700\n", defaults},
      {"window = +1000x700\n", defaults},
      {"window = 1000x700x5\n", defaults},
      {"window = 1000\n", defaults},
      {"window = x\n", defaults},
      {"window = 1000 x 700\n", Make(Scaling::kSharp, false, 1000, 700)},
      {"colour = green\nwindow = 800x600\n", Make(Scaling::kSharp, false, 800, 600)},  // unknown names pass
      {"scaling crisp\n=\n==\n=crisp\n", defaults},
      {"\x01\xff\xfe garbage\0scaling = crisp\n", defaults},
      {"window = 1000x700\nwindow = 5x5\n", Make(Scaling::kSharp, false, 1000, 700)},  // damage keeps the good one
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHostSettings(c.text), c.want) << "text: " << c.text;
  // An embedded NUL is just another damaged character, not the end.
  const std::string with_nul("x\0y\nscaling = crisp\n", 20);
  // The text is built with its length, 4 bytes for the first line, 15 for the setting and 1 for
  // the newline, because a string made from the pointer alone would end at the NUL.
  EXPECT_EQ(ParseHostSettings(with_nul).scaling, Scaling::kCrisp);
}

TEST(HostSettings, WhatIsWrittenReadsBackTheSame) {
  // 16384 is the largest side accepted, as 16385 is refused above. A window of 0x0 is below the
  // 640x480 minimum, so it comes back only because it is also the default.
  for (const HostSettings& s : {HostSettings{}, Make(Scaling::kCrisp, true, 1000, 700),
                                Make(Scaling::kSharp, false, 16384, 16384), Make(Scaling::kCrisp, false, 0, 0)}) {
    const std::string text = FormatHostSettings(s);
    EXPECT_EQ(ParseHostSettings(text), s) << text;
    // The loader turns away overlong files, so what the host writes itself has to stay short.
    EXPECT_LT(text.size(), 300u);
  }
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelpin-settings-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before a test loads it. It creates no folders, hence the step before.
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(SettingsFileTest, ANewFileIsMadeWithItsFoldersAndNothingElseIsLeft) {
  // Neither "a" nor "kelpin" exists yet, so the save has to make both levels.
  const fs::path path = dir_ / "a" / "kelpin" / "settings";
  const HostSettings s = Make(Scaling::kCrisp, true, 1200, 900);
  ASSERT_TRUE(SaveHostSettings(path.string(), s));
  EXPECT_EQ(LoadHostSettings(path.string()), s);
  // The new folder is open to its owner alone. A plain 0777 under the usual umask of 022 would
  // give 0755 and fail here.
  EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file beside it
}

TEST_F(SettingsFileTest, AnOldFileIsReplacedWhole) {
  const fs::path path = dir_ / "kelpin" / "settings";
  // The old text is far longer than the new one. Writing over it without cutting it off would
  // leave its last lines standing, and since the last value counts, crisp and 2000x1500 would win.
  Write(path, std::string(3000, '#') + "\nscaling = crisp\nwindow = 2000x1500\n");
  const HostSettings s = Make(Scaling::kSharp, false, 800, 600);
  ASSERT_TRUE(SaveHostSettings(path.string(), s));
  EXPECT_EQ(LoadHostSettings(path.string()), s);
}

TEST_F(SettingsFileTest, WhatCannotBeReadIsNoFileAtAll) {
  const HostSettings defaults;
  // HostSettingsPath gives an empty path when it finds no usable folder, so the loader must accept
  // one.
  EXPECT_EQ(LoadHostSettings(""), defaults);
  EXPECT_EQ(LoadHostSettings((dir_ / "missing").string()), defaults);
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(LoadHostSettings((dir_ / "folder").string()), defaults);
  // A FIFO must not hang the start.
  const fs::path fifo = dir_ / "fifo";
  // Opening a FIFO to read normally waits for a writer, and none ever comes here, so a loader that
  // waits would hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadHostSettings(fifo.string()), defaults);
  // Far too long to be ours, whatever it ends with.
  const fs::path big = dir_ / "big";
  // Blank lines mean nothing to the parser, so reading the whole file would yield crisp.
  Write(big, std::string(100000, '\n') + "scaling = crisp\n");
  EXPECT_EQ(LoadHostSettings(big.string()), defaults);
}

TEST_F(SettingsFileTest, ASaveThatCannotBeMadeFailsQuietlyAndLeavesTheOldFile) {
  // The folder's place is taken by a file.
  Write(dir_ / "kelpin", "not a folder");
  EXPECT_FALSE(SaveHostSettings((dir_ / "kelpin" / "settings").string(), HostSettings{}));
  // A bare file name has no folder part and is refused, not saved in the working directory.
  EXPECT_FALSE(SaveHostSettings("settings-without-folder", HostSettings{}));
  if (geteuid() != 0) {  // root writes anywhere
    const fs::path ro = dir_ / "ro";
    Write(ro / "settings", "scaling = crisp\n");
    // Without write permission no file can be created or renamed in the folder, while the execute
    // bit still lets the old one be opened.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SaveHostSettings((ro / "settings").string(), HostSettings{}));
    EXPECT_EQ(LoadHostSettings((ro / "settings").string()).scaling, Scaling::kCrisp);
    // TearDown could not delete the file inside while its folder is read-only.
    fs::permissions(ro, fs::perms::owner_all);
  }
}

// A pid that no process holds: a child's, once it ended and was reaped.
pid_t DeadPid() {
  const pid_t pid = fork();
  // _exit ends the child at once, without running the test program's exit handlers or flushing its
  // copied output buffers.
  if (pid == 0) _exit(0);
  // Until it is reaped, an ended child still holds its pid and would look alive.
  waitpid(pid, nullptr, 0);
  return pid;
}

// A save removes what killed saves of this host left beside the file, and
// nothing else: not the files of live processes, of other hosts, of another
// shape, nor anything but a regular file.
TEST_F(SettingsFileTest, ASaveRemovesTheTemporaryFilesOfDeadProcessesOfThisHost) {
  // One byte less than the array is offered, so the last zero stays and the name is terminated
  // even if it was cut.
  char name[72] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string host = name;
  const fs::path folder = dir_ / "kelpin";
  const std::string stem = "settings." + host + "-";
  const std::string dead = std::to_string(DeadPid());
  const pid_t sleeper = fork();
  // The child only has to exist while the save runs; _exit keeps it from going on with the test
  // should pause return.
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  // With host "box" and pid 1234 the first name is settings.box-1234-0.tmp. 4294967295 is the
  // largest 32-bit number and still fits the shape; 99999999999 below does not, nor do numbers
  // with leading zeros.
  const std::set<std::string> removed = {stem + dead + "-0.tmp", stem + dead + "-4294967295.tmp"};
  const std::set<std::string> kept = {
      stem + std::to_string(sleeper) + "-0.tmp",    // a live process
      stem + std::to_string(getpid()) + "-9.tmp",   // the saver itself
      "settings." + host + "x-" + dead + "-0.tmp",  // another host
      "settings." + dead + "-0.tmp",                // no host in the name
      "settings." + dead + ".tmp",                  // of the older form, no host either
      stem + dead + "-0.tmp.bak",
      stem + "0" + dead + "-0.tmp",
      stem + dead + "-00.tmp",
      stem + dead + "-.tmp",
      stem + dead + "-0-1.tmp",
      stem + dead + "-99999999999.tmp",
      "other." + host + "-" + dead + "-0.tmp",
  };
  for (const std::string& n : removed) Write(folder / n, "stale");
  for (const std::string& n : kept) Write(folder / n, "kept");
  // Both names have the right shape and a dead pid, so only being a folder and a link saves them.
  const std::string sub_folder = stem + dead + "-1.tmp", link = stem + dead + "-2.tmp";
  fs::create_directory(folder / sub_folder);
  fs::create_symlink("nowhere", folder / link);

  ASSERT_TRUE(SaveHostSettings((folder / "settings").string(), Make(Scaling::kCrisp, false, 0, 0)));
  // The sleeper may end only after the save, or its file would count as stale.
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  std::set<std::string> want = kept;
  want.insert({"settings", sub_folder, link});
  // Comparing whole sets catches a file removed wrongly as well as one left behind, the save's own
  // temporary file included.
  EXPECT_EQ(left, want);
}

TEST(HostSettingsPath, ConfigHomeThenHomeAbsoluteOnly) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned.
  const std::string keep_config = old_config ? old_config : "", keep_home = old_home ? old_home : "";
  const struct {
    const char* config;
    const char* home;
    const char* want;
  } cases[] = {
      {"/cfg", "/home/p", "/cfg/kelpin/settings"},
      {nullptr, "/home/p", "/home/p/.config/kelpin/settings"},
      {"", "/home/p", "/home/p/.config/kelpin/settings"},
      {"relative/cfg", "/home/p", "/home/p/.config/kelpin/settings"},  // the base directory rules ignore it
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const auto& c : cases) {
    // Unset and empty are separate cases, though both must lead to the home folder.
    c.config ? setenv("XDG_CONFIG_HOME", c.config, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(HostSettingsPath(), c.want)
        << (c.config ? c.config : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
  // The old pointers serve only to tell set from unset; the text comes from the copies.
  old_config ? setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  old_home ? setenv("HOME", keep_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace kelpin
