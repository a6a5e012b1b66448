#include "ui/widgets.h"

#include "pc/graphics.h"
#include "pc/runerror.h"

namespace kelpin {

namespace {

// Every pixel of the pattern set: the only fill the program ever uses.
constexpr std::uint8_t kSolidPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Colours reach the library as unsigned words, as the original's range
// checking converted them: a negative one ends the program.
std::uint16_t CheckedColour(std::int16_t colour) {
  if (colour < 0) RunError(kRangeCheckError);
  return static_cast<std::uint16_t>(colour);
}

// Coordinates are 16-bit words; sums of a base point and an offset wrap as
// the original's unchecked integer arithmetic did.
std::int16_t Word(int v) { return static_cast<std::int16_t>(v); }

}  // namespace

void FillBar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t colour) {
  SetFillPattern(kSolidPattern, CheckedColour(colour));
  Bar(x1, y1, x2, y2);
}

void DrawPolylines(std::int16_t bx, std::int16_t by, const Polyline* node) {
  for (; node != nullptr; node = node->next) {
    const int ox = bx + node->x, oy = by + node->y;
    SetColor(CheckedColour(node->colour));
    // A count above 16 would run past the 32 elements of the points array.
    if (node->count > 16) RunError(kRangeCheckError);
    // A node without a points array has nothing to draw; the colour stays set.
    if (node->points == nullptr) continue;
    const PolylinePoints& p = *node->points;
    std::int16_t cx = Word(ox + p[0]), cy = Word(oy + p[1]);
    for (int k = 1; k < node->count; ++k) {
      const std::int16_t nx = Word(ox + p[2 * k]), ny = Word(oy + p[2 * k + 1]);
      Line(cx, cy, nx, ny);
      cx = nx;
      cy = ny;
    }
  }
}

void DrawPictureList(std::int16_t bx, std::int16_t by, const PictureList* node) {
  for (; node != nullptr; node = node->next) PutImage(Word(bx + node->x), Word(by + node->y), node->picture, 0);
}

void DrawLabels(std::int16_t bx, std::int16_t by, const TextLabel* node) {
  for (; node != nullptr; node = node->next) {
    const int px = bx + node->x, py = by + node->y;
    if (node->background_flag == 1)
      FillBar(Word(px), Word(py), Word(px + 8 * node->text.size() - 1), Word(py + 7), node->background);
    SetColor(CheckedColour(node->colour));
    OutTextXY(Word(px), Word(py), node->text);
  }
}

void DrawWidget(Widget& w) {
  if (!w.visible) return;
  if (w.kind == 2 && w.choice != nullptr) {
    // Written on every draw: changing the current entry and drawing again
    // shows the other label list, in either state.
    TextLabel* const chosen = w.choice->entries[w.choice->current];
    w.normal_labels = chosen;
    w.alternate_labels = chosen;
  }
  const std::int16_t background = w.alternate ? w.alternate_background : w.normal_background;
  const PictureList* const pictures = w.alternate ? w.alternate_pictures : w.normal_pictures;
  const Polyline* const lines = w.alternate ? w.alternate_lines : w.normal_lines;
  const TextLabel* const labels = w.alternate ? w.alternate_labels : w.normal_labels;

  // From the bottom up: background, pictures, lines, labels, text field.
  if (background >= 0) FillBar(w.x, w.y, Word(w.x + w.width - 1), Word(w.y + w.height - 1), background);
  if (pictures != nullptr) DrawPictureList(w.x, w.y, pictures);
  if (lines != nullptr) DrawPolylines(w.x, w.y, lines);
  if (labels != nullptr) DrawLabels(w.x, w.y, labels);
  if (w.kind == 1 && w.text_field != nullptr) {
    const TextField& f = *w.text_field;
    const int fx = w.x + f.x, fy = w.y + f.y;
    // The bar follows the field's width, not its text, so a shortened text
    // leaves no trace of the longer one.
    FillBar(Word(fx), Word(fy), Word(fx + 8 * f.width - 1), Word(fy + 7), f.background);
    SetColor(CheckedColour(f.colour));
    OutTextXY(Word(fx), Word(fy), f.text);
  }
}

std::int16_t HitTest(const Widget* first, std::int16_t px, std::int16_t py) {
  for (const Widget* w = first; w != nullptr; w = w->next) {
    // Half-open, the area the background fill covers; frames drawn around a
    // widget do not count.
    if (w->visible && w->x <= px && px < w->x + w->width && w->y <= py && py < w->y + w->height) return w->id;
  }
  return -1;
}

}  // namespace kelpin
