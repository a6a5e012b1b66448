// The child of the kill-during-save tests: saves one generation of the
// high-score table after another in the current directory, until it is
// killed, and reports on standard output, in records of a letter and a
// 32-bit generation, when it starts a save ('S') and when the save returned
// ('D').
//
//   kelpin_save_loop FIRST            saves FIRST, FIRST + 1, ... for ever
//   kelpin_save_loop FIRST STEP       saves FIRST once and kills itself with
//                                     SIGKILL at that step of the save
//
// STEP is one of create, write, fsync, close, rename, renamed, syncdir: the
// process dies just before that host call (write: after half the bytes went
// out; renamed: just after the rename; syncdir: before the folder's fsync).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/textfile.h"
#include "robust/generations.h"
#include "scores/table.h"

namespace {

const char* g_step = "";

[[noreturn]] void Die() {
  ::raise(SIGKILL);
  std::abort();
}

bool At(const char* step) { return std::strcmp(g_step, step) == 0; }

int StopOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && At("create")) Die();
  if ((flags & O_DIRECTORY) && At("syncdir")) Die();
  return ::open(path, flags, mode);
}
ssize_t StopWrite(int fd, const void* data, std::size_t size) {
  if (At("write")) {
    (void)::write(fd, data, size / 2);
    Die();
  }
  return ::write(fd, data, size);
}
int StopFsync(int fd) {
  if (At("fsync")) Die();
  return ::fsync(fd);
}
int StopClose(int fd) {
  if (At("close")) Die();
  return ::close(fd);
}
int StopRename(const char* from, const char* to) {
  if (At("rename")) Die();
  const int result = ::rename(from, to);
  if (At("renamed")) Die();
  return result;
}

void Report(char what, std::uint32_t g) {
  unsigned char record[5] = {static_cast<unsigned char>(what), static_cast<unsigned char>(g),
                             static_cast<unsigned char>(g >> 8), static_cast<unsigned char>(g >> 16),
                             static_cast<unsigned char>(g >> 24)};
  if (::write(STDOUT_FILENO, record, sizeof record) != static_cast<ssize_t>(sizeof record)) std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::uint32_t g = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  kelpin::LoadScores();
  if (argc > 2) {
    g_step = argv[2];
    kelpin::SetFileCalls({StopOpen, StopWrite, StopFsync, StopClose, StopRename, ::unlink});
  }
  for (;; ++g) {
    kelpin::robust::SetGeneration(g);
    Report('S', g);
    kelpin::SaveScores();
    Report('D', g);
    if (argc > 2) return 4;  // the step was never reached
  }
}
