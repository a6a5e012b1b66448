#include "host/host_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include "host/outfile.h"

namespace kelpin {

namespace {

// A settings file is a few lines; anything longer is not ours.
constexpr std::size_t kLongestFile = 4096;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool Number(std::string_view s, int& out) {
  if (s.empty() || s.size() > 6) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

bool ParseSize(std::string_view s, int& w, int& h) {
  const auto cross = s.find('x');
  if (cross == std::string_view::npos) return false;
  int a = 0, b = 0;
  if (!Number(Trim(s.substr(0, cross)), a) || !Number(Trim(s.substr(cross + 1)), b)) return false;
  if (a < kScreenWidth || b < kScreenHeight || a > kLargestWindowSide || b > kLargestWindowSide) return false;
  w = a;
  h = b;
  return true;
}

const char* AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? v : nullptr;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes `folder` and the folders above it that are missing, private to the
// user as configuration folders are.
bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// How many names a save tries for its temporary file before it gives up.
constexpr int kTemporaryNameTries = 100;

// This machine's name as it goes into a temporary file's name, so that a
// configuration folder shared by several machines (a home folder over the
// network) tells whose file is whose; empty when it cannot stand in a name.
std::string ThisHost() {
  char name[72] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  const std::string host = name;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '/' || u < 32 || u == 127) return {};
  }
  return host;
}

// A decimal number as the temporary names print it: no sign, no leading
// zero (but "0" itself), at most `largest`.
bool PrintedNumber(std::string_view s, unsigned long largest, unsigned long& value) {
  if (s.empty() || s.size() > 10 || (s[0] == '0' && s.size() > 1) || s[0] < '0' || s[0] > '9') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size() && value <= largest;
}

// The pid in a name of exactly the form "<base>.<host>-<pid>-<n>.tmp", or 0.
pid_t TemporaryOwner(std::string_view entry, std::string_view base, std::string_view host) {
  const std::string prefix = std::string(base) + "." + std::string(host) + "-";
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= prefix.size() + kSuffix.size() || !entry.starts_with(prefix) || !entry.ends_with(kSuffix))
    return 0;
  entry = entry.substr(prefix.size(), entry.size() - prefix.size() - kSuffix.size());
  const auto dash = entry.find('-');
  unsigned long pid = 0, serial = 0;
  if (dash == std::string_view::npos || !PrintedNumber(entry.substr(0, dash), 2147483647ul, pid) || pid == 0 ||
      !PrintedNumber(entry.substr(dash + 1), 4294967295ul, serial))
    return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporary files that saves of this host left when they were
// killed between making the file and renaming it: regular files named as
// SaveHostSettings names them, whose process is gone (kill with signal 0 says
// ESRCH; another user's process answers EPERM and counts as alive).
// Failures are passed over: the save itself is done.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base, const std::string& host) {
  if (host.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = getpid();
  while (const dirent* e = readdir(dir)) {
    const pid_t owner = TemporaryOwner(e->d_name, base, host);
    if (owner == 0 || owner == self) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    (void)unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

std::string HostSettingsPath() {
  if (const char* config = AbsoluteEnv("XDG_CONFIG_HOME")) return std::string(config) + "/kelpin/settings";
  if (const char* home = AbsoluteEnv("HOME")) return std::string(home) + "/.config/kelpin/settings";
  return {};
}

HostSettings ParseHostSettings(std::string_view text) {
  HostSettings s;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (name == "scaling") {
      if (value == "sharp") s.scaling = Scaling::kSharp;
      if (value == "crisp") s.scaling = Scaling::kCrisp;
    } else if (name == "fullscreen") {
      if (value == "yes") s.fullscreen = true;
      if (value == "no") s.fullscreen = false;
    } else if (name == "window") {
      ParseSize(value, s.window_width, s.window_height);
    }
  }
  return s;
}

std::string FormatHostSettings(const HostSettings& s) {
  std::string text = "# Kelpin's window, as it was left; lines are \"name = value\".\n";
  text += "# scaling: sharp (fills the window) or crisp (whole multiples only)\n";
  text += std::string("scaling = ") + (s.scaling == Scaling::kCrisp ? "crisp" : "sharp") + "\n";
  text += std::string("fullscreen = ") + (s.fullscreen ? "yes" : "no") + "\n";
  if (s.window_width > 0 && s.window_height > 0)
    text += "window = " + std::to_string(s.window_width) + "x" + std::to_string(s.window_height) + "\n";
  return text;
}

HostSettings LoadHostSettings(const std::string& path) {
  if (path.empty()) return {};
  // Non-blocking, so that a FIFO in its place cannot hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[kLongestFile + 1];
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      if (have == sizeof buffer) break;
    }
    if (have <= kLongestFile) text.assign(buffer, have);
  }
  close(fd);
  return ParseHostSettings(text);
}

bool SaveHostSettings(const std::string& path, const HostSettings& settings) {
  const auto slash = path.find_last_of('/');
  if (path.empty() || slash == std::string::npos) return false;
  const std::string folder = path.substr(0, slash);
  if (!MakeFolders(folder)) return false;
  const FileSizeLimitHeld limit;  // a settings file too large to write is not written, and the game goes on
  // "<name>.<host>-<pid>-<n>.tmp", or "<name>.<pid>-<n>.tmp" on a host without
  // a usable name (which no save removes); O_EXCL: the file is ours, and no
  // link planted there is followed.
  const std::string host = ThisHost();
  const std::string stem = path + "." + (host.empty() ? "" : host + "-") + std::to_string(getpid()) + "-";
  static unsigned serial = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
    temp = stem + std::to_string(serial++) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, FormatHostSettings(settings));
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself lasts once the folder is synced.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  RemoveStaleTemporaries(folder, path.substr(slash + 1), host);
  return true;
}

}  // namespace kelpin
