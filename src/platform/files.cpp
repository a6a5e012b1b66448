/*
 * Reads a binary file through one descriptor that the object owns, handing host errors to RunError
 * as DOS error numbers.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runerror.h"

namespace kelpin {

BinaryFile::BinaryFile(const char* name) {
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RunError(DosErrorFromErrno(errno, kFileNotFound));
  struct stat st{};
  // The host opens a directory read-only without complaint, so it has to be told apart here.
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    // DOS cannot open a directory as a file: access denied.
    ::close(fd_);
    fd_ = -1;
    RunError(kAccessDenied);
  }
}

BinaryFile::~BinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because one read may return less than asked; a count below the buffer's size means the
// file ended.
std::size_t BinaryFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RunError(kDiskReadError);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void BinaryFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before closing, so a second Close or the destructor leaves the descriptor alone.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) RunError(kDiskReadError);
}

}  // namespace kelpin
