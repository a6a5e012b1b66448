/*
 * Turns a fatal error into a printed line and an exit code, and host errno values into DOS error
 * numbers. RunError builds the line from the code and source location, prints it and goes on to
 * EndProgram, which throws or, without exceptions, calls the registered end and exits the process.
 */
#include "pc/runerror.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kelpin {

namespace {

// A stable 16-bit number for a source file: FNV-1a of its base name.
std::uint16_t FileNumber(std::string_view path) {
  // The folders are dropped so that the number does not depend on where the source tree was built.
  const auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t h = 2166136261u;
  for (const char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // Folds the high half into the low one, so all 32 bits affect the result.
  return static_cast<std::uint16_t>(h ^ (h >> 16));
}

}  // namespace

std::string RunErrorLine(int code, std::uint16_t segment, std::uint16_t offset) {
  // Formatted by hand: the page's program carries no printf.
  const int number = code & 0xFF;
  std::string line = "Runtime error ";
  // Three digits with leading zeros: 5 prints as 005.
  line += static_cast<char>('0' + number / 100);
  line += static_cast<char>('0' + number / 10 % 10);
  line += static_cast<char>('0' + number % 10);
  line += " at ";
  const auto hex = [&line](std::uint16_t word) {
    for (int shift = 12; shift >= 0; shift -= 4) line += "0123456789ABCDEF"[(word >> shift) & 0xF];
  };
  hex(segment);
  line += ':';
  hex(offset);
  line += '.';
  return line;
}

void RunError(int code, const char* file, int line_number) {
  const std::string line = RunErrorLine(code, FileNumber(file), static_cast<std::uint16_t>(line_number));
  std::fputs(line.c_str(), stdout);
  std::fputs("\n", stdout);
  // Needed because _Exit need not flush stdout, which would lose the line.
  std::fflush(stdout);
  EndProgram(code);
}

namespace {
ProgramEnd g_program_end = nullptr;
}

void SetProgramEnd(ProgramEnd end) { g_program_end = end; }

void EndProgram(int code) {
#if defined(__cpp_exceptions)
  throw ProgramExit{code};
#else
  if (g_program_end != nullptr) g_program_end(code);
  // Reached when no end is set or it returns, which keeps the noreturn promise.
  std::_Exit(code);
#endif
}

int DosErrorFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case ENOMEM:
      return kHeapOverflow;
    default:
      // The caller chooses the meaning: EIO becomes 101 with kDiskWriteError as fallback, but 5
      // with kAccessDenied.
      return fallback;
  }
}

}  // namespace kelpin
