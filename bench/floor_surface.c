/* The cheapest way SDL2 has to show an indexed picture: the window's own
 * framebuffer (shared memory with the X server, no GL context), converted
 * through the palette and scaled by whole multiples on the CPU. Presents once,
 * then only on expose, resize or N; waits for events 50 ms at a time; exits on
 * Escape. The yardstick the game is measured against. */
#include <SDL.h>

#include "floor_picture.h"

static SDL_Window* window;

static void Present(void) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == NULL || surface->format->BytesPerPixel != 4) return;
  Uint32 host[16];
  for (int i = 0; i < 16; ++i)
    host[i] = SDL_MapRGB(surface->format, floor_palette[i].r, floor_palette[i].g, floor_palette[i].b);
  int s = surface->w / kFloorWidth < surface->h / kFloorHeight ? surface->w / kFloorWidth : surface->h / kFloorHeight;
  if (s < 1) s = 1;
  const int ox = (surface->w - kFloorWidth * s) / 2 > 0 ? (surface->w - kFloorWidth * s) / 2 : 0;
  const int oy = (surface->h - kFloorHeight * s) / 2 > 0 ? (surface->h - kFloorHeight * s) / 2 : 0;
  SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_LockSurface(surface);
  const int rows = (surface->h - oy) / s < kFloorHeight ? (surface->h - oy) / s : kFloorHeight;
  const int cols = (surface->w - ox) / s < kFloorWidth ? (surface->w - ox) / s : kFloorWidth;
  for (int y = 0; y < rows; ++y) {
    Uint8* first = (Uint8*)surface->pixels + (size_t)(oy + y * s) * (size_t)surface->pitch + (size_t)ox * 4;
    Uint32* out = (Uint32*)first;
    const Uint8* src = floor_pixels + y * kFloorWidth;
    for (int x = 0; x < cols; ++x)
      for (int k = 0; k < s; ++k) *out++ = host[src[x]];
    for (int k = 1; k < s; ++k)
      SDL_memcpy(first + (size_t)k * (size_t)surface->pitch, first, (size_t)cols * (size_t)s * 4);
  }
  SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window);
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  const int s = FloorScale();
  window = SDL_CreateWindow("Kelpin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFloorWidth * s, kFloorHeight * s,
                            SDL_WINDOW_RESIZABLE);
  if (window == NULL) return 1;
  FloorRun(Present);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
