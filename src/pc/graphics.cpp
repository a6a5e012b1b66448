/*
 * Keeps a 16-colour screen of one byte per pixel in g_video and draws bars, lines, text and
 * picture blocks into it. The colour, the fill pattern and the last error live in g_graphics,
 * which the setters change and the drawing calls read. ResetGraphics puts both states at their
 * defaults, the linked-in items are checked as they register, and InitGraph then detects the
 * adapter and opens the screen. Drawing clips to the screen and adds the touched area to
 * g_video.dirty, which TakeDirty hands over and empties. Palette changes leave the pixels alone
 * and mark the whole screen instead.
 */
#include "pc/graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"

namespace kelpin {

namespace {

// --- linked-in items ----------------------------------------------------------
// Each item is a small block: "KGI" 0x1A, its kind (1 driver, 2 font), its
// name, and a 16-bit sum of everything before it. A block whose magic, kind or
// sum is wrong is damaged and refused.
constexpr std::uint8_t kDriverKind = 1;
constexpr std::uint8_t kFontKind = 2;
constexpr std::size_t kItemBytes = 24;

// Lays out magic, kind, name and sum. The name starts at byte 5 and is cut after 16 characters;
// bytes it does not fill stay 0 and still count in the sum. For a driver named "CGA" the first 22
// bytes add up to 449 (0x1C1), so the block ends in C1 01, low byte first.
constexpr std::array<std::uint8_t, kItemBytes> MakeItem(std::uint8_t kind, std::string_view name) {
  std::array<std::uint8_t, kItemBytes> b{};
  b[0] = 'K';
  b[1] = 'G';
  b[2] = 'I';
  b[3] = 0x1A;
  b[4] = kind;
  for (std::size_t i = 0; i < name.size() && i < kItemBytes - 8; ++i) b[5 + i] = static_cast<std::uint8_t>(name[i]);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kItemBytes - 2; ++i) sum += b[i];
  b[kItemBytes - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  b[kItemBytes - 1] = static_cast<std::uint8_t>(sum >> 8);
  return b;
}

// Not const, because LinkedItemBytes hands out writable views of these blocks. The order must
// match kItemNames, since LinkedItemAt pairs the two by index.
std::array<std::array<std::uint8_t, kItemBytes>, kLinkedItemCount> g_item_data = {
    MakeItem(kDriverKind, "CGA"), MakeItem(kDriverKind, "EGAVGA"), MakeItem(kDriverKind, "HERC"),
    MakeItem(kDriverKind, "ATT"), MakeItem(kDriverKind, "PC3270"), MakeItem(kFontKind, "GOTH"),
    MakeItem(kFontKind, "SANS"),  MakeItem(kFontKind, "LITT"),     MakeItem(kFontKind, "TRIP"),
};
constexpr std::array<std::string_view, kLinkedItemCount> kItemNames = {
    "CGA", "EGA/VGA", "Herc", "AT&T", "PC 3270", "Gothic", "SansSerif", "Small", "Triplex"};

// The size is tested first, so that the indexing after it stays inside the span. The sum covers
// the same 22 bytes as in MakeItem; the two must change together.
bool ItemIntact(std::span<const std::uint8_t> d, std::uint8_t kind) {
  if (d.size() != kItemBytes || d[0] != 'K' || d[1] != 'G' || d[2] != 'I' || d[3] != 0x1A || d[4] != kind) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < kItemBytes - 2; ++i) sum += d[i];
  return d[kItemBytes - 2] == (sum & 0xFF) && d[kItemBytes - 1] == ((sum >> 8) & 0xFF);
}

// --- the library's state ----------------------------------------------------------
// The screen itself, its palette entries and colour registers are the
// adapter's memory (g_video); these are the library's own settings.
struct GraphicsState {
  // Holds the last failure until GraphResult reads it. The problem text after it is only a view,
  // either of a literal or of problem_text, so it has to be set again whenever problem_text is
  // rewritten.
  std::int16_t result = kGrOk;
  std::string_view problem;
  std::string problem_text;
  std::uint8_t colour = 15;
  std::uint8_t fill_colour = 15;
  std::array<std::uint8_t, 8> fill_pattern = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int registered = 0;
};

GraphicsState g_graphics;

void DefaultDac() {
  g_video.dac = {};
  // The EGA colours in the registers the default palette entries point at.
  const std::array<Dac, 16> standard = {{{0, 0, 0},
                                         {0, 0, 42},
                                         {0, 42, 0},
                                         {0, 42, 42},
                                         {42, 0, 0},
                                         {42, 0, 42},
                                         {42, 21, 0},
                                         {42, 42, 42},
                                         {21, 21, 21},
                                         {21, 21, 63},
                                         {21, 63, 21},
                                         {21, 63, 63},
                                         {63, 21, 21},
                                         {63, 21, 63},
                                         {63, 63, 21},
                                         {63, 63, 63}}};
  // Colour i goes to the register that palette entry i points at, not to register i, because a
  // pixel value selects an entry and the entry selects the register.
  for (std::size_t i = 0; i < 16; ++i) g_video.dac[kDefaultEntries[i]] = standard[i];
}

inline bool OnScreen(int x, int y) { return x >= 0 && y >= 0 && x < kScreenWidth && y < kScreenHeight; }
// No bounds check: callers test OnScreen or clip first. Rows follow one another without gaps, so
// (5, 2) is index 2 * 640 + 5 = 1285, and a pointer to one pixel can be used to walk along its
// row.
inline std::uint8_t& At(int x, int y) { return g_video.pixels[static_cast<std::size_t>(y * kScreenWidth + x)]; }

// Expects x1 <= x2 and y1 <= y2, both ends included. The clamping can leave a rectangle that lies
// wholly off the screen with its edges reversed: x from 700 to 710 becomes 700 to 639.
void MarkDirty(int x1, int y1, int x2, int y2) {
  Rect r{std::max(x1, 0), std::max(y1, 0), std::min(x2, kScreenWidth - 1), std::min(y2, kScreenHeight - 1)};
  g_video.dirty.Add(r);
}

inline void Plot(int x, int y, std::uint8_t c) {
  if (OnScreen(x, y)) At(x, y) = c;
}

}  // namespace

