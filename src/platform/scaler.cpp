#include "platform/scaler.h"

#include <algorithm>
#include <cstring>

namespace kelpin {

namespace {

// a + (b - a) * weight / 256 in each of the four bytes, rounded to nearest;
// the result stays between the two in every byte.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  const std::uint32_t keep = 256 - weight;
  const std::uint32_t low = ((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight + 0x00800080u) >> 8;
  const std::uint32_t high = ((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight + 0x00800080u;
  return (low & 0x00FF00FFu) | (high & 0xFF00FF00u);
}

// Two window rows mixed into a third, weight/256 of the second: four pixels
// at a time as sixteen 16-bit lanes (a * keep + b * weight + 128 stays below
// 65536), which every compiler we build with turns into vector code.
void MixRows(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b, std::uint32_t weight, int count,
             std::uint32_t* __restrict out) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Lanes = std::uint16_t __attribute__((vector_size(32)));
  const auto w = static_cast<std::uint16_t>(weight);
  const auto keep = static_cast<std::uint16_t>(256 - weight);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    Bytes pa, pb;
    std::memcpy(&pa, a + i, sizeof pa);
    std::memcpy(&pb, b + i, sizeof pb);
    const Lanes mixed = (__builtin_convertvector(pa, Lanes) * keep + __builtin_convertvector(pb, Lanes) * w + 128) >> 8;
    const Bytes o = __builtin_convertvector(mixed, Bytes);
    std::memcpy(out + i, &o, sizeof o);
  }
  for (; i < count; ++i) out[i] = Mix(a[i], b[i], weight);
}

PictureLayout Crisp(int window_width, int window_height) {
  PictureLayout l;
  l.multiple = std::max(1, std::min(window_width / kScreenWidth, window_height / kScreenHeight));
  l.width = kScreenWidth * l.multiple;
  l.height = kScreenHeight * l.multiple;
  l.x = std::max(0, (window_width - l.width) / 2);
  l.y = std::max(0, (window_height - l.height) / 2);
  return l;
}

int Clamp(int v, int hi) { return std::max(0, std::min(v, hi)); }

}  // namespace

PictureLayout FitPicture(Scaling scaling, int window_width, int window_height) {
  if (scaling == Scaling::kCrisp) return Crisp(window_width, window_height);
  // The tallest 4:3 rectangle that fits, its width rounded down.
  const int height = std::min(window_height, window_width * 3 / 4);
  const int width = height * 4 / 3;
  if (width < kScreenWidth || height < kScreenHeight) return Crisp(window_width, window_height);
  PictureLayout l;
  l.width = width;
  l.height = height;
  l.x = (window_width - width) / 2;
  l.y = (window_height - height) / 2;
  l.multiple = std::max((width + kScreenWidth - 1) / kScreenWidth, (height + kScreenHeight - 1) / kScreenHeight);
  return l;
}

void WindowToScreen(const PictureLayout& layout, int wx, int wy, int& sx, int& sy) {
  // The middle of the window pixel, (w + 1/2) / size * 640, in whole numbers.
  const auto map = [](int w, int size, int screen) {
    if (w < 0) return 0;
    const long long v = (2LL * w + 1) * screen / (2LL * size);
    return Clamp(static_cast<int>(std::min<long long>(v, screen)), screen - 1);
  };
  sx = map(wx - layout.x, layout.width, kScreenWidth);
  sy = map(wy - layout.y, layout.height, kScreenHeight);
}

void Scaler::BuildTaps(int size, int screen_size, int multiple, std::vector<Tap>& taps, std::vector<Span>& spans) {
  taps.assign(static_cast<std::size_t>(size), Tap{});
  spans.assign(static_cast<std::size_t>(screen_size), Span{size, -1});
  // Window pixel x samples the enlarged picture (screen_size * multiple
  // pixels wide) at its middle, in the enlarged picture's pixel centres:
  // e = (x + 1/2) * enlarged / size - 1/2, in 1/256 of a pixel. The sample
  // mixes enlarged pixels floor(e) and floor(e) + 1, which are the same game
  // pixel except where floor(e) + 1 starts the next one.
  const long long enlarged = static_cast<long long>(screen_size) * multiple;
  for (int x = 0; x < size; ++x) {
    const long long e = ((2LL * x + 1) * enlarged * 256 - 256LL * size) / (2LL * size);
    const long long left = e >> 8;
    const auto fraction = static_cast<std::uint16_t>(e & 255);
    const auto first = static_cast<int>(std::min<long long>(left / multiple, screen_size - 1));
    const auto next = static_cast<int>((left + 1) / multiple);
    Tap& t = taps[static_cast<std::size_t>(x)];
    t.first = static_cast<std::uint16_t>(first);
    t.weight = (next != first && next < screen_size) ? fraction : 0;
    t.second = static_cast<std::uint16_t>(t.weight != 0 ? first + 1 : first);
    const int last_touched = t.weight != 0 ? first + 1 : first;
    for (int k = first; k <= last_touched; ++k) {
      Span& s = spans[static_cast<std::size_t>(k)];
      s.first = std::min(s.first, x);
      s.last = std::max(s.last, x);
    }
  }
}

void Scaler::SetLayout(Scaling scaling, int window_width, int window_height) {
  scaling_ = scaling;
  layout_ = FitPicture(scaling, window_width, window_height);
  filtering_ = layout_.width != kScreenWidth * layout_.multiple || layout_.height != kScreenHeight * layout_.multiple;
  if (!filtering_) {
    columns_.clear();
    rows_.clear();
    return;
  }
  BuildTaps(layout_.width, kScreenWidth, layout_.multiple, columns_, column_spans_);
  BuildTaps(layout_.height, kScreenHeight, layout_.multiple, rows_, row_spans_);
  const auto width = static_cast<std::size_t>(layout_.width);
  upper_.assign(width, 0);
  lower_.assign(width, 0);
  right_.assign(width, 0);
  first_.resize(width);
  second_.resize(width);
  weight_lanes_.resize(width * 4);
  for (std::size_t x = 0; x < width; ++x) {
    first_[x] = columns_[x].first;
    second_[x] = columns_[x].second;
    for (std::size_t k = 0; k < 4; ++k) weight_lanes_[x * 4 + k] = columns_[x].weight;
  }
}

Rect Scaler::PictureArea(const Rect& area) const {
  const int x1 = std::max(area.x1, 0), y1 = std::max(area.y1, 0);
  const int x2 = std::min(area.x2, kScreenWidth - 1), y2 = std::min(area.y2, kScreenHeight - 1);
  if (x1 > x2 || y1 > y2) return Rect{};
  if (!filtering_) {
    const int m = layout_.multiple;
    return Rect{x1 * m, y1 * m, (x2 + 1) * m - 1, (y2 + 1) * m - 1};
  }
  return Rect{column_spans_[static_cast<std::size_t>(x1)].first, row_spans_[static_cast<std::size_t>(y1)].first,
              column_spans_[static_cast<std::size_t>(x2)].last, row_spans_[static_cast<std::size_t>(y2)].last};
}

void Scaler::HorizontalRow(const std::uint8_t* src, const HostColours& table, int x1, int x2,
                           std::uint32_t* out) {
  // The pixel on the left of each column's sample and the one on its right
  // (the same one for an unblended column), then the two mixed four columns
  // at a time with each column's own weight: no branch, and the mixing in
  // vector code.
  const HostColours colours = table;
  const int count = x2 - x1 + 1;
  const std::uint16_t* __restrict first = first_.data() + x1;
  const std::uint16_t* __restrict second = second_.data() + x1;
  std::uint32_t* __restrict left = out;
  std::uint32_t* __restrict right = right_.data();
  for (int i = 0; i < count; ++i) left[i] = colours[src[first[i]]];
  for (int i = 0; i < count; ++i) right[i] = colours[src[second[i]]];
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Lanes = std::uint16_t __attribute__((vector_size(32)));
  const std::uint16_t* weights = weight_lanes_.data() + static_cast<std::ptrdiff_t>(x1) * 4;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    Bytes pa, pb;
    Lanes w;
    std::memcpy(&pa, left + i, sizeof pa);
    std::memcpy(&pb, right + i, sizeof pb);
    std::memcpy(&w, weights + static_cast<std::ptrdiff_t>(i) * 4, sizeof w);
    const Lanes mixed =
        (__builtin_convertvector(pa, Lanes) * (256 - w) + __builtin_convertvector(pb, Lanes) * w + 128) >> 8;
    const Bytes o = __builtin_convertvector(mixed, Bytes);
    std::memcpy(left + i, &o, sizeof o);
  }
  for (; i < count; ++i) left[i] = Mix(left[i], right[i], weights[static_cast<std::ptrdiff_t>(i) * 4]);
}

