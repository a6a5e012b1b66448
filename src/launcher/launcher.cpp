// The installed command `kelpin`: picks the folder the game runs in, then
// becomes the game.
//
// The game opens its chip sheet Kelpin.ima and its Top Ten Kelpin.hsc by bare
// name in the current directory. Started in a folder that holds a sheet, the
// launcher leaves the game there, as the game always ran. Anywhere else it
// runs the game in the player's data folder ($XDG_DATA_HOME/kelpin, else
// ~/.local/share/kelpin): it makes the folder (mode 0700) and gives it a copy
// of the installed sheet when none is there yet. A sheet already there is the
// player's own and is never replaced, nor written through if it is a link.
//
// No shell is involved and nothing is looked up on PATH: the game is executed
// by its absolute path, found relative to the launcher's own file
// (/proc/self/exe), so the installed tree works under any prefix.
//
// The build defines the relative paths from the launcher's folder:
//   KELPIN_VERSION            "1.1.0"
//   KELPIN_PROGRAM_FROM_BIN   e.g. "../libexec/kelpin/kelpin"
//   KELPIN_SHEET_FROM_BIN     e.g. "../share/kelpin/Kelpin.ima"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version.h"

#if !defined(KELPIN_PROGRAM_FROM_BIN) || !defined(KELPIN_SHEET_FROM_BIN)
#error "KELPIN_VERSION, KELPIN_PROGRAM_FROM_BIN and KELPIN_SHEET_FROM_BIN come from the build"
#endif

namespace kelpin {
namespace {

constexpr const char* kSheetName = "Kelpin.ima";
// Ends the launcher when it cannot make the data folder or start the game.
// The game's own exit codes are all below it, 255 (Ctrl+Break) aside.
constexpr int kLauncherFailure = 127;

constexpr const char kHelp[] =
    "Usage: kelpin [--deal CODE | --daily] [--record FILE]\n"
    "       kelpin --replay FILE [--speed N]\n"
    "       kelpin --verify FILE... [--save-table FILE]\n"
    "       kelpin --help | --version\n"
    "A tile-placing puzzle: lay 144 chips on a board of 18 x 10 cells so that\n"
    "every chip shares exactly one attribute with each of its neighbours.\n"
    "\n"
    "Started in a folder that holds a chip sheet Kelpin.ima, the game runs there.\n"
    "Anywhere else it runs in your data folder, $XDG_DATA_HOME/kelpin or else\n"
    "~/.local/share/kelpin, which keeps your Top Ten in Kelpin.hsc.\n"
    "\n"
    "Every round is recorded, the last 50 in $XDG_STATE_HOME/kelpin/rounds\n"
    "(else ~/.local/state/kelpin/rounds). --deal CODE plays the deal of a code\n"
    "(the window's title shows it), --daily the day's deal, --replay watches a\n"
    "recorded round, --verify plays rounds back without a window.\n"
    "\n"
    "Keys: N new game, A the same deck again, Q or Escape quit,\n"
    "F12 a sharp fill or whole multiples, Alt+Enter full screen.\n"
    "The rules and the scoring: man 6 kelpin.\n";

void Say(const std::string& line) {
  const std::string text = "kelpin: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

[[noreturn]] void Fail(const std::string& what, int err) {
  Say(what + ": " + std::strerror(err));
  std::exit(kLauncherFailure);
}

// Answers --help and --version; every other argument goes on to the game.
// Returns the exit code when one was answered.
std::optional<int> AnswerOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* text = nullptr;
    if (arg == "--help") text = kHelp;
    if (arg == "--version") text = kVersionText;
    if (text == nullptr) continue;
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

// The folder of the launcher's own file, links resolved.
std::filesystem::path OwnFolder() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) Fail("cannot find the launcher's own file (/proc/self/exe)", errno);
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// $XDG_DATA_HOME/kelpin, else $HOME/.local/share/kelpin; the home folder comes
// from the password database when HOME is unset. Relative values are ignored,
// as the base directory rules ask.
std::filesystem::path DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return std::filesystem::path(xdg) / "kelpin";
  std::string home;
  if (const char* h = std::getenv("HOME"); IsAbsolute(h)) {
    home = h;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir))
      home = found->pw_dir;
  }
  if (home.empty()) {
    Say("cannot tell your home folder: XDG_DATA_HOME and HOME are not absolute paths, and the user database "
        "names none");
    std::exit(kLauncherFailure);
  }
  return std::filesystem::path(home) / ".local" / "share" / "kelpin";
}