// --- registration -------------------------------------------------------------------

std::span<std::uint8_t> LinkedItemBytes(int index) { return g_item_data[static_cast<std::size_t>(index)]; }

// The index is not checked and must be 0 to kLinkedItemCount - 1. The data is a view of the live
// block, so a byte changed through LinkedItemBytes shows up at the next registration.
LinkedItem LinkedItemAt(int index) {
  const auto i = static_cast<std::size_t>(index);
  return {kItemNames[i], g_item_data[i]};
}

// Handles count the successes from 0; a refused item uses none up. The error is both returned and
// left for GraphResult.
static int Register(const LinkedItem& item, std::uint8_t kind, std::int16_t error) {
  if (!ItemIntact(item.data, kind)) {
    g_graphics.result = error;
    return error;
  }
  return g_graphics.registered++;
}

int RegisterBGIdriver(const LinkedItem& item) { return Register(item, kDriverKind, kGrInvalidDriver); }
int RegisterBGIfont(const LinkedItem& item) { return Register(item, kFontKind, kGrInvalidFont); }

void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view /*driver_path*/) {
  Device& device = CurrentDevice();
  // Refused before the device is asked for anything; driver and mode keep the caller's values.
  if (driver != kDetect) {
    g_graphics.result = kGrInitFailed;
    g_graphics.problem = "only detection is supported";
    return;
  }
  const Adapter adapter = device.DetectAdapter(g_graphics.problem_text);
  switch (adapter) {
    case Adapter::kNone:
      driver = kGrNotDetected;
      g_graphics.result = kGrNotDetected;
      g_graphics.problem = g_graphics.problem_text;
      return;
    case Adapter::kCga:
      driver = kCgaDriver;
      break;
    case Adapter::kEga:
      driver = kEgaDriver;
      break;
    case Adapter::kHercules:
      driver = kHercDriver;
      break;
    case Adapter::kAtt:
      driver = kAttDriver;
      break;
    case Adapter::kPc3270:
      driver = kPc3270Driver;
      break;
    case Adapter::kVga:
      driver = kVgaDriver;
      break;
  }
  // From here on driver names the adapter found, even if opening the screen fails below, so
  // kVgaDriver alone does not mean that graphics are running.
  if (driver != kVgaDriver) {
    // The library would run on that adapter; the program refuses it.
    mode = 0;
    // The result code is not touched on this path, so a caller learns of the refusal from driver,
    // and of the reason from GraphStartProblem.
    g_graphics.problem = g_graphics.problem_text;
    return;
  }
  if (!device.OpenScreen(g_graphics.problem_text)) {
    g_graphics.result = kGrInitFailed;
    g_graphics.problem = g_graphics.problem_text;
    return;
  }
  mode = kVgaHi;
  // Done only once the device has opened its screen. Marking everything dirty makes the first
  // TakeDirty cover the cleared screen.
  g_video.open = true;
  g_video.pixels.fill(0);
  g_video.dirty = kFullScreen;
}

