// The graphics library the program draws with: an indexed 640 x 480 screen in
// 16 colours with 6-bit colour registers, drawing operations that clip to the
// screen, picture blocks, and the registration of linked-in drivers and fonts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/device.h"
#include "pc/shorttext.h"

namespace kelpin {

// Graphics driver numbers as detection reports them.
inline constexpr std::int16_t kDetect = 0;
inline constexpr std::int16_t kCgaDriver = 1;
inline constexpr std::int16_t kEgaDriver = 3;
inline constexpr std::int16_t kHercDriver = 7;
inline constexpr std::int16_t kAttDriver = 8;
inline constexpr std::int16_t kVgaDriver = 9;
inline constexpr std::int16_t kPc3270Driver = 10;
inline constexpr std::int16_t kVgaHi = 2;  // 640 x 480, 16 colours

// Error codes of GraphResult.
inline constexpr std::int16_t kGrOk = 0;
inline constexpr std::int16_t kGrNotDetected = -2;
inline constexpr std::int16_t kGrInvalidDriver = -4;
inline constexpr std::int16_t kGrInitFailed = -6;
inline constexpr std::int16_t kGrInvalidFont = -13;

// A driver or stroked font linked into the program: a checked data block.
struct LinkedItem {
  std::string_view name;  // the name a failed registration reports
  std::span<const std::uint8_t> data;
};

// Registration from memory. The result is the item's handle (>= 0), or a
// negative error code when the data is damaged (GraphResult tells it too).
int RegisterBGIdriver(const LinkedItem& item);
inline constexpr int kLinkedItemCount = 9;
// The nine items linked into the program, in registration order: five display
// drivers, then four stroked fonts. Their bytes are writable so that tests can
// damage one.
LinkedItem LinkedItemAt(int index);
std::span<std::uint8_t> LinkedItemBytes(int index);
int RegisterBGIfont(const LinkedItem& item);

// Starts graphics. With driver kDetect the host's adapter is detected; on VGA
// the screen opens in 640 x 480 x 16 and driver becomes kVgaDriver.
void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view driver_path);
// The code of the last failed operation (0 if none); reading resets it.
std::int16_t GraphResult();
ShortText GraphErrorMsg(std::int16_t code);
// Why the last InitGraph did not give VGA, for the program's one line.
std::string_view GraphStartProblem();

void SetRGBPalette(std::int16_t colour_register, std::int16_t red, std::int16_t green, std::int16_t blue);
void SetPalette(std::int16_t entry, std::int16_t colour_register);
void SetColor(std::uint16_t colour);
std::uint16_t GetColor();
void SetFillPattern(const std::uint8_t (&pattern)[8], std::uint16_t colour);

void Bar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text);
inline void OutTextXY(std::int16_t x, std::int16_t y, const ShortText& text) { OutTextXY(x, y, text.view()); }
inline void OutTextXY(std::int16_t x, std::int16_t y, const char* text) { OutTextXY(x, y, std::string_view(text)); }
void PutPixel(std::int16_t x, std::int16_t y, std::uint16_t colour);
std::uint16_t GetPixel(std::int16_t x, std::int16_t y);

// Picture blocks: two words (width - 1, height - 1), then per row the bit
// planes 3, 2, 1, 0 of ceil(w / 8) bytes each, leftmost pixel in the top bit.
std::uint16_t ImageSize(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
void GetImage(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::span<std::uint8_t> block);
// Draws a block in copy mode (mode 0); reads no further than the span holds.
void PutImage(std::int16_t x, std::int16_t y, std::span<const std::uint8_t> block, std::int16_t mode);

// --- for the platform and the devices ---------------------------------------
const Framebuffer& Screen();
Colours CurrentColours();
// The part of the screen changed since the last call; resets it.
Rect TakeDirty();
bool GraphicsOpen();
// Resets the library to its state before InitGraph (the program start, tests).
void ResetGraphics();
// The linked-in 8 x 8 font in code page 437 order: 8 rows a glyph, top bit left.
extern const std::uint8_t kFont8x8[256][8];

}  // namespace kelpin
