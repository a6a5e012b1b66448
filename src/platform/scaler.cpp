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
  upper_.assign(static_cast<std::size_t>(layout_.width), 0);
  lower_.assign(static_cast<std::size_t>(layout_.width), 0);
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
                           std::uint32_t* out) const {
  const HostColours colours = table;
  const Tap* taps = columns_.data();
  for (int x = x1; x <= x2; ++x) {
    const Tap t = taps[x];
    const std::uint32_t c = colours[src[t.first]];
    *out++ = t.weight == 0 ? c : Mix(c, colours[src[t.first + 1]], t.weight);
  }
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
    const std::uint32_t* a = game_row(t.first);
    const std::uint32_t* b = game_row(t.first + 1);
    // game_row may have swapped the buffers while fetching b; a still
    // points at the right data because only pointers were exchanged.
    for (int i = 0; i < count; ++i) out[i] = Mix(a[i], b[i], t.weight);
  }
  return Rect{x + p.x1, y + p.y1, x + p.x2, y + p.y2};
}

}  // namespace kelpin
