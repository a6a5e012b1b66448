#include "pc/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/machine.h"
#include "pc/runerror.h"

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

// The host's own fsync is called directly: in the page it waits for the
// browser's storage, and such a wait (the program's stack unwound and wound
// again) can pass only direct calls.
int SyncFile(int fd) { return g_calls.fsync == HostFsync ? HostFsync(fd) : g_calls.fsync(fd); }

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
  data_ = buffer_.data();
  from_image_ = false;
  if (MachineStarted()) {
    if (const std::optional<FileImage> image = CurrentDevice().ReadFile(name)) {
      if (!image->exists) return false;
      from_image_ = true;
      name_ = name;
      data_ = image->bytes.data();
      fill_ = image->bytes.size();
      at_end_ = true;
      return true;
    }
  }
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
  if (from_image_) {
    // Every byte taken came from the image's start, and no read looks again.
    CurrentDevice().FileTaken(name_, pos_);
    from_image_ = false;
    data_ = buffer_.data();
    pos_ = fill_ = 0;
  }
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int TextReader::Peek() {
  if (fd_ < 0 && !from_image_) return -1;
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
  const std::uint8_t b = data_[pos_];
  return b == kEndOfFileByte ? -1 : b;
}

bool TextReader::AtWord() {
  if (failed_) return false;
  int c;
  while ((c = Peek()) >= 0 && c <= kBlank) Take();
  return c >= 0;
}

