#include "shell/program.h"

#include <cstdio>
#include <string>

#include "game/round.h"
#include "game/status.h"
#include "pc/console.h"
#include "pc/device.h"
#include "pc/graphics.h"
#include "pc/mouse.h"
#include "pc/power.h"
#include "pc/round_notes.h"
#include "pc/runerror.h"
#include "scores/entry.h"
#include "scores/table.h"
#include "shell/input_dispatch.h"
#include "ui/pictures.h"
#include "ui/screen.h"

namespace kelpin {

namespace {

// The last key the main loop took; kept between passes.
std::uint8_t LastKey = 0;

constexpr int kLinkedDrivers = 5;  // items 1..5 are drivers, 6..9 fonts

}  // namespace

void RegisterLinkedDrivers() {
  for (int i = 0; i < kLinkedItemCount; ++i) {
    const LinkedItem item = LinkedItemAt(i);
    const int result = i < kLinkedDrivers ? RegisterBGIdriver(item) : RegisterBGIfont(item);
    if (result < 0) FatalGraphError(ShortText(item.name));
  }
}

void FatalGraphError(const ShortText& name) {
  const ShortText message = GraphErrorMsg(GraphResult());
  std::string line(name.view());
  line += ": ";
  line += message.view();
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  EndProgram(1);
}

void StartGraphics(bool& ready) {
  RegisterLinkedDrivers();
  std::int16_t driver = kDetect;
  std::int16_t mode = 0;
  InitGraph(driver, mode, "");
  ready = GraphResult() == kGrOk && driver == kVgaDriver;
}

void StartMouse() {
  StartPointerEvents();
  ShowPointer();
}

void MainLoop() {
  while (!QuitRequested) {
    do {
      HandleInput();
      if (GameOver) {
        NoteLastChip(Score, ChipsLeft);
        GameOverShower();
        const int place = EnterHighScore(Score);
        // The host learns how the round came out (a recording keeps it).
        NoteRoundOver(Score, ChipsLeft, place, place > 0 ? ScoreTable[place].name.view() : std::string_view());
      }
    } while (!QuitRequested && !KeyPressed());
    if (KeyPressed()) {
      LastKey = ReadKey();
      // An extended key is taken whole, so that its second code (PgDn's 81 is
      // "Q") never reaches the next wait as a command of its own.
      if (LastKey == 0) ReadKey();
    }
    QuitRequested = QuitRequested || LastKey == kEscapeKey;
  }
}

namespace {

int MainProgram() {
  LastKey = 0;
  ResetRound();
  StartGraphics(GraphicsReady);
  if (!GraphicsReady) {
    // Reported as the failure it is: one line on standard error, exit code 1.
    std::string line = "kelpin: cannot start the 640x480 16-colour display: ";
    const std::string_view why = GraphStartProblem();
    line += why.empty() ? "no VGA display found" : why;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  LoadPictures();
  BuildScreen();
  DrawScreen();
  StartMouse();
  QuitRequested = false;
  ShuffleDeck();
  DealRound();
  AwaitFolder();
  LoadScores();
  DrawScores();
  MainLoop();
  TextMode(3);
  return 0;
}

}  // namespace

int RunProgram(Device& device) {
  StartPlatform(device);
  int code = 0;
#if defined(__cpp_exceptions)
  try {
    code = MainProgram();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
#else
  code = MainProgram();  // an earlier end comes through the program end
#endif
  return FinishProgram(code);
}

int FinishProgram(int code) {
  NoteProgramEnd(Score, ChipsLeft, code);
  StopPlatform();
  return code;
}

}  // namespace kelpin
