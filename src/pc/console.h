// The console, the keyboard and the timing services built on them.
//
// The keyboard buffer holds up to 15 keys as the BIOS kept them: a character
// code and a scan code. ReadKey gives an extended key (character 0) as 0 and,
// on the next read, its scan code.
//
// Closing the window ends the program like Quit: from then on the keyboard
// delivers, after any keys still buffered, an endless run of Escape. The main
// loop quits on it, the input wait turns it into Quit, and the name entry ends
// on it as on Enter, so a name being typed is kept and saved.
#pragma once

#include <cstdint>

namespace kelpin {

inline constexpr int kKeyBufferSize = 15;
// The character code of Escape, which the close request delivers too.
inline constexpr std::uint8_t kEscapeKey = 27;

bool KeyPressed();
std::uint8_t ReadKey();
// Whether the buffer holds its 15 keys, so that the next key is dropped.
bool KeyBufferFull();
// Waits n milliseconds (a sleep, not the original's busy loop).
void Delay(std::uint16_t milliseconds);
// Leaves graphics for the 80 x 25 colour text screen.
void TextMode(std::int16_t mode);

// Whether the window's close was requested (see above).
bool CloseRequested();
void ResetConsole();

}  // namespace kelpin