std::int16_t GraphResult() {
  // Reading clears the code, so a caller that needs it twice, say for a test and then for
  // GraphErrorMsg, must keep it in a variable.
  const std::int16_t r = g_graphics.result;
  g_graphics.result = kGrOk;
  return r;
}

ShortText GraphErrorMsg(std::int16_t code) {
  switch (code) {
    case kGrOk:
      return "No error";
    case kGrNotDetected:
      return "No graphics display found";
    case kGrInvalidDriver:
      return "Damaged graphics driver data";
    case kGrInitFailed:
      return "Graphics could not be started";
    case kGrInvalidFont:
      return "Damaged font data";
    default:
      return "Graphics error";
  }
}

std::string_view GraphStartProblem() { return g_graphics.problem; }

void ResetGraphics() {
  const int registered = 0;
  g_graphics = GraphicsState{};
  g_video = VideoMemory{};
  g_graphics.registered = registered;
  // Has to come after g_video is replaced, or the fresh VideoMemory would wipe the registers just
  // filled.
  DefaultDac();
}

bool GraphicsOpen() { return g_video.open; }
const Framebuffer& Screen() { return g_video.pixels; }

Rect TakeDirty() {
  const Rect r = g_video.dirty;
  // Emptied in the same call, so whatever is drawn afterwards gathers in a new rectangle for the
  // next caller.
  g_video.dirty = Rect{};
  return r;
}

Colours CurrentColours() { return VideoColours(); }

// --- palette and settings -------------------------------------------------------------

void SetRGBPalette(std::int16_t colour_register, std::int16_t red, std::int16_t green, std::int16_t blue) {
  const auto reg = static_cast<std::size_t>(colour_register & 0xFF);
  // Components wrap instead of saturating: 63 is the brightest and 64 becomes 0.
  g_video.dac[reg] = {static_cast<std::uint8_t>(red & 63), static_cast<std::uint8_t>(green & 63),
                      static_cast<std::uint8_t>(blue & 63)};
  // One register can show in pixels anywhere, and no record is kept of where a colour is used, so
  // the whole screen counts as changed.
  g_video.dirty = kFullScreen;
}

void SetPalette(std::int16_t entry, std::int16_t colour_register) {
  if (entry < 0 || entry > 15) return;
  g_video.entries[static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(colour_register & 63);
  g_video.dirty = kFullScreen;
}

void SetColor(std::uint16_t colour) { g_graphics.colour = static_cast<std::uint8_t>(colour & 15); }
std::uint16_t GetColor() { return g_graphics.colour; }

void SetFillPattern(const std::uint8_t (&pattern)[8], std::uint16_t colour) {
  std::copy(std::begin(pattern), std::end(pattern), g_graphics.fill_pattern.begin());
  g_graphics.fill_colour = static_cast<std::uint8_t>(colour & 15);
}

// --- drawing -----------------------------------------------------------------------------

void Bar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  // Corners may come in either order. After the clamping, a bar wholly off the screen has left >
  // right or top > bottom and is dropped below.
  int left = std::max<int>(std::min(x1, x2), 0), right = std::min<int>(std::max(x1, x2), kScreenWidth - 1);
  int top = std::max<int>(std::min(y1, y2), 0), bottom = std::min<int>(std::max(y1, y2), kScreenHeight - 1);
  if (left > right || top > bottom) return;
  const bool solid = std::all_of(g_graphics.fill_pattern.begin(), g_graphics.fill_pattern.end(),
                                 [](std::uint8_t b) { return b == 0xFF; });
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t* row = &At(0, y);
    if (solid) {
      std::fill(row + left, row + right + 1, g_graphics.fill_colour);
      continue;
    }
    const std::uint8_t bits = g_graphics.fill_pattern[static_cast<std::size_t>(y & 7)];
    // The pattern is tied to screen coordinates, not to the bar's corner, so neighbouring bars
    // join without a seam. Clear bits paint colour 0 rather than leaving the old pixel: row 0xAA
    // colours the even columns and blackens the odd ones.
    for (int x = left; x <= right; ++x) row[x] = (bits & (0x80 >> (x & 7))) ? g_graphics.fill_colour : 0;
  }
  MarkDirty(left, top, right, bottom);
}

