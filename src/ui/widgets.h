// Widget records and their drawing: a small retained set of screen rectangles
// that fill a background, draw frame lines, pictures and text labels hanging
// off them as linked lists, and can be hit by a click.
//
// Records are plain structures built once at start (ui/screen.h) and never
// freed; lists end at a null reference and may share nodes and points arrays.
#pragma once

#include <cstdint>
#include <span>

#include "pc/checked.h"
#include "pc/shorttext.h"

namespace kelpin {

struct TextLabel {
  std::int16_t x = 0, y = 0;         // offset of the text's top-left corner from the base point
  std::int16_t colour = 0;           // text colour 0..15
  std::int16_t background = 0;       // colour of the bar under the text
  std::int16_t background_flag = 0;  // exactly 1: a bar is drawn under the text
  ShortText text;
  TextLabel* next = nullptr;
};

// Points of a polyline: point k is (element 2k, element 2k + 1).
using PolylinePoints = CheckedArray<std::int16_t, 0, 31>;

struct Polyline {
  std::int16_t x = 0, y = 0;  // the node's origin, relative to the base point
  std::int16_t colour = 0;
  std::int16_t reserved1 = 0, reserved2 = 0;  // read by nothing (the screen's nodes hold 4 and 0)
  std::int16_t count = 0;                     // number of points, 0..16
  const PolylinePoints* points = nullptr;
  Polyline* next = nullptr;
};

struct PictureList {
  std::int16_t x = 0, y = 0;           // offset of the picture's corner from the base point
  std::int16_t width = 0, height = 0;  // size of the picture; not read when drawing
  std::span<std::uint8_t> picture;     // a picture block (pc/graphics.h)
  PictureList* next = nullptr;
};

struct TextField {
  std::int16_t x = 0, y = 0;  // offset from the widget's corner
  std::int16_t width = 0;     // in characters; the bar always covers it
  std::int16_t colour = 0, background = 0;
  ShortText text;
};

struct LabelChoice {
  std::int16_t reserved = 0;
  std::int16_t current = 1;  // 1..16
  CheckedArray<TextLabel*, 1, 16> entries{};
};

struct Widget {
  std::int16_t id = 0;  // what HitTest returns for it
  std::int16_t x = 0, y = 0, width = 0, height = 0;
  std::int16_t normal_background = -1, alternate_background = -1;  // negative: no fill
  Polyline* normal_lines = nullptr;
  Polyline* alternate_lines = nullptr;
  PictureList* normal_pictures = nullptr;
  PictureList* alternate_pictures = nullptr;
  TextLabel* normal_labels = nullptr;
  TextLabel* alternate_labels = nullptr;
  std::int16_t kind = 0;  // 0 plain, 1 with a text field, 2 with a label choice; others draw as 0
  bool alternate = false;
  bool visible = true;
  TextField* text_field = nullptr;
  LabelChoice* choice = nullptr;
  Widget* next = nullptr;
};

// The one rectangle fill of the program: solid, both corners included. A
// negative colour is run-time error 201.
void FillBar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t colour);
void DrawPolylines(std::int16_t bx, std::int16_t by, const Polyline* node);
void DrawPictureList(std::int16_t bx, std::int16_t by, const PictureList* node);
void DrawLabels(std::int16_t bx, std::int16_t by, const TextLabel* node);
void DrawWidget(Widget& w);
// The id of the first visible widget in list order whose rectangle holds the
// point, or -1.
std::int16_t HitTest(const Widget* first, std::int16_t px, std::int16_t py);

}  // namespace kelpin
