// Build-time converter: picks the 256 glyphs of code page 437 out of an 8 x 8
// PSF 1 console font with a Unicode table and writes them as a C++ table that
// is linked into the game (platform/graphics.h, kFont8x8).
//
// Usage: kelpin_fontconv FONT.psf[.gz] OUTPUT.cpp
//
// Each code page 437 byte is mapped to its Unicode character (glibc's iconv
// for the printable ones, the table below for the pictures of the control
// codes, which iconv maps to the controls themselves), and the font's glyph
// for that character is taken. The few characters the console font lacks are
// drawn in kOwnGlyphs.
//
// The same file carries the upper half of the code page as Unicode
// (kCp437Upper), by which the devices turn typed characters into bytes.
#include <iconv.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Pictures of the control codes 1..31 and of 127, as the PC's character ROM showed them.
constexpr std::array<char32_t, 32> kControlPictures = {0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                                       0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                                       0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                                       0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHousePicture = 0x2302;

struct Glyph {
  char32_t code;
  std::array<std::uint8_t, 8> rows;
};

// Our own drawings of characters the console font may lack.
constexpr std::array<Glyph, 11> kOwnGlyphs = {{
    {0x25BA, {0x80, 0xE0, 0xF8, 0xFE, 0xF8, 0xE0, 0x80, 0x00}},  // black right-pointing pointer
    {0x25C4, {0x02, 0x0E, 0x3E, 0xFE, 0x3E, 0x0E, 0x02, 0x00}},  // black left-pointing pointer
    {0x20A7, {0xF8, 0xCC, 0xCC, 0xFA, 0xC6, 0xCF, 0xC6, 0xC7}},  // peseta sign
    {0x2310, {0x00, 0x00, 0x00, 0xFC, 0xC0, 0xC0, 0x00, 0x00}},  // reversed not sign
    {0x221E, {0x00, 0x00, 0x7E, 0xDB, 0xDB, 0x7E, 0x00, 0x00}},  // infinity
    {0x2229, {0x00, 0x78, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x00}},  // intersection
    {0x2261, {0x00, 0xFC, 0x00, 0xFC, 0x00, 0xFC, 0x00, 0x00}},  // identical to
    {0x25D8, {0xFF, 0xFF, 0xE7, 0xC3, 0xC3, 0xE7, 0xFF, 0xFF}},  // inverse bullet
    {0x25D9, {0xFF, 0xC3, 0x99, 0xBD, 0xBD, 0x99, 0xC3, 0xFF}},  // inverse white circle
    {0x2302, {0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0x00}},  // house
    {0x263C, {0x99, 0x5A, 0x3C, 0xE7, 0xE7, 0x3C, 0x5A, 0x99}},  // sun
}};

bool ReadAll(const char* path, std::vector<std::uint8_t>& out) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) return false;
  std::uint8_t buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(f);
  return n == 0;
}

char32_t Cp437ToUnicode(int byte) {
  if (byte < 32) return kControlPictures[static_cast<std::size_t>(byte)];
  if (byte == 127) return kHousePicture;
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "fontconv: iconv has no CP437\n");
    std::exit(1);
  }
  char in = static_cast<char>(byte);
  std::uint8_t out[4] = {};
  char* inp = &in;
  char* outp = reinterpret_cast<char*>(out);
  std::size_t inleft = 1, outleft = 4;
  const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return 0xFFFD;
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FONT.psf[.gz] OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> psf;
  if (!ReadAll(argv[1], psf) || psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04) {
    std::fprintf(stderr, "fontconv: %s is not a PSF 1 font\n", argv[1]);
    return 1;
  }
  const int mode = psf[2], height = psf[3];
  const std::size_t glyphs = (mode & 1) ? 512 : 256;
  if (height != 8 || !(mode & 2) || psf.size() < 4 + glyphs * 8) {
    std::fprintf(stderr, "fontconv: need an 8 x 8 font with a Unicode table\n");
    return 1;
  }
  // The Unicode table: per glyph, 16-bit characters up to 0xFFFF; 0xFFFE starts
  // sequences, which we do not need.
  std::map<char32_t, std::size_t> glyph_of;
  std::size_t pos = 4 + glyphs * 8;
  for (std::size_t gi = 0; gi < glyphs && pos + 1 < psf.size(); ++gi) {
    bool in_sequence = false;
    while (pos + 1 < psf.size()) {
      const unsigned u = psf[pos] | (psf[pos + 1] << 8);
      pos += 2;
      if (u == 0xFFFF) break;
      if (u == 0xFFFE) in_sequence = true;
      if (!in_sequence) glyph_of.emplace(static_cast<char32_t>(u), gi);
    }
  }

  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out,
               "// Generated at build time by kelpin_fontconv from %s. Do not edit.\n"
               "#include <cstdint>\n\nnamespace kelpin {\n\nextern const std::uint8_t kFont8x8[256][8];\n"
               "const std::uint8_t kFont8x8[256][8] = {\n",
               argv[1]);
  int own = 0;
  for (int c = 0; c < 256; ++c) {
    std::array<std::uint8_t, 8> rows{};
    const char32_t u = Cp437ToUnicode(c);
    bool found = c == 0;  // code 0 is blank
    if (!found) {
      for (const Glyph& gl : kOwnGlyphs)
        if (gl.code == u && glyph_of.find(u) == glyph_of.end()) {
          rows = gl.rows;
          found = true;
          ++own;
        }
    }
    if (!found) {
      const auto it = glyph_of.find(u);
      if (it == glyph_of.end()) {
        std::fprintf(stderr, "fontconv: no glyph for code %d (U+%04X)\n", c, static_cast<unsigned>(u));
        std::fclose(out);
        std::remove(argv[2]);
        return 1;
      }
      for (std::size_t r = 0; r < 8; ++r) rows[r] = psf[4 + it->second * 8 + r];
    }
    std::fprintf(out, "    {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X},  // %d\n", rows[0],
                 rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], c);
  }
  std::fprintf(out, "};\n\nextern const char32_t kCp437Upper[128];\nconst char32_t kCp437Upper[128] = {\n");
  for (int c = 128; c < 256; ++c) {
    const char32_t u = Cp437ToUnicode(c);
    // A byte the C library cannot convert matches no typed character.
    std::fprintf(out, "    0x%04X,  // %d\n", u == 0xFFFD ? 0u : static_cast<unsigned>(u), c);
  }
  std::fprintf(out, "};\n\n}  // namespace kelpin\n");
  std::fclose(out);
  std::printf("fontconv: 256 glyphs, %d of our own\n", own);
  return 0;
}
