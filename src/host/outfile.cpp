#include "host/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelpin {

namespace {

// Every byte through `fd`, a partial write continued; 0 or an errno.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A device or a FIFO: written straight through, and closed with its
// outcome checked; nothing to sync or rename.
int WriteThrough(const char* path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  const int err = WriteAll(fd, bytes);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) return errno;
  return err;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int WriteWholeFile(const char* path, std::span<const std::uint8_t> bytes) {
  std::string target = path;
  struct stat old {};
  const bool exists = ::stat(path, &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  if (exists && !S_ISREG(old.st_mode)) return WriteThrough(path, bytes);
  if (exists) {
    // Through a link to the file it names, so that the link stays.
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) target = resolved;
  }

  std::string temporary;
  int fd = -1;
  for (unsigned n = 0; fd < 0 && n < 100; ++n) {
    temporary = target + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      // Where the owner cannot be given the copy stays the writer's own, which is safe.
      const bool given = ::fchown(fd, old.st_uid, old.st_gid) == 0;
      (void)given;
    }
    (void)::fchmod(fd, old.st_mode & 0777);
  }

  int err = WriteAll(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return err;
  }
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    if (::fsync(folder) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) err = errno;
    ::close(folder);
  }
  return err;
}

FileSizeLimitHeld::FileSizeLimitHeld() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  held_ = ::sigaction(SIGXFSZ, &ignore, &before_) == 0;
}

FileSizeLimitHeld::~FileSizeLimitHeld() {
  if (held_) ::sigaction(SIGXFSZ, &before_, nullptr);
}

}  // namespace kelpin
