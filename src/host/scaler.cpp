#include "host/scaler.h"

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

using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Lanes = std::uint16_t __attribute__((vector_size(32)));
using Pixels = std::uint32_t __attribute__((vector_size(16)));

// Four pixels mixed with four others, weight/256 of the second, in 16-bit
// lanes: a * (256 - w) + b * w + 128 = a * 256 + 128 + (b - a) * w, which
// lies between 0 and 65408, so the right side may be worked out modulo
// 65536 (wrapping unsigned lanes) and comes out the same.
inline Bytes MixLanes(const Bytes& a, const Bytes& b, const Lanes& w) {
  const Lanes wa = __builtin_convertvector(a, Lanes);
  const Lanes wb = __builtin_convertvector(b, Lanes);
  return __builtin_convertvector(((wa << 8) + 128 + (wb - wa) * w) >> 8, Bytes);
}

// Two window rows mixed into a third, weight/256 of the second: four pixels
// at a time as sixteen 16-bit lanes (a * keep + b * weight + 128 stays below
// 65536), which every compiler we build with turns into vector code.
void MixRows(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b, std::uint32_t weight, int count,
             std::uint32_t* __restrict out) {
  const Lanes w = Lanes{} + static_cast<std::uint16_t>(weight);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    Bytes pa, pb;
    std::memcpy(&pa, a + i, sizeof pa);
    std::memcpy(&pb, b + i, sizeof pb);
    const Bytes o = MixLanes(pa, pb, w);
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
  // The step down shrinks, so consecutive columns sample the enlarged
  // picture more than one enlarged pixel apart: no two columns straddle the
  // same edge, and an edge's weight is that of the one column on it.
  column_parts_.resize(width);
  edge_lanes_.assign(static_cast<std::size_t>(kEdgeSlots) * 4, 0);
  for (std::size_t x = 0; x < width; ++x) {
    const Tap& t = columns_[x];
    column_parts_[x] = static_cast<std::uint16_t>(t.weight == 0 ? t.first : kEdges + t.first);
    if (t.weight != 0)
      for (std::size_t k = 0; k < 4; ++k) edge_lanes_[static_cast<std::size_t>(t.first) * 4 + k] = t.weight;
  }
  row_parts_.assign(static_cast<std::size_t>(kEdges + kEdgeSlots), 0);
  for (auto& spare : spare_) spare.assign(width, 0);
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

void Scaler::HorizontalRow(const std::uint8_t* src, const HostColours& colours, int x1, int x2, std::uint32_t* out) {
  // The game pixels these columns show, each looked up once, and every edge
  // between two of them mixed by its weight (an edge no column straddles
  // gets a weight of 0 and is not used); then each column's pixel is picked
  // from the two.
  const int g1 = columns_[static_cast<std::size_t>(x1)].first;
  const int g2 = columns_[static_cast<std::size_t>(x2)].second;
  std::uint32_t* parts = row_parts_.data();
  std::uint32_t* edges = parts + kEdges;
  const std::uint16_t* weights = edge_lanes_.data();
  // Four colours and the four edges on their right at a time, in vector
  // code, the colours mixed from registers rather than read back.
  int k = g1;
  for (; k + 4 <= g2; k += 4) {
    const Pixels here = {colours[src[k]], colours[src[k + 1]], colours[src[k + 2]], colours[src[k + 3]]};
    const Pixels next = __builtin_shufflevector(here, Pixels{colours[src[k + 4]]}, 1, 2, 3, 4);
    Bytes pa, pb;
    Lanes w;
    std::memcpy(&pa, &here, sizeof pa);
    std::memcpy(&pb, &next, sizeof pb);
    std::memcpy(&w, weights + static_cast<std::ptrdiff_t>(k) * 4, sizeof w);
    const Bytes o = MixLanes(pa, pb, w);
    std::memcpy(parts + k, &here, sizeof here);
    std::memcpy(edges + k, &o, sizeof o);
  }
  for (; k < g2; ++k) {
    parts[k] = colours[src[k]];
    edges[k] = Mix(parts[k], colours[src[k + 1]], weights[static_cast<std::ptrdiff_t>(k) * 4]);
  }
  parts[g2] = colours[src[g2]];
  const std::uint16_t* pick = column_parts_.data();
  const int count = x2 - x1 + 1;
  pick += x1;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const Pixels v = {parts[pick[i]], parts[pick[i + 1]], parts[pick[i + 2]], parts[pick[i + 3]]};
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i < count; ++i) out[i] = parts[pick[i]];
}

Rect Scaler::Draw(const Framebuffer& screen, const HostColours& colours, const Rect& area, const HostPixels& dst, int x,
                  int y) {
  if (!filtering_) return ConvertScaled(screen, colours, area, layout_.multiple, x, y, dst);
  if (dst.pixels == nullptr || dst.bytes_per_pixel != 4 || x < 0 || y < 0) return Rect{};
  Rect p = PictureArea(area);
  if (p.Empty()) return Rect{};
  p.x2 = std::min(p.x2, dst.width - x - 1);
  p.y2 = std::min(p.y2, dst.height - y - 1);
  if (p.Empty()) return Rect{};
  const int count = p.x2 - p.x1 + 1;
  const auto row_bytes = static_cast<std::size_t>(count) * 4;
  const auto window_row = [&](int wy) {
    return reinterpret_cast<std::uint32_t*>(dst.pixels + static_cast<std::ptrdiff_t>(y + wy) * dst.pitch +
                                            static_cast<std::ptrdiff_t>(x + p.x1) * 4);
  };
  // The two game rows at hand, drawn across the window, and where: a game
  // row is drawn straight into its first own window row still to come (its
  // further own rows are copies of that one, as in the crisp picture), or,
  // where only mixed rows of it are in this part, into a spare row.
  int held_row[2] = {-1, -1};
  const std::uint32_t* held[2] = {nullptr, nullptr};
  const auto game_row = [&](int r, int wy) -> const std::uint32_t* {
    if (r == held_row[0]) return held[0];
    if (r == held_row[1]) return held[1];
    // Rows come in order: the older one makes way.
    const int gone = held_row[0] < held_row[1] ? 0 : 1;
    std::uint32_t* into = nullptr;
    for (int k = wy; k <= p.y2 && rows_[static_cast<std::size_t>(k)].first <= r; ++k) {
      const Tap& t = rows_[static_cast<std::size_t>(k)];
      if (t.weight == 0 && t.first == r) {
        into = window_row(k);
        break;
      }
    }
    if (into == nullptr) into = spare_[0].data() == held[1 - gone] ? spare_[1].data() : spare_[0].data();
    HorizontalRow(screen.data() + static_cast<std::ptrdiff_t>(r) * kScreenWidth, colours, p.x1, p.x2, into);
    held_row[gone] = r;
    held[gone] = into;
    return into;
  };
  for (int wy = p.y1; wy <= p.y2; ++wy) {
    const Tap t = rows_[static_cast<std::size_t>(wy)];
    std::uint32_t* out = window_row(wy);
    if (t.weight == 0) {
      const std::uint32_t* row = game_row(t.first, wy);
      if (row != out) std::memcpy(out, row, row_bytes);
      continue;
    }
    const std::uint32_t* a = game_row(t.first, wy);
    const std::uint32_t* b = game_row(t.first + 1, wy);
    MixRows(a, b, t.weight, count, out);
  }
  return Rect{x + p.x1, y + p.y1, x + p.x2, y + p.y2};
}

}  // namespace kelpin