std::int32_t TextReader::ReadNumber() {
  if (!AtWord()) return 0;
  std::array<char, kWordLimit> word{};
  std::size_t length = 0;
  int c;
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

// The folder part of `name` ("." for a bare name) and where its last part
// begins; false when the folder's name does not fit the buffer.
bool SplitName(const char* name, std::array<char, kPathBuffer>& folder, const char*& base) {
  const char* slash = std::strrchr(name, '/');
  base = slash == nullptr ? name : slash + 1;
  if (slash == nullptr) {
    folder[0] = '.';
    folder[1] = '\0';
    return true;
  }
  const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (length >= folder.size()) return false;
  std::memcpy(folder.data(), name, length);
  folder[length] = '\0';
  return true;
}

// This machine's name as it goes into the temporary file's name, so that a
// folder shared by several machines tells whose file is whose. Empty when the
// host has no name that can stand in a file name.
struct HostName {
  std::array<char, 72> text{};
  std::size_t size = 0;
};
HostName ThisHost() {
  HostName host;
  if (::gethostname(host.text.data(), host.text.size() - 1) != 0) return {};
  host.size = std::strlen(host.text.data());
  for (std::size_t i = 0; i < host.size; ++i) {
    const unsigned char c = static_cast<unsigned char>(host.text[i]);
    if (c == '/' || c < 32 || c == 127) return {};
  }
  return host;
}

// Puts a path together in a fixed buffer (by hand: the page's program
// carries no printf); Fits() is false once it did not fit.
class PathBuilder {
 public:
  explicit PathBuilder(std::array<char, kPathBuffer>& out) : out_(out) { out_[0] = '\0'; }
  PathBuilder& Add(const char* text) {
    while (*text != '\0') Put(*text++);
    return *this;
  }
  PathBuilder& Add(unsigned long number) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  bool Fits() const { return fits_; }

 private:
  void Put(char c) {
    if (size_ + 1 >= out_.size()) {
      fits_ = false;
      return;
    }
    out_[size_++] = c;
    out_[size_] = '\0';
  }
  std::array<char, kPathBuffer>& out_;
  std::size_t size_ = 0;
  bool fits_ = true;
};

// Creates the temporary file under a name nobody holds; O_EXCL makes sure it
// is ours and no link planted there is followed. The name is
// "<name>.<host>-<pid>-<n>.tmp", or "<name>.<pid>-<n>.tmp" on a host without a
// usable name (no save ever removes those). -1 with errno set when the
// folder refuses it.
int CreateTemporary(const char* name, const HostName& host, mode_t mode, std::array<char, kPathBuffer>& temporary) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    PathBuilder path(temporary);
    path.Add(name).Add(".");
    if (host.size > 0) path.Add(host.text.data()).Add("-");
    path.Add(static_cast<unsigned long>(::getpid())).Add("-").Add(static_cast<unsigned long>(g_temporary_serial++));
    path.Add(".tmp");
    if (!path.Fits()) RunError(kPathNotFound);
    const int fd = g_calls.open(temporary.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // Every name tried was taken: no access, but no sign of a folder that
  // refuses new files either.
  errno = EEXIST;
  return -1;
}

// Makes the rename durable. The new file is in place already, so only a real
// I/O error is worth ending the program for; a folder that cannot be opened
// for reading or a file system without directory sync is passed over.
void SyncFolder(const char* name) {
  std::array<char, kPathBuffer> folder{};
  const char* base = nullptr;
  if (!SplitName(name, folder, base)) return;
  const int fd = g_calls.open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  const bool io_error = SyncFile(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS;
  g_calls.close(fd);
  if (io_error) RunError(kDiskWriteError);
}

// The old file, opened for reading and writing before anything is written:
// one the player may not write, or may not read, refuses the save the way
// DOS refused to empty a read-only file, and is left as it is. Only a regular
// file is opened; anything else at the name (nothing, a symbolic link, a
// folder) gives fd -1 and is left to the rename.
struct OldFile {
  int fd = -1;
  struct stat st {};
};
OldFile OpenOldFile(const char* name) {
  OldFile old;
  struct stat link {};
  if (::lstat(name, &link) != 0 || !S_ISREG(link.st_mode)) return old;
  int fd;
  do {
    // O_NOFOLLOW and O_NONBLOCK: should the file be swapped for a link or a
    // FIFO since, open neither follows nor waits.
    fd = g_calls.open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Gone, or a link now: as if nothing stood there.
    if (errno == ENOENT || errno == ELOOP) return old;
    RunError(DosErrorFromErrno(errno, kAccessDenied));
  }
  if (::fstat(fd, &old.st) != 0 || !S_ISREG(old.st.st_mode)) {
    g_calls.close(fd);
    return old;
  }
  old.fd = fd;
  return old;
}

// Writes all bytes through `fd`; false with errno set on a host error, and
// with errno 0 when the disk took only part of them.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = g_calls.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The disk took fewer bytes than it was given: the run-time's 101.
    if (static_cast<std::size_t>(n) < bytes.size() - done) {
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int WriteError() { return errno == 0 ? kDiskWriteError : DosErrorFromErrno(errno, kDiskWriteError); }

// The old file written in place, for a folder that takes no new file: the
// new table over the old from its start, then cut to its length and synced.
// A save stopped on the way leaves the new bytes ahead of the rest of the old
// file, which reads as the new table once all its bytes went out (the reader
// stops after ten records); there is no way back to the old table.
void WriteInPlace(int fd, std::span<const std::uint8_t> bytes) {
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!WriteAll(fd, bytes)) {
    const int code = WriteError();
    g_calls.close(fd);
    RunError(code);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || SyncFile(fd) != 0) {
    const int code = DosErrorFromErrno(errno, kDiskWriteError);
    g_calls.close(fd);
    RunError(code);
  }
  if (g_calls.close(fd) != 0 && errno != EINTR) RunError(DosErrorFromErrno(errno, kDiskWriteError));
}

// Whether `text` is a number as the temporary names print them: decimal
// digits without a leading zero (but "0" itself), at most ten of them, no
// larger than `largest`.
bool IsPrintedNumber(std::string_view text, unsigned long largest, unsigned long& value) {
  if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= largest;
}

// The process id in a temporary file's name of exactly the form
// "<base>.<host>-<pid>-<n>.tmp" with this host's name, or 0.
pid_t TemporaryOwner(std::string_view entry, std::string_view base, std::string_view host) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= base.size() + 1 + host.size() + 1 + kSuffix.size()) return 0;
  if (entry.substr(0, base.size()) != base || entry[base.size()] != '.') return 0;
  entry.remove_prefix(base.size() + 1);
  if (entry.substr(0, host.size()) != host || entry[host.size()] != '-') return 0;
  entry.remove_prefix(host.size() + 1);
  if (entry.substr(entry.size() - kSuffix.size()) != kSuffix) return 0;
  entry.remove_suffix(kSuffix.size());
  const std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos) return 0;
  unsigned long pid = 0, serial = 0;
  if (!IsPrintedNumber(entry.substr(0, dash), 2147483647ul, pid) || pid == 0) return 0;
  if (!IsPrintedNumber(entry.substr(dash + 1), 4294967295ul, serial)) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporary files that saves of this host left behind when they
