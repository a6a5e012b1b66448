/* What both floors show: an indexed 640 x 480 picture and a 16-entry palette,
 * laid out like the game's screen (a title bar, an 18 x 10 board of 24 x 24
 * cells, a side panel), so a probe watching the same places sees both.
 * Pressing N deals a new pattern into the cells. */
#ifndef KELPIN_BENCH_FLOOR_PICTURE_H
#define KELPIN_BENCH_FLOOR_PICTURE_H

#include <SDL.h>

enum { kFloorWidth = 640, kFloorHeight = 480 };

static Uint8 floor_pixels[kFloorWidth * kFloorHeight];

/* The EGA colours, 8 bits a channel. */
static const SDL_Color floor_palette[16] = {
    {0, 0, 0, 255},     {0, 0, 170, 255},    {0, 170, 0, 255},    {0, 170, 170, 255},
    {170, 0, 0, 255},   {170, 0, 170, 255},  {170, 85, 0, 255},   {170, 170, 170, 255},
    {85, 85, 85, 255},  {85, 85, 255, 255},  {85, 255, 85, 255},  {85, 255, 255, 255},
    {255, 85, 85, 255}, {255, 85, 255, 255}, {255, 255, 85, 255}, {255, 255, 255, 255},
};

static void FloorBar(int x1, int y1, int x2, int y2, Uint8 colour) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) floor_pixels[y * kFloorWidth + x] = colour;
}

/* The whole picture for one deal. */
static void FloorDraw(unsigned deal) {
  FloorBar(0, 0, kFloorWidth - 1, kFloorHeight - 1, 8);
  FloorBar(0, 0, kFloorWidth - 1, 15, 4);
  FloorBar(464, 48, 615, 287, 7);
  unsigned seed = deal * 2654435761u + 1u;
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 18; ++c) {
      seed = seed * 134775813u + 1u;
      const int x = 24 * c + 8, y = 24 * r + 24;
      const Uint8 face = (Uint8)(1 + (seed >> 16) % 15);
      FloorBar(x, y, x + 23, y + 23, 7);
      FloorBar(x, y, x + 23, y, 4);
      FloorBar(x, y, x, y + 23, 4);
      FloorBar(x + 4, y + 4, x + 19, y + 19, face);
    }
  }
}

/* The largest whole multiple of 640 x 480 that fits the desktop with room for
 * a frame and panels: the rule the game uses. */
static int FloorScale(void) {
  SDL_Rect usable = {0, 0, kFloorWidth, kFloorHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  int by_w = (usable.w - 32) / kFloorWidth, by_h = (usable.h - 96) / kFloorHeight;
  int s = by_w < by_h ? by_w : by_h;
  return s < 1 ? 1 : s;
}

/* Both floors' event loop: present once, then wait for events 50 ms at a
 * time, present again only on expose, resize or N (a new deal), and end on
 * Escape or a close. */
static void FloorRun(void (*present)(void)) {
  unsigned deal = 0;
  FloorDraw(deal);
  present();
  int running = 1;
  while (running) {
    SDL_Event e;
    int changed = 0;
    if (!SDL_WaitEventTimeout(&e, 50)) continue;
    do {
      if (e.type == SDL_QUIT) running = 0;
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) running = 0;
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_n) {
        FloorDraw(++deal);
        changed = 1;
      }
      if (e.type == SDL_WINDOWEVENT &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
        changed = 1;
    } while (SDL_PollEvent(&e));
    if (changed && running) present();
  }
}

#endif
