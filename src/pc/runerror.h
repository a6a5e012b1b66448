// The run-time's fatal error line and the program's ways out.
//
// A fatal error prints "Runtime error NNN at SSSS:OOOO." on standard output and
// ends the program with NNN as exit code. It is thrown as ProgramExit so that
// main can run the platform's exit steps and tests can assert the code; a
// build without exceptions (the page) ends through the program end it sets.
#pragma once

#include <cstdint>
#include <string>

namespace kelpin {

// DOS and run-time error numbers the program can end with.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kRangeCheckError = 201;
inline constexpr int kHeapOverflow = 203;
inline constexpr int kBreakExitCode = 255;

// Thrown to end the program with an exit code; caught only by the main program.
struct ProgramExit {
  int code;
};

// Ends the program with an exit code from wherever it is. With exceptions it
// throws ProgramExit; without them it calls the end given to SetProgramEnd,
// which runs the main program's exit steps and never returns (the program's
// stack is left as it stands, as a DOS program's is at its exit).
[[noreturn]] void EndProgram(int code);
using ProgramEnd = void (*)(int code);
void SetProgramEnd(ProgramEnd end);

// The error line for a code and a code location, without the line end.
std::string RunErrorLine(int code, std::uint16_t segment, std::uint16_t offset);

// Prints the error line and ends the program with the code. The location names
// the source file (a hash of its name) and the line.
[[noreturn]] void RunError(int code, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The DOS error number that stands for a host errno value.
int DosErrorFromErrno(int err, int fallback);

}  // namespace kelpin
