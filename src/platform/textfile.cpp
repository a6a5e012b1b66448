#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/runerror.h"

namespace kelpin {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kBlank = 32;
constexpr std::int64_t kLargestNumber = 2147483647;
constexpr int kHexDigitsAtMost = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t HostWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int HostFsync(int fd) { return ::fsync(fd); }
int HostClose(int fd) { return ::close(fd); }
int HostRename(const char* from, const char* to) { return ::rename(from, to); }
int HostUnlink(const char* path) { return ::unlink(path); }

constexpr FileCalls kHostFileCalls{HostOpen, HostWrite, HostFsync, HostClose, HostRename, HostUnlink};
FileCalls g_calls = kHostFileCalls;

// Names of the temporary file and the folder; both fit a path of the current
// directory's files with room to spare.
constexpr std::size_t kPathBuffer = 512;
// How many fresh temporary names ReplaceFile tries when one is taken.
constexpr int kTemporaryNameTries = 100;
unsigned g_temporary_serial = 0;

}  // namespace

bool ParseNumberWord(std::string_view word, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  if (i < word.size() && word[i] == '$') {
    ++i;
    if (i == word.size()) return false;
    std::uint32_t bits = 0;
    int significant = 0;
    for (; i < word.size(); ++i) {
      const int d = HexDigit(word[i]);
      if (d < 0) return false;
      if (significant > 0 || d != 0) ++significant;
      if (significant > kHexDigitsAtMost) return false;
      bits = bits * 16u + static_cast<std::uint32_t>(d);
    }
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
  }
  if (i == word.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    magnitude = magnitude * 10 + (word[i] - '0');
    if (magnitude > kLargestNumber) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// --- reading -------------------------------------------------------------------

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const char* name) {
  Close();
  failed_ = false;
  at_end_ = false;
  pos_ = fill_ = 0;
  // Non-blocking, so that a FIFO planted under the name cannot hold the
  // program in open(); it is refused right after anyway.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TextReader::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int TextReader::Peek() {
  if (fd_ < 0) return -1;
  if (pos_ == fill_) {
    if (at_end_) return -1;
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // A host read error is a read failure; the file's end is none.
      if (n < 0) failed_ = true;
      at_end_ = true;
      return -1;
    }
    pos_ = 0;
    fill_ = static_cast<std::size_t>(n);
  }
  const std::uint8_t b = buffer_[pos_];
  return b == kEndOfFileByte ? -1 : b;
}

std::int32_t TextReader::ReadNumber() {
  if (failed_) return 0;
  int c;
  while ((c = Peek()) >= 0 && c <= kBlank) Take();
  if (c < 0) return 0;
  std::array<char, kWordLimit> word{};
  std::size_t length = 0;
  while ((c = Peek()) > kBlank) {
    if (length < kWordLimit) word[length++] = static_cast<char>(c);
    Take();
  }
  std::int32_t value = 0;
  if (failed_ || !ParseNumberWord({word.data(), length}, value)) {
    failed_ = true;
    return 0;
  }
  return value;
}

ShortText TextReader::ReadLine() {
  ShortText line;
  if (failed_) return line;
  int c;
  while (line.size() < ShortText::kCapacity && (c = Peek()) >= 0 && c != kCr) {
    line.Append(static_cast<std::uint8_t>(c));
    Take();
  }
  return line;
}

void TextReader::SkipLine() {
  if (failed_) return;
  int c;
  while ((c = Peek()) >= 0) {
    Take();
    if (c == kCr) {
      if (Peek() == kLf) Take();
      return;
    }
  }
}

// --- writing -------------------------------------------------------------------

void TextOut::Write(std::string_view text) {
  if (text.size() > kCapacity - size_) RunError(kRangeCheckError);
  std::memcpy(bytes_.data() + size_, text.data(), text.size());
  size_ += text.size();
}

void TextOut::WriteNumber(std::int32_t value, int width) { Write(RightAligned(value, width).view()); }

void TextOut::WriteLineEnd() { Write("\r\n"); }

const FileCalls& HostFileCalls() { return kHostFileCalls; }
void SetFileCalls(const FileCalls& calls) { g_calls = calls; }

namespace {

// Ends a failed save: the temporary file goes, the old file was never touched.
[[noreturn]] void AbandonSave(int fd, const char* temporary, int code, const char* file = __builtin_FILE(),
                              int line = __builtin_LINE()) {
  if (fd >= 0) g_calls.close(fd);
  g_calls.unlink(temporary);
  RunError(code, file, line);
}

// Creates the temporary file under a name nobody holds; O_EXCL makes sure it
// is ours and no link planted there is followed.
int CreateTemporary(const char* name, mode_t mode, std::array<char, kPathBuffer>& temporary) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    const int written = std::snprintf(temporary.data(), temporary.size(), "%s.%ld-%u.tmp", name,
                                      static_cast<long>(::getpid()), g_temporary_serial++);
    if (written < 0 || static_cast<std::size_t>(written) >= temporary.size()) RunError(kPathNotFound);
    const int fd = g_calls.open(temporary.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) RunError(DosErrorFromErrno(errno, kAccessDenied));
  }
  RunError(kAccessDenied);
}

// Makes the rename durable. The new file is in place already, so only a real
// I/O error is worth ending the program for; a folder that cannot be opened
// for reading or a file system without directory sync is passed over.
void SyncFolder(const char* name) {
  std::array<char, kPathBuffer> folder{};
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    folder[0] = '.';
  } else {
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= folder.size()) return;
    std::memcpy(folder.data(), name, length);
  }
  const int fd = g_calls.open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  const bool io_error = g_calls.fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS;
  g_calls.close(fd);
  if (io_error) RunError(kDiskWriteError);
}

}  // namespace

void ReplaceFile(const char* name, std::span<const std::uint8_t> bytes) {
  // Keep the old file's permission bits; a new file (or one that replaces a
  // link) gets 0644 less the umask.
  mode_t mode = 0644;
  bool keep_mode = false;
  struct stat old {};
  if (::lstat(name, &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 0777;
    keep_mode = true;
  }

  std::array<char, kPathBuffer> temporary{};
  const int fd = CreateTemporary(name, mode, temporary);
  // open() narrowed the old mode by the umask; widen it back. Should that
  // fail, the file is only less open than before, which is safe.
  if (keep_mode) (void)::fchmod(fd, mode);

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = g_calls.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) AbandonSave(fd, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
    // The disk took fewer bytes than it was given: the run-time's 101.
    if (static_cast<std::size_t>(n) < bytes.size() - done) AbandonSave(fd, temporary.data(), kDiskWriteError);
    done += static_cast<std::size_t>(n);
  }
  if (g_calls.fsync(fd) != 0) AbandonSave(fd, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  if (g_calls.close(fd) != 0 && errno != EINTR)
    AbandonSave(-1, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  if (g_calls.rename(temporary.data(), name) != 0)
    AbandonSave(-1, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  SyncFolder(name);
}

}  // namespace kelpin
