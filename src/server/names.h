// Player names for the world boards: the game's own rule for a typed name (1
// to 17 characters, each one code page 437 holds, no control characters),
// received as UTF-8 and kept as UTF-8, one canonical spelling per name.
//
// A name is what it looks like: it is trimmed, every run of spaces (any of
// Unicode's) becomes one space, and it is composed (NFC) before the game's
// rule is applied; names that are equal after case folding are one player's
// (they share one key).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpin::server {

inline constexpr std::size_t kMaxNameChars = 17;

struct NameCheck {
  std::string cp437;  // the name's bytes as the game holds them
  std::string utf8;   // the same name as UTF-8, as stored and shown
  std::string error;  // why the name was refused; empty when it was taken
};

// Converts and checks a name sent by a client.
NameCheck CheckName(std::string_view utf8);

// The key of a name: spaced and composed as CheckName does, then case
// folded (and composed again). Names with one key are one name.
std::string NameKey(std::string_view utf8);

// Code page 437 bytes (a recording's Top Ten entry) as UTF-8; nullopt when a
// byte is a control character.
std::optional<std::string> Cp437ToUtf8(std::string_view cp437);

}  // namespace kelpin::server