void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  int x = x1, y = y1;
  const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  // Bresenham's line with one error term for all directions; dy is kept negative. From (0, 0) to
  // (3, 1), dx = 3, dy = -1 and err starts at 2; the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
  int err = dx + dy;
  for (;;) {
    // Plot clips each pixel by itself, so the walk also runs through points off the screen and the
    // visible part keeps the slope of the full line.
    Plot(x, y, g_graphics.colour);
    if (x == x2 && y == y2) break;
    // Taken once before both tests, because the first one changes err; a diagonal step needs both
    // to judge the same value.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  MarkDirty(std::min<int>(x1, x2), std::min<int>(y1, y2), std::max<int>(x1, x2), std::max<int>(y1, y2));
}

namespace {
// Spreads the 8 bits of a byte over 8 pixel bytes, leftmost pixel (the top
// bit) first in memory, each byte 0 or 1: a picture row's plane byte, or a
// glyph's row.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
  // Bit 0x80 goes to the lowest byte and 0x01 to the highest, so 0x81 gives 0x0100000000000001.
  std::array<std::uint64_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned bit = 0; bit < 8; ++bit)
      if (v & (0x80u >> bit)) t[v] |= std::uint64_t{1} << (8 * bit);
  return t;
}
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();
}  // namespace

void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text) {
  int cx = x;
  // The colour copied into eight bytes. It is at most 15, so the multiplication carries nothing
  // from one byte into the next.
  const std::uint64_t ink = 0x0101010101010101ull * g_graphics.colour;
  const bool rows_inside = y >= 0 && y + 8 <= kScreenHeight;
  for (const char ch : text) {
    if (cx >= kScreenWidth) break;
    // The cast keeps character codes from 128 up from becoming negative indices where char is
    // signed.
    const std::uint8_t* glyph = kFont8x8[static_cast<std::uint8_t>(ch)];
    // The fast path needs the whole glyph on the screen, since it reads and writes eight pixels at
    // a time, and a little-endian host, where the lowest byte of the word is the leftmost pixel.
    if (rows_inside && cx >= 0 && cx + 8 <= kScreenWidth && std::endian::native == std::endian::little) {
      for (int row = 0; row < 8; ++row) {
        // The glyph's set pixels, as whole bytes, so a row is drawn at once.
        const std::uint64_t mask = kSpread[glyph[row]] * 0xFF;
        if (mask == 0) continue;
        std::uint8_t* p = &At(cx, y + row);
        std::uint64_t pixels;
        std::memcpy(&pixels, p, 8);
        // Only the glyph's set pixels change; the background shows through the rest.
        pixels = (pixels & ~mask) | (ink & mask);
        std::memcpy(p, &pixels, 8);
      }
    } else if (cx + 8 > 0) {
      for (int row = 0; row < 8; ++row) {
        const std::uint8_t bits = glyph[row];
        if (bits == 0) continue;
        for (int col = 0; col < 8; ++col)
          if (bits & (0x80 >> col)) Plot(cx + col, y + row, g_graphics.colour);
      }
    }
    // Advances also past glyphs left of the screen that drew nothing, so text starting at a
    // negative x keeps its spacing.
    cx += 8;
  }
  if (!text.empty()) MarkDirty(x, y, x + 8 * static_cast<int>(text.size()) - 1, y + 7);
}

