// How both sheet tools put a chip sheet on disk: the screen's top-left sheet
// as a picture file, written whole or not at all.
#pragma once

#include <cstdio>
#include <cstring>

#include "host/outfile.h"
#include "ui/pictures.h"

namespace kelpin {

// Returns 0, or 1 after saying on standard error
// "<program>: cannot write <file>: <reason>".
inline int WriteSheetFromScreen(const char* file_name, const char* program) {
  const int err = WriteWholeFile(file_name, SheetFromScreen());
  if (err != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, file_name, std::strerror(err));
    return 1;
  }
  return 0;
}

}  // namespace kelpin
