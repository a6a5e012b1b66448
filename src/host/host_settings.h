// How the host showed the game last time: the scaling, full screen, the
// window's size. Kept in a small text file of the host's own, never seen by
// the emulated program:
//
//   # Kelpin's window, as it was left; lines are "name = value".
//   scaling = sharp
//   fullscreen = no
//   window = 1000x700
//
// A setting that is missing, unknown or damaged is simply the default; a
// file that cannot be read is no file at all. Reading and writing never
// complain: the game starts and ends as it would without the file.
#pragma once

#include <string>
#include <string_view>

#include "host/scaler.h"

namespace kelpin {

// Window sizes outside these bounds are damage, not a choice.
inline constexpr int kLargestWindowSide = 16384;

struct HostSettings {
  Scaling scaling = Scaling::kSharp;
  bool fullscreen = false;
  int window_width = 0, window_height = 0;  // 0 x 0: none chosen yet, the desktop decides
  friend bool operator==(const HostSettings&, const HostSettings&) = default;
};

// $XDG_CONFIG_HOME/kelpin/settings, else $HOME/.config/kelpin/settings;
// empty when neither gives an absolute folder.
std::string HostSettingsPath();

HostSettings ParseHostSettings(std::string_view text);
std::string FormatHostSettings(const HostSettings& settings);

// The settings in the file at `path`; the defaults when there is none, or it
// is not a regular file, or it cannot be read.
HostSettings LoadHostSettings(const std::string& path);
// Writes the file the safe way: a temporary file beside it
// ("<name>.<host>-<pid>-<n>.tmp"), written, synced and renamed over it, its
// folder made first if need be; then removes the temporary files of this
// host's saves whose process is gone (killed midway). False when any step
// failed; then the old file, if any, is left as it was.
bool SaveHostSettings(const std::string& path, const HostSettings& settings);

}  // namespace kelpin
