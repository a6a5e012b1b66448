// The window's picture drawn by the scaler: sharp (the largest 4:3 fit) and
// crisp (whole multiples) into windows of a few sizes, the whole picture and
// one placed chip's cell; and sharp on a 16-bit screen. The rate is of window
// pixels written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/scaler.h"

namespace kelpin {
namespace {

Framebuffer Picture() {
  Framebuffer screen{};
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>((i * 7 + i / 640) % 16);
  return screen;
}

HostColours Colours() {
  HostColours colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = PackRgb({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), 0x55},
                         0x00FF0000u, 0x0000FF00u, 0x000000FFu);
  return colours;
}

void Draw(benchmark::State& state, Scaling scaling, const Rect& area) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Framebuffer screen = Picture();
  const HostColours colours = Colours();
  Scaler scaler;
  scaler.SetLayout(scaling, w, h);
  const PictureLayout& l = scaler.Layout();
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const HostPixels dst{reinterpret_cast<std::uint8_t*>(out.data()), w * 4, 4, w, h};
  std::int64_t pixels = 0;
  for (auto _ : state) {
    const Rect written = scaler.Draw(screen, colours, area, dst, l.x, l.y);
    pixels += static_cast<std::int64_t>(written.x2 - written.x1 + 1) * (written.y2 - written.y1 + 1);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(pixels);
  state.counters["picture"] = static_cast<double>(l.width) * 1000 + l.height;  // width * 1000 + height
  state.counters["multiple"] = l.multiple;
}

// The sharp picture on a 16-bit (RGB565) screen, as the SDL device draws it
// there: into a 32-bit picture, then packed into the window's pixels.
void DrawNarrow(benchmark::State& state, const Rect& area) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Framebuffer screen = Picture();
  const HostColours colours = Colours();
  Scaler scaler;
  scaler.SetLayout(Scaling::kSharp, w, h);
  const PictureLayout& l = scaler.Layout();
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height));
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const HostPixels in{reinterpret_cast<std::uint8_t*>(picture.data()), l.width * 4, 4, l.width, l.height};
  const HostPixels dst{reinterpret_cast<std::uint8_t*>(out.data()), w * 2, 2, w, h};
  const ChannelMasks rgb565{0xF800u, 0x07E0u, 0x001Fu};
  std::int64_t pixels = 0;
  for (auto _ : state) {
    const Rect p = scaler.Draw(screen, colours, area, in, 0, 0);
    PackPixels(picture.data() + static_cast<std::ptrdiff_t>(p.y1) * l.width + p.x1, l.width, p.x2 - p.x1 + 1,
               p.y2 - p.y1 + 1, rgb565, dst, l.x + p.x1, l.y + p.y1);
    pixels += static_cast<std::int64_t>(p.x2 - p.x1 + 1) * (p.y2 - p.y1 + 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(pixels);
  state.counters["picture"] = static_cast<double>(l.width) * 1000 + l.height;
  state.counters["multiple"] = l.multiple;
}

void BM_SharpFull(benchmark::State& state) { Draw(state, Scaling::kSharp, kFullScreen); }
void BM_Sharp565Full(benchmark::State& state) { DrawNarrow(state, kFullScreen); }
void BM_Sharp565Cell(benchmark::State& state) { DrawNarrow(state, Rect{80, 72, 103, 95}); }
void BM_CrispFull(benchmark::State& state) { Draw(state, Scaling::kCrisp, kFullScreen); }
// A placed chip: its 24 x 24 cell alone, the common present in play.
void BM_SharpCell(benchmark::State& state) { Draw(state, Scaling::kSharp, Rect{80, 72, 103, 95}); }
void BM_CrispCell(benchmark::State& state) { Draw(state, Scaling::kCrisp, Rect{80, 72, 103, 95}); }

// The two sizes the goals name, a smaller window, and two larger screens.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1000, 700})->Args({1920, 1080})->Args({700, 500})->Args({2560, 1440})->Args({3840, 2160});
}
// Crisp at the whole multiples nearest to the sharp fits above (1000 x 700
// fits 933 x 700, about 1.46 times: 1 and 2; 1920 x 1080 fits 1440 x 1080,
// 2.25 times: 2 and 3), and at the same window sizes.
void CrispSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 960})->Args({1920, 1440})->Args({1000, 700})->Args({1920, 1080});
}
BENCHMARK(BM_SharpFull)->Apply(Sizes);
BENCHMARK(BM_CrispFull)->Apply(CrispSizes);
BENCHMARK(BM_SharpCell)->Apply(Sizes);
BENCHMARK(BM_CrispCell)->Apply(CrispSizes);
BENCHMARK(BM_Sharp565Full)->Args({1000, 700})->Args({1920, 1080});
BENCHMARK(BM_Sharp565Cell)->Args({1000, 700})->Args({1920, 1080});

}  // namespace
}  // namespace kelpin

BENCHMARK_MAIN();
