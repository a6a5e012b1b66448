// Whole files written by the tools (the chip-sheet generator and
// kelpin-sheetpng) and by the game's host (recorded rounds), never left
// half-written at their name.
#pragma once

#include <signal.h>

#include <cstdint>
#include <span>

namespace kelpin {

// Puts `bytes` at `path` the safe way: a temporary file beside it
// ("<path>.<pid>-<n>.tmp", created with O_EXCL), every byte written, fsync,
// close, then renamed over `path`, and the folder synced. A symbolic link at
// `path` to a regular file is followed, so the link stays and its target is
// replaced; an old file keeps its permission bits (and its owner and group
// where the process may set them). A device or a FIFO at `path` (/dev/stdout,
// /dev/full) cannot be renamed over and is written straight through.
//
// Returns 0, or the errno of the step that failed (EIO for a write that the
// disk took only in part and then took nothing more); on a failure the
// temporary file is gone and the old file is as it was.
int WriteWholeFile(const char* path, std::span<const std::uint8_t> bytes);

// While one lives, a write past the file-size limit (ulimit -f) fails with
// EFBIG instead of ending the process with SIGXFSZ: a file of the game's own
// that cannot be written (a recorded round, the window's settings) is
// dropped, never the game.
class FileSizeLimitHeld {
 public:
  FileSizeLimitHeld();
  ~FileSizeLimitHeld();
  FileSizeLimitHeld(const FileSizeLimitHeld&) = delete;
  FileSizeLimitHeld& operator=(const FileSizeLimitHeld&) = delete;

 private:
  struct sigaction before_ {};
  bool held_ = false;
};

}  // namespace kelpin