void PutPixel(std::int16_t x, std::int16_t y, std::uint16_t colour) {
  Plot(x, y, static_cast<std::uint8_t>(colour & 15));
  MarkDirty(x, y, x, y);
}

// Off the screen reads as 0, as in GetImage.
std::uint16_t GetPixel(std::int16_t x, std::int16_t y) { return OnScreen(x, y) ? At(x, y) : 0; }

// --- picture blocks -----------------------------------------------------------------------

std::uint16_t ImageSize(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  const long w = std::labs(static_cast<long>(x2) - x1) + 1;
  const long h = std::labs(static_cast<long>(y2) - y1) + 1;
  // Four bytes of header, the planes, and the two closing bytes that GetImage clears. A 10 x 4
  // area takes 2 bytes per plane row, so 6 + 4 * 2 * 4 = 38.
  const long size = 6 + 4 * ((w + 7) / 8) * h;
  // 0 stands for a size that does not fit 16 bits: the full 640 x 480 screen would need 153606
  // bytes.
  return size > 65535 ? 0 : static_cast<std::uint16_t>(size);
}

void GetImage(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::span<std::uint8_t> block) {
  const int left = std::min(x1, x2), top = std::min(y1, y2);
  const int w = std::abs(x2 - x1) + 1, h = std::abs(y2 - y1) + 1;
  const int bpl = (w + 7) / 8;  // bytes per plane row
  // Leaves out the two closing bytes counted by ImageSize; they are written at the end only if the
  // block has room for them.
  const std::size_t need = 4 + 4 * static_cast<std::size_t>(bpl) * static_cast<std::size_t>(h);
  if (block.size() < need) return;  // the caller's block is too small: write nothing
  block[0] = static_cast<std::uint8_t>((w - 1) & 0xFF);
  block[1] = static_cast<std::uint8_t>((w - 1) >> 8);
  block[2] = static_cast<std::uint8_t>((h - 1) & 0xFF);
  block[3] = static_cast<std::uint8_t>((h - 1) >> 8);
  std::uint8_t* out = block.data() + 4;
  // A row's eight pixels at a time, each giving a bit to the four planes'
  // bytes (planes 3, 2, 1, 0 in the block); pixels off the screen read 0.
  for (int row = 0; row < h; ++row) {
    const int py = top + row;
    for (int byte = 0; byte < bpl; ++byte) {
      std::uint8_t planes[4] = {};
      // The last byte of a row may hold fewer pixels: a width of 10 gives 8 and then 2, and the
      // six unused low bits stay 0.
      const int cols = std::min(8, w - byte * 8);
      const int px0 = left + byte * 8;
      if (cols == 8 && py >= 0 && py < kScreenHeight && px0 >= 0 && px0 + 8 <= kScreenWidth &&
          std::endian::native == std::endian::little) {
        // Eight pixels on the screen: each plane's bits gathered by one
        // multiplication (pixel k's bit, at bit 8k, lands at bit 63 - k).
        std::uint64_t eight;
        std::memcpy(&eight, &At(px0, py), 8);
        for (int plane = 0; plane < 4; ++plane) {
          const std::uint64_t bits = (eight >> (3 - plane)) & 0x0101010101010101ull;
          // The products of the eight pixel bits with the eight multiplier bits all land on
          // different positions, so no carry can disturb the top byte, which is the plane byte
          // with the leftmost pixel in its top bit.
          out[plane * bpl + byte] = static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
        }
        continue;
      }
      for (int bit = 0; bit < cols; ++bit) {
        const int px = left + byte * 8 + bit;
        const std::uint8_t c = OnScreen(px, py) ? At(px, py) : 0;
        const auto mask = static_cast<std::uint8_t>(0x80 >> bit);
        if (c & 8) planes[0] |= mask;
        if (c & 4) planes[1] |= mask;
        if (c & 2) planes[2] |= mask;
        if (c & 1) planes[3] |= mask;
      }
      for (int plane = 0; plane < 4; ++plane) out[plane * bpl + byte] = planes[plane];
    }
    out += 4 * bpl;
  }
  if (block.size() >= need + 2) {
    out[0] = 0;
    out[1] = 0;
  }
}

