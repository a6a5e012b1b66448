#include "pc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/machine.h"
#include "pc/runerror.h"

namespace kelpin {

BinaryFile::BinaryFile(const char* name) {
  if (MachineStarted()) {
    if (const std::optional<FileImage> image = CurrentDevice().ReadFile(name)) {
      if (!image->exists) RunError(kFileNotFound);
      image_ = image->bytes;
      from_image_ = true;
      return;
    }
  }
  // Non-blocking, so that a FIFO under the name cannot hold the program in
  // open() (it waits there for a writer that never comes); it is refused
  // right after, with every other file that is not a regular one.
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) RunError(DosErrorFromErrno(errno, kFileNotFound));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // DOS opens nothing but files: a directory, a device or a FIFO is
    // access denied.
    ::close(fd_);
    fd_ = -1;
    RunError(kAccessDenied);
  }
  // Reads of a regular file wait as usual.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags != -1) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

BinaryFile::~BinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t BinaryFile::Read(std::span<std::uint8_t> buffer) {
  if (from_image_) {
    const std::size_t n = std::min(buffer.size(), image_.size());
    std::copy_n(image_.begin(), n, buffer.begin());
    image_ = image_.subspan(n);
    return n;
  }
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
  from_image_ = false;
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) RunError(kDiskReadError);
}

}  // namespace kelpin
