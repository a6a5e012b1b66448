// The signals a desktop sends a program it wants gone: SIGTERM (a logout, a
// shutdown, `kill`) and SIGHUP (the terminal or session went away).
//
// Both are taken as the window's close request: the keyboard then delivers
// Escape for ever, so a name being typed is kept and saved, and the program
// ends with exit code 0. A handler only sets a flag; the desktop device polls it
// while it pumps events and waits, which the program does at least every
// 50 ms.
//
// A signal that arrives ignored (a program started in the background of a
// non-interactive shell, or under nohup) stays ignored: only signals found at
// their default action get a handler. SIGINT is not among them (it is the
// run-time's Ctrl+Break, see platform.cpp), nor is SIGQUIT, whose default is
// kept: the terminal's quit key asks for an immediate end with a core dump,
// and no desktop sends it to close a program.
#pragma once

namespace kelpin {

// Installs the handlers. Called when the desktop device is made; calling it
// again changes nothing.
void InstallHostSignals();
// Puts back the dispositions found by InstallHostSignals and forgets any
// pending request.
void RestoreHostSignals();
// Whether one of the signals came since the last call; takes it.
bool TakeHostStopRequest();

}  // namespace kelpin
