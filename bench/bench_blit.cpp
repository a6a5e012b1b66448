// The framebuffer's conversion through the palette into 32-bit host pixels, at
// the whole-multiple scales a window uses: the work of every present. The rate
// is of output bytes written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/blit.h"

namespace kelpin {
namespace {

void BM_ConvertScaled(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  Framebuffer screen{};
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>((i * 7 + i / 640) % 16);
  HostColours colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = PackRgb({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), 0x55},
                         0x00FF0000u, 0x0000FF00u, 0x000000FFu);
  const int w = kScreenWidth * scale, h = kScreenHeight * scale;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  const HostPixels dst{out.data(), w * 4, 4, w, h};
  for (auto _ : state) {
    const Rect written = ConvertScaled(screen, colours, kFullScreen, scale, 0, 0, dst);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
  state.counters["out_pixels"] = static_cast<double>(w) * h;
}
BENCHMARK(BM_ConvertScaled)->Arg(1)->Arg(2)->Arg(3);

// A placed chip: the 24 x 24 cell alone, the common present in play.
void BM_ConvertCell(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  Framebuffer screen{};
  HostColours colours{};
  const int w = kScreenWidth * scale, h = kScreenHeight * scale;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  const HostPixels dst{out.data(), w * 4, 4, w, h};
  const Rect cell{80, 72, 103, 95};
  for (auto _ : state) {
    const Rect written = ConvertScaled(screen, colours, cell, scale, 0, 0, dst);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 24 * 24 * scale * scale * 4);
}
BENCHMARK(BM_ConvertCell)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
}  // namespace kelpin

BENCHMARK_MAIN();
