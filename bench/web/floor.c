/* The web floor: the least a page needs to do what the game's page does.
 *
 * It keeps a 640 x 480 framebuffer of palette indices and a 16-entry palette
 * of 6-bit colour registers, presents it once through the palette into the
 * canvas, then waits 50 ms at a time under ASYNCIFY (emscripten_sleep, as the
 * game's device sleeps) and presents again only when a click drew something.
 * Each click paints a 24 x 24 square in the next colour where it landed.
 */
#include <emscripten.h>

enum { kWidth = 640, kHeight = 480, kColours = 16, kSquare = 24 };

/* The page side (floor_lib.js). */
extern void floor_present(const unsigned char *pixels, const unsigned char *registers);
extern int floor_take_click(void); /* -1 when none is queued, else x * 65536 + y in framebuffer pixels */

static unsigned char framebuffer[kWidth * kHeight];
static const unsigned char registers[kColours * 3] = {
    0, 0, 0, 32, 0, 0, 0, 32, 0, 32, 32, 0, 0, 0, 32, 32, 0, 32, 0, 32, 32, 48, 48, 48,
    32, 32, 32, 63, 0, 0, 0, 63, 0, 63, 63, 0, 0, 0, 63, 63, 0, 63, 0, 63, 63, 63, 63, 63};

static void fill(int x, int y, int w, int h, unsigned char colour) {
  for (int j = y; j < y + h && j < kHeight; ++j)
    for (int i = x; i < x + w && i < kWidth; ++i)
      if (i >= 0 && j >= 0) framebuffer[j * kWidth + i] = colour;
}

int main(void) {
  /* Roughly the game's layout: a dark blue title bar over grey, a dark blue board. */
  fill(0, 0, kWidth, 16, 4);
  fill(0, 17, kWidth, kHeight - 17, 8);
  fill(32, 48, 432, 240, 4);
  floor_present(framebuffer, registers);
  unsigned char colour = 9;
  for (;;) {
    emscripten_sleep(50);
    int dirty = 0;
    for (int click; (click = floor_take_click()) >= 0; dirty = 1) {
      fill((click >> 16) - kSquare / 2, (click & 0xFFFF) - kSquare / 2, kSquare, kSquare, colour);
      colour = (unsigned char)(colour == 15 ? 9 : colour + 1);
    }
    if (dirty) floor_present(framebuffer, registers);
  }
}
