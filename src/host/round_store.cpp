/*
 * Stores each finished round as its own file and keeps the folder to a bounded number of them. The
 * folder path comes from the environment, or from the password database when HOME is no help.
 * KeepRound makes the folder, lists the rounds already there, picks an unused serial, writes the
 * file and only then deletes, so a failed write costs no older round. The file names are the only
 * index: serial and age are both read back from them.
 */
#include "host/round_store.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/outfile.h"

namespace kelpin {

namespace {

// "20261225-174512-0-ABCD-EF.round": when (UTC), a serial for rounds that end
// in one second, the deal. The names sort as the rounds ended.
bool IsRoundName(const char* name) {
  const std::size_t n = std::strlen(name);
  const std::size_t suffix = std::strlen(kRoundSuffix);
  // The length check comes first: it keeps the fixed offsets below, and the callers' reads from
  // offset 16, inside the name.
  if (n < 16 + suffix || std::strcmp(name + n - suffix, kRoundSuffix) != 0) return false;
  for (int i = 0; i < 15; ++i) {
    const char c = name[i];
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return name[15] == '-';
}

std::vector<std::string> RoundNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir))
    if (IsRoundName(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

std::string XdgFolder(const char* variable, const char* under_home) {
  const char* base = std::getenv(variable);
  if (base != nullptr && base[0] == '/') return std::string(base) + "/kelpin";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/" + under_home + "/kelpin";
}

std::string DefaultRoundsFolder() {
  const std::string state = XdgFolder("XDG_STATE_HOME", ".local/state");
  return state.empty() ? state : state + "/rounds";
}

int MakeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST is also what mkdir gives for a plain file, so only this check proves the path is a
  // folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int KeepRound(const std::string& folder, std::span<const std::uint8_t> bytes, const std::string& deal_code,
              std::time_t when, std::size_t keep) {
  if (const int err = MakeFolders(folder); err != 0) return err;
  std::tm utc{};
  if (::gmtime_r(&when, &utc) == nullptr) return EINVAL;
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // N counts the rounds that ended in that second, whatever their deals.
  std::vector<std::string> names = RoundNames(folder);
  // One past the highest serial, not a count, so gaps are harmless: 0 and 2 present give 3. atoi
  // stops at the dash after the digits.
  int serial = 0;
  for (const std::string& name : names) {
    if (name.compare(0, 15, stamp) != 0) continue;
    const int n = std::atoi(name.c_str() + 16);
    if (n >= serial) serial = n + 1;
  }
  const std::string file = std::string(stamp) + "-" + std::to_string(serial) + "-" + deal_code + kRoundSuffix;
  if (const int err = WriteWholeFile((folder + "/" + file).c_str(), bytes); err != 0) return err;
  names.push_back(file);

  // The oldest beyond `keep` go. A serial of more than one digit sorts by
  // its length first, so "-10-" comes after "-9-".
  auto key = [](const std::string& name) {
    const std::size_t dash = name.find('-', 16);
    const std::size_t digits = dash == std::string::npos ? 0 : dash - 16;
    return std::make_pair(name.substr(0, 15), std::make_pair(digits, name.substr(16)));
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  // Adding `keep` to i avoids an unsigned wrap when there are fewer names than `keep`. With 51
  // names and 50 kept, only index 0 goes. A failed unlink is ignored, as the round itself is
  // already written.
  for (std::size_t i = 0; i + keep < names.size(); ++i) ::unlink((folder + "/" + names[i]).c_str());
  return 0;
}

}  // namespace kelpin