// were killed: only regular files named exactly as CreateTemporary names them
// with this host's name, and only those whose process no longer exists (kill
// with signal 0 says ESRCH; a process of another user answers EPERM and
// counts as alive). A pid that a new process has taken since keeps its file
// until that process is gone too. Failures are passed over: the save itself
// is done.
void RemoveStaleTemporaries(const char* name, const HostName& host) {
  if (host.size == 0) return;
  std::array<char, kPathBuffer> folder{};
  const char* base = nullptr;
  if (!SplitName(name, folder, base)) return;
  DIR* dir = ::opendir(folder.data());
  if (dir == nullptr) return;
  const bool bare = std::strchr(name, '/') == nullptr;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(dir)) {
    const pid_t owner = TemporaryOwner(e->d_name, base, {host.text.data(), host.size});
    if (owner == 0 || owner == self) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::array<char, kPathBuffer> path{};
    PathBuilder built(path);
    if (!bare) built.Add(folder.data()).Add("/");
    built.Add(e->d_name);
    if (built.Fits()) (void)g_calls.unlink(path.data());
  }
  ::closedir(dir);
}

}  // namespace

namespace {

void ReplaceOnDisk(const char* name, std::span<const std::uint8_t> bytes) {
  const OldFile old = OpenOldFile(name);
  const HostName host = ThisHost();

  // The old file's permission bits, and always reading and writing for its
  // owner, so that no save leaves a table that later starts cannot read; a
  // new file (or one that replaces a link) gets 0644 less the umask.
  const mode_t mode = old.fd >= 0 ? (old.st.st_mode & 0777) | 0600 : 0644;
  std::array<char, kPathBuffer> temporary{};
  const int fd = CreateTemporary(name, host, mode, temporary);
  if (fd < 0) {
    const int err = errno;
    // A folder that takes no new file, over a file that may be written: in
    // place, as the original always did.
    if (old.fd >= 0 && (err == EACCES || err == EPERM)) {
      WriteInPlace(old.fd, bytes);
      RemoveStaleTemporaries(name, host);
      return;
    }
    if (old.fd >= 0) g_calls.close(old.fd);
    RunError(DosErrorFromErrno(err, kAccessDenied));
  }
  if (old.fd >= 0) {
    // The old file's owner and group where this process may give them (root
    // may; a player may keep a group they are in), then the mode, which
    // open() narrowed by the umask and a change of owner may have cleared.
    // Should either fail, the file is the player's own, which is safe.
    if (old.st.st_uid != ::geteuid() || old.st.st_gid != ::getegid()) {
      const bool given =
          ::fchown(fd, old.st.st_uid, old.st.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid) == 0;
      (void)given;
    }
    (void)::fchmod(fd, mode);
    g_calls.close(old.fd);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0600) != 0600) (void)::fchmod(fd, (st.st_mode & 0777) | 0600);
  }

  if (!WriteAll(fd, bytes)) AbandonSave(fd, temporary.data(), WriteError());
  if (SyncFile(fd) != 0) AbandonSave(fd, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  if (g_calls.close(fd) != 0 && errno != EINTR)
    AbandonSave(-1, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  if (g_calls.rename(temporary.data(), name) != 0)
    AbandonSave(-1, temporary.data(), DosErrorFromErrno(errno, kDiskWriteError));
  SyncFolder(name);
  RemoveStaleTemporaries(name, host);
}

}  // namespace

// A replaying device takes the bytes and nothing is written; a recording one
// hears of every save that succeeded.
void ReplaceFile(const char* name, std::span<const std::uint8_t> bytes) {
  if (MachineStarted() && CurrentDevice().TakeSave(name, bytes)) return;
  ReplaceOnDisk(name, bytes);
  if (MachineStarted()) CurrentDevice().Saved(name, bytes);
}

}  // namespace kelpin
