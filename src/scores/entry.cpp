#include "scores/entry.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/console.h"
#include "pc/graphics.h"
#include "pc/round_notes.h"
#include "scores/table.h"
#include "ui/screen.h"
#include "ui/widgets.h"

namespace kelpin {

namespace {

// The table area below the board, inside the Top Ten panel.
constexpr std::int16_t kAreaLeft = 32, kAreaTop = 328, kAreaRight = 575, kAreaBottom = 407;
constexpr std::int16_t kRowStep = 12;
constexpr int kPlacesPerColumn = 5;
constexpr std::int16_t kColumnStep = 280;  // the right column is the left one moved over
constexpr std::int16_t kPlaceX = 48, kScoreX = 200, kNameX = 80;
constexpr int kScoreWidth = 8;

constexpr std::int16_t kAreaColour = 8;
constexpr std::int16_t kTypedColour = 15;
constexpr std::int16_t kEditedCellColour = 12;

constexpr int kNameLimit = 17;
constexpr std::uint16_t kPollMillis = 50;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kFirstPrintable = 32;
constexpr std::int16_t kCell = 8;

// Row r (1..5) of the place's column, and how far right that column stands.
constexpr std::int16_t RowY(int place) {
  const int r = place <= kPlacesPerColumn ? place : place - kPlacesPerColumn;
  return static_cast<std::int16_t>(kAreaTop + kRowStep * r);
}
constexpr std::int16_t ColumnShift(int place) { return place <= kPlacesPerColumn ? 0 : kColumnStep; }

}  // namespace

// Called once at start after LoadScores, and by EnterHighScore whenever the
// table changed or the editor's marks must go. Leaves the colour at 14.
void DrawScores() {
  FillBar(kAreaLeft, kAreaTop, kAreaRight, kAreaBottom, kAreaColour);
  for (int place = kFirstPlace; place <= kLastPlace; ++place) {
    const ScoreEntry& entry = ScoreTable[place];
    // " 1. The Big Cheese": the number right-aligned in two, then the name,
    // cut only where the whole text passes 255 bytes.
    ShortText place_text = RightAligned(place, 2);
    place_text.Append(". ");
    place_text.Append(entry.name.view());
    const ShortText score_line = RightAligned(entry.score, kScoreWidth);

    // Both texts of a place stand out together: a long name that runs into
    // the score keeps its face where they overlap.
    const std::int16_t shift = ColumnShift(place);
    DrawRaisedTexts(RowY(place), 1, kFaceColour,
                    {{static_cast<std::int16_t>(kPlaceX + shift), place_text.view()},
                     {static_cast<std::int16_t>(kScoreX + shift), score_line.view()}});
  }
}

// Called by the main loop after the end-of-round shower with the round's
// score (at most the sentinel's 9999999). The pointer is already hidden, and
// nothing else is polled until the entry ends.
int EnterHighScore(std::int32_t score) {
  // Find the place from the bottom up; an equal score stays above. The
  // search stops at the sentinel even for a score above it.
  const int place = PlaceFor(ScoreTable, score);
  if (place > kLastPlace) {
    DrawScores();
    return 0;
  }

  // Make room: the former place 10 drops to index 11, out of the Top Ten.
  MakeRoom(ScoreTable, place);
  ScoreTable[place].score = score;
  ScoreTable[place].name.Clear();
  DrawScores();
  // The host learns that the keys are the entry's now (a pad types there).
  NoteNameEntry(score, place);

  // The name editor writes where the name will stand. Each typed character
  // takes the cursor's cell on a colour-12 cell and the cursor moves on; the
  // cells it touched stay marked until the table is drawn again.
  const auto x = static_cast<std::int16_t>(kNameX + ColumnShift(place));
  const std::int16_t y = RowY(place);
  auto cell_x = [x](int n) { return static_cast<std::int16_t>(x + kCell * n); };
  SetColor(kTypedColour);
  int n = 0;
  ShortText name;
  std::uint8_t last_key = 0;
  OutTextXY(x, y, "_");
  do {
    Delay(kPollMillis);
    if (!KeyPressed()) continue;  // an idle poll leaves the last key as it was
    last_key = ReadKey();
    if (last_key >= kFirstPrintable) {
      name.Append(last_key);
      FillBar(cell_x(n), static_cast<std::int16_t>(y - 2), static_cast<std::int16_t>(cell_x(n) + kCell - 1),
              static_cast<std::int16_t>(y + 8), kEditedCellColour);
      SetColor(kTypedColour);
      const char typed[2] = {static_cast<char>(last_key), '_'};
      OutTextXY(cell_x(n), y, std::string_view(typed, 2));
      ++n;
    } else if (last_key == kBackspace && n > 0) {
      // The last character's cell and the cursor's cell are cleared.
      FillBar(cell_x(n - 1), static_cast<std::int16_t>(y - 2), static_cast<std::int16_t>(cell_x(n) + kCell - 1),
              static_cast<std::int16_t>(y + 8), kEditedCellColour);
      SetColor(kTypedColour);
      --n;
      OutTextXY(cell_x(n), y, "_");
      name.DropLast();
      if (!name.empty()) OutTextXY(x, y, name);
    }
    // Control codes (Enter, Escape, Tab, Ctrl+letter, an Alt key's scan code
    // below 32) end the entry; a leading 0 or a backspace does not. The
    // window's close arrives as Escape, so a name being typed is kept.
  } while (last_key == 0 || last_key == kBackspace || (last_key >= kFirstPrintable && n < kNameLimit));

  ScoreTable[place].name = name;
  DrawScores();
  // Another copy of the game may have saved since this one read the file:
  // the entry then went into the table as it stands, which is shown, below
  // every equal score there (or out of it).
  NoteEntrySaving(place, ScoreTable[place].name.view());
  const bool moved = SaveNewEntry(place);
  NoteEntrySaving(0, {});
  if (!moved) return place;
  DrawScores();
  int now = 0;
  for (int i = kFirstPlace; i <= kLastPlace; ++i)
    if (ScoreTable[i].score == score && ScoreTable[i].name == name) now = i;
  return now;
}

}  // namespace kelpin