namespace {

// Decodes one row of a picture block (planes 3, 2, 1, 0 of bpl bytes each)
// into colour indices, eight pixels at a time.
void DecodeRow(const std::uint8_t* in, int bpl, std::uint8_t* out) {
  for (int byte = 0; byte < bpl; ++byte) {
    // Byte n of each plane holds the same eight pixels; shifted to its plane's weight, each adds
    // one bit to the colours. With 0x80 in planes 3 and 0 and 0 in the others, the first pixel is
    // 8 + 1 = 9. The output is written in eights, so it needs 8 * bpl bytes even if the picture is
    // narrower.
    const std::uint64_t eight = (kSpread[in[byte]] << 3) | (kSpread[in[bpl + byte]] << 2) |
                                (kSpread[in[2 * bpl + byte]] << 1) | kSpread[in[3 * bpl + byte]];
    std::memcpy(out + 8 * byte, &eight, 8);
  }
}

}  // namespace

void PutImage(std::int16_t x, std::int16_t y, std::span<const std::uint8_t> block, std::int16_t mode) {
  if (block.size() < 4) return;
  const int w = (block[0] | (block[1] << 8)) + 1;
  const int h = (block[2] | (block[3] << 8)) + 1;
  const int bpl = (w + 7) / 8;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(bpl);
  // Limits the height to the whole rows the span really holds. With a width of 10 a row takes 8
  // bytes, so a 30-byte block yields (30 - 4) / 8 = 3 rows, whatever its header says.
  const int rows = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(h), (block.size() - 4) / row_bytes));
  // The columns of the block that fall on the screen.
  const int first = std::max(0, -static_cast<int>(x));
  // A 16-pixel block at x = -3 shows columns 3 to 15, and at x = 632 columns 0 to 7. Wholly beside
  // the screen, first is not below last and the row loop further down does not run.
  const int last = std::min(w, kScreenWidth - x);  // one past
  const std::uint8_t* in = block.data() + 4;
  // The width must be a multiple of 8 here, because DecodeRow would otherwise write its padding
  // pixels over the screen to the right of the picture.
  if (mode == 0 && first == 0 && last == w && w % 8 == 0) {
    // The usual case, a chip put wholly on the screen: decode straight into it.
    for (int row = 0; row < rows; ++row, in += row_bytes) {
      const int py = y + row;
      if (py >= 0 && py < kScreenHeight) DecodeRow(in, bpl, &At(x, py));
    }
    if (rows > 0) MarkDirty(x, y, x + w - 1, y + rows - 1);
    ChargeDrawingTime(kPutImageMicros);
    return;
  }
  std::array<std::uint8_t, 8 * 8192> decoded;  // a row of the widest block, 65536 pixels
  for (int row = 0; row < rows && first < last; ++row, in += row_bytes) {
    const int py = y + row;
    // Skips the drawing only; the loop header still moves on to the next source row, so a block
    // cut off at the top shows its lower rows in the right place.
    if (py < 0 || py >= kScreenHeight) continue;
    DecodeRow(in, bpl, decoded.data());
    std::uint8_t* out = &At(x + first, py);
    const std::uint8_t* c = decoded.data() + first;
    const int n = last - first;
    switch (mode) {
      case 1:
        // Drawing the same block twice at one place in this mode brings the old pixels back.
        for (int i = 0; i < n; ++i) out[i] ^= c[i];
        break;
      case 2:
        for (int i = 0; i < n; ++i) out[i] |= c[i];
        break;
      case 3:
        for (int i = 0; i < n; ++i) out[i] &= c[i];
        break;
      case 4:
        // The mask keeps the inverse within the 16 colours: 5 becomes 10.
        for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~c[i] & 15);
        break;
      default:
        std::memcpy(out, c, static_cast<std::size_t>(n));
        break;
    }
  }
  if (rows > 0) MarkDirty(x, y, x + w - 1, y + rows - 1);
  // The charge is the same for any size and is made even if clipping left nothing to draw; only a
  // block too short for its header escapes it.
  ChargeDrawingTime(kPutImageMicros);
}

}  // namespace kelpin
