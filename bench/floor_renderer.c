/* What most ports do: SDL's default renderer and a streaming texture that the
 * indexed picture is converted into, the renderer doing the scaling. Presents
 * once, then only on expose, resize or N; waits for events 50 ms at a time;
 * exits on Escape. The heavier of the two floors. */
#include <SDL.h>

#include "floor_picture.h"

static SDL_Window* window;
static SDL_Renderer* renderer;
static SDL_Texture* texture;

static void Present(void) {
  void* pixels = NULL;
  int pitch = 0;
  if (SDL_LockTexture(texture, NULL, &pixels, &pitch) != 0) return;
  Uint32 host[16];
  for (int i = 0; i < 16; ++i)
    host[i] = 0xFF000000u | ((Uint32)floor_palette[i].r << 16) | ((Uint32)floor_palette[i].g << 8) | floor_palette[i].b;
  for (int y = 0; y < kFloorHeight; ++y) {
    Uint32* out = (Uint32*)((Uint8*)pixels + (size_t)y * (size_t)pitch);
    const Uint8* src = floor_pixels + y * kFloorWidth;
    for (int x = 0; x < kFloorWidth; ++x) out[x] = host[src[x]];
  }
  SDL_UnlockTexture(texture);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  int s = w / kFloorWidth < h / kFloorHeight ? w / kFloorWidth : h / kFloorHeight;
  if (s < 1) s = 1;
  const SDL_Rect to = {(w - kFloorWidth * s) / 2, (h - kFloorHeight * s) / 2, kFloorWidth * s, kFloorHeight * s};
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, NULL, &to);
  SDL_RenderPresent(renderer);
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  const int s = FloorScale();
  window = SDL_CreateWindow("Kelpin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFloorWidth * s, kFloorHeight * s,
                            SDL_WINDOW_RESIZABLE);
  if (window == NULL) return 1;
  renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == NULL) return 1;
  texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFloorWidth, kFloorHeight);
  if (texture == NULL) return 1;
  FloorRun(Present);
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
