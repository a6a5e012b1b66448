/*
 * Gives a fuzz run its own directory and turns each input into a file there. EnterScratchDirectory
 * must come first, since WriteInput opens its name relative to the current directory. The
 * directory's path is kept for an exit handler that deletes it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelpin::fuzz {

namespace {

char g_scratch[256] = {};

// At the end of a run: the input files, then the directory, so that runs do
// not pile up directories in memory.
void RemoveScratchDirectory() {
  if (g_scratch[0] == '\0' || ::chdir("/") != 0) return;
  // rmdir removes only an empty directory, so a file under a name not listed here would keep it in
  // place.
  for (const char* name : {"Kelpin.ima", "Kelpin.hsc"}) {
    char path[300];
    std::snprintf(path, sizeof path, "%s/%s", g_scratch, name);
    ::unlink(path);
  }
  ::rmdir(g_scratch);
}

}  // namespace

void EnterScratchDirectory() {
  struct stat st {};
  const char* base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : nullptr;
  if (base == nullptr) base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  // mkdtemp overwrites the six X's in place, so dir then holds the real path.
  std::string dir = std::string(base) + "/kelpin-fuzz-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) {
    std::perror("kelpin fuzz: scratch directory");
    std::abort();
  }
  std::snprintf(g_scratch, sizeof g_scratch, "%s", dir.c_str());
  std::atexit(RemoveScratchDirectory);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    std::perror("kelpin fuzz: /dev/null");
    std::abort();
  }
  ::close(null);
}

void WriteInput(const char* name, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot write the input file");
  std::size_t done = 0;
  // write may take fewer bytes than asked, so go on from done; an input of size 0 leaves an empty
  // file.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot write the input file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Fail(const char* what) {
  std::fprintf(stderr, "kelpin fuzz: %s\n", what);
  // abort skips atexit handlers, so the scratch directory and the failing input's file remain.
  std::abort();
}

}  // namespace kelpin::fuzz