Rect Scaler::Draw(const Framebuffer& screen, const HostColours& colours, const Rect& area, const HostPixels& dst,
                  int x, int y) {
  if (!filtering_) return ConvertScaled(screen, colours, area, layout_.multiple, x, y, dst);
  if (dst.pixels == nullptr || dst.bytes_per_pixel != 4 || x < 0 || y < 0) return Rect{};
  Rect p = PictureArea(area);
  if (p.Empty()) return Rect{};
  p.x2 = std::min(p.x2, dst.width - x - 1);
  p.y2 = std::min(p.y2, dst.height - y - 1);
  if (p.Empty()) return Rect{};
  const int count = p.x2 - p.x1 + 1;
  const auto row_bytes = static_cast<std::size_t>(count) * 4;
  // The two game rows at hand, drawn across the window's width.
  int upper_row = -1, lower_row = -1;
  const auto game_row = [&](int r) -> const std::uint32_t* {
    if (r == upper_row) return upper_.data();
    if (r == lower_row) return lower_.data();
    // Rows come in order: the older one makes way.
    std::swap(upper_, lower_);
    std::swap(upper_row, lower_row);
    lower_row = r;
    HorizontalRow(screen.data() + static_cast<std::ptrdiff_t>(r) * kScreenWidth, colours, p.x1, p.x2, lower_.data());
    return lower_.data();
  };
  for (int wy = p.y1; wy <= p.y2; ++wy) {
    const Tap t = rows_[static_cast<std::size_t>(wy)];
    auto* out = reinterpret_cast<std::uint32_t*>(dst.pixels + static_cast<std::ptrdiff_t>(y + wy) * dst.pitch +
                                                 static_cast<std::ptrdiff_t>(x + p.x1) * 4);
    if (t.weight == 0) {
      std::memcpy(out, game_row(t.first), row_bytes);
      continue;
    }
    // (Fetching b may swap the two buffers; a still points at its row's
    // pixels, as only the vectors' ownership moves.)
    const std::uint32_t* a = game_row(t.first);
    const std::uint32_t* b = game_row(t.first + 1);
    MixRows(a, b, t.weight, count, out);
  }
  return Rect{x + p.x1, y + p.y1, x + p.x2, y + p.y2};
}

}  // namespace kelpin