// mkdir -p, each folder it makes with mode 0700. Folders that are already
// there are left as they are.
void MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (part == "/" || part.empty()) continue;
    if (mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the folder " + so_far.string(), errno);
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from one open file to another; false with errno set on failure.
bool CopyData(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) {
      if (errno == 0) errno = ENOSPC;
      return false;
    }
  }
}

// Puts a copy of the installed sheet into the current directory (the data
// folder) unless something named Kelpin.ima is there already, whatever it is.
// The copy is written under a temporary name and moved into place with a
// rename that refuses to replace, so a sheet (or a link) that appears
// meanwhile is kept, and a failed copy never leaves a broken sheet behind.
// A failure ends the launcher with its one line: the game would only end
// with run-time error 2 for want of the sheet.
void ProvideSheet(const std::filesystem::path& installed_sheet) {
  struct stat st {};
  if (lstat(kSheetName, &st) == 0) return;
  if (errno != ENOENT) Fail("cannot look at Kelpin.ima in the data folder", errno);
  const int from = open(installed_sheet.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) Fail("cannot read the installed chip sheet " + installed_sheet.string(), errno);
  char temporary[] = ".Kelpin.ima.XXXXXX";
  const int to = mkostemp(temporary, O_CLOEXEC);
  if (to < 0) Fail("cannot copy the chip sheet into the data folder", errno);
  // mkostemp makes the file 0600; the sheet gets the usual mode of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  errno = 0;
  bool ok = fchmod(to, 0644 & ~mask) == 0 && CopyData(from, to) && fsync(to) == 0;
  int err = errno;
  if (close(to) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(from);
  bool placed = false;
  if (ok) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, kSheetName, RENAME_NOREPLACE) == 0) {
      placed = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: a hard link refuses to
      // replace just as well.
      ok = link(temporary, kSheetName) == 0;
      err = errno;
    } else {
      ok = false;
      err = errno;
    }
  }
  if (!placed) unlink(temporary);
  // EEXIST: a sheet appeared meanwhile, and it is kept.
  if (!ok && err != EEXIST) Fail("cannot copy the chip sheet into the data folder", err);
}

// The game's arguments, with each file they name (after --record, --replay,
// --save-table, and every one after --verify that is no option) made
// absolute from `start`, the folder the command was started in.
std::vector<std::string> GameArguments(int argc, char** argv, const std::filesystem::path& start) {
  std::vector<std::string> out;
  bool verifying = false;
  auto file = [&](std::string_view a) {
    const std::filesystem::path p(a);
    return a.empty() || p.is_absolute() ? std::string(a) : (start / p).lexically_normal().string();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    out.emplace_back(arg);
    if ((arg == "--record" || arg == "--replay" || arg == "--save-table") && i + 1 < argc) {
      out.push_back(file(argv[++i]));
    } else if (arg == "--deal" || arg == "--speed") {
      if (i + 1 < argc) out.emplace_back(argv[++i]);
    } else if (arg == "--verify") {
      verifying = true;
    } else if (verifying && !arg.starts_with("--")) {
      out.back() = file(arg);
    }
  }
  return out;
}

int Launch(int argc, char** argv) {
  if (const auto answered = AnswerOptions(argc, argv)) return *answered;
  std::error_code no_folder;
  const std::filesystem::path start = std::filesystem::current_path(no_folder);

  const std::filesystem::path own = OwnFolder();
  const std::filesystem::path program = (own / KELPIN_PROGRAM_FROM_BIN).lexically_normal();

  struct stat st {};
  if (lstat(kSheetName, &st) != 0) {
    const std::filesystem::path folder = DataFolder();
    MakeFolders(folder);
    if (chdir(folder.c_str()) != 0) Fail("cannot enter the data folder " + folder.string(), errno);
    ProvideSheet((own / KELPIN_SHEET_FROM_BIN).lexically_normal());
  }

  // The game gets the arguments as they came, but the files they name as they
  // are from the folder the command was started in, which the game may not
  // run in.
  char name[] = "kelpin";
  std::vector<std::string> args = GameArguments(argc, argv, start);
  std::vector<char*> game_argv{name};
  for (std::string& a : args) game_argv.push_back(a.data());
  game_argv.push_back(nullptr);
  execv(program.c_str(), game_argv.data());
  Fail("cannot start the game " + program.string(), errno);
}

}  // namespace
}  // namespace kelpin

int main(int argc, char** argv) { return kelpin::Launch(argc, argv); }
