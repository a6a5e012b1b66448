#include "server/names.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace kelpin::server {
namespace {

// One conversion through glibc's iconv; nullopt when the input holds
// something the target cannot hold or is not valid in the source.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::vector<char> out(in.size() * 4 + 4);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || src_left != 0) return std::nullopt;
  return std::string(out.data(), out.size() - dst_left);
}

// The name entry takes character codes 32 to 255; 127 is DEL in Unicode, a
// control character, which no keyboard types into the game.
bool IsNameByte(unsigned char b) { return b >= 32 && b != 127; }

}  // namespace

NameCheck CheckName(std::string_view utf8) {
  NameCheck c;
  if (utf8.empty()) {
    c.error = "a name needs at least one character";
    return c;
  }
  if (utf8.size() > kMaxNameChars * 4) {
    c.error = "a name has at most 17 characters";
    return c;
  }
  auto cp = Convert("CP437", "UTF-8", utf8);
  if (!cp) {
    c.error = "a name holds only characters of code page 437";
    return c;
  }
  if (cp->size() > kMaxNameChars) {
    c.error = "a name has at most 17 characters";
    return c;
  }
  for (unsigned char b : *cp) {
    if (!IsNameByte(b)) {
      c.error = "a name holds no control characters";
      return c;
    }
  }
  auto back = Cp437ToUtf8(*cp);
  if (!back) {
    c.error = "a name holds no control characters";
    return c;
  }
  c.cp437 = std::move(*cp);
  c.utf8 = std::move(*back);
  return c;
}

std::optional<std::string> Cp437ToUtf8(std::string_view cp437) {
  for (unsigned char b : cp437) {
    if (!IsNameByte(b)) return std::nullopt;
  }
  return Convert("UTF-8", "CP437", cp437);
}

}  // namespace kelpin::server
