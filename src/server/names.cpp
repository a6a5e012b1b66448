#include "server/names.h"

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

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

using UText16 = std::u16string;

std::optional<UText16> FromUtf8(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  UText16 out(static_cast<std::size_t>(length), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()),
                &err);
  if (U_FAILURE(err)) return std::nullopt;
  return out;
}

std::string ToUtf8(const UText16& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  const auto* src = reinterpret_cast<const UChar*>(text.data());
  u_strToUTF8(nullptr, 0, &length, src, static_cast<int32_t>(text.size()), &err);
  std::string out(static_cast<std::size_t>(length), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, src, static_cast<int32_t>(text.size()), &err);
  return U_FAILURE(err) ? std::string() : out;
}

// Composed (NFC).
UText16 Composed(const UText16& text) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return text;
  const auto* src = reinterpret_cast<const UChar*>(text.data());
  int32_t length = unorm2_normalize(nfc, src, static_cast<int32_t>(text.size()), nullptr, 0, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return text;
  UText16 out(static_cast<std::size_t>(length), u'\0');
  err = U_ZERO_ERROR;
  unorm2_normalize(nfc, src, static_cast<int32_t>(text.size()), reinterpret_cast<UChar*>(out.data()), length, &err);
  return U_FAILURE(err) ? text : out;
}

// Trimmed, with every run of spaces as one U+0020. Any of Unicode's spaces
// counts (the no-break space, the ideographic one, ...); control characters
// (a tab, a line feed) are left for the game's rule to refuse.
UText16 Spaced(const UText16& text) {
  UText16 out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (u_isUWhiteSpace(c) && u_charType(c) != U_CONTROL_CHAR) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(u' ');
    space = false;
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);  // c came from valid UTF-16
    out.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string NameKey(std::string_view utf8) {
  auto sent = FromUtf8(utf8);
  if (!sent) return std::string(utf8);
  // Spaced and composed first: names stored before they were (older boards) key alike too.
  const UText16 text = Composed(Spaced(*sent));
  UErrorCode err = U_ZERO_ERROR;
  const auto* src = reinterpret_cast<const UChar*>(text.data());
  int32_t length = u_strFoldCase(nullptr, 0, src, static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(utf8);
  UText16 folded(static_cast<std::size_t>(length), u'\0');
  err = U_ZERO_ERROR;
  u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), length, src, static_cast<int32_t>(text.size()),
                U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) return std::string(utf8);
  return ToUtf8(Composed(folded));
}

NameCheck CheckName(std::string_view sent) {
  NameCheck c;
  if (sent.empty()) {
    c.error = "a name needs at least one character";
    return c;
  }
  // Room for the spaces trimming drops and for a name typed decomposed.
  if (sent.size() > kMaxNameChars * 16) {
    c.error = "a name has at most 17 characters";
    return c;
  }
  auto text = FromUtf8(sent);
  if (!text) {
    c.error = "a name holds only characters of code page 437";
    return c;
  }
  const std::string utf8 = ToUtf8(Composed(Spaced(*text)));
  if (utf8.empty()) {
    c.error = "a name needs a character that is not a space";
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
