// Where the desktop keeps its recorded rounds: the last 50 in the player's
// state folder, $XDG_STATE_HOME/kelpin/rounds (else ~/.local/state/kelpin/rounds),
// one file per round named for when it ended (UTC) and its deal, or, with
// --record FILE, every round of the run in that one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace kelpin {

inline constexpr std::size_t kRoundsKept = 50;
inline constexpr const char* kRoundSuffix = ".round";

// The game's folder under an XDG base folder: $VARIABLE/kelpin when that is
// an absolute path, else ~/UNDER_HOME/kelpin; empty when no home is known.
std::string XdgFolder(const char* variable, const char* under_home);

// The rounds folder from the environment; empty when neither
// $XDG_STATE_HOME (an absolute path) nor a home folder can be found.
std::string DefaultRoundsFolder();

// Writes one round into `folder` (made, with its parents, as needed; mode
// 0700) the safe way, then removes the oldest rounds beyond `keep`. 0, or the
// errno of what failed. Only files named as this writes them are counted and
// removed.
int KeepRound(const std::string& folder, std::span<const std::uint8_t> bytes, const std::string& deal_code,
              std::time_t when, std::size_t keep = kRoundsKept);

// Makes a folder and its parents; 0 or an errno.
int MakeFolders(const std::string& path);

}  // namespace kelpin
