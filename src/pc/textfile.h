// Text files the way the original run-time read and wrote them, for the
// high-score file "Kelpin.hsc".
//
// TextReader reads a file as a stream of bytes through a small buffer, with
// the run-time's text rules: byte 26 ends input wherever it stands (and is
// never passed over), CR ends a line and LF is an ordinary byte, a line read
// keeps at most 255 bytes, and numbers are read as blank-separated words. A
// malformed number is a read failure; from then on every read of that file
// yields 0 or an empty text without looking at the file, as the run-time's
// pending I/O error made it do. Nothing here ever ends the program: a reader
// that cannot open its file just says so.
//
// TextOut collects a file's bytes in a fixed buffer, and ReplaceFile puts them
// on disk without writing the old file in place wherever the folder allows
// (see below).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pc/shorttext.h"

namespace kelpin {

inline constexpr std::uint8_t kEndOfFileByte = 26;

// Parses one number word as the run-time's Val did: an optional "+" or "-",
// then either one or more decimal digits with a value in -2147483647 ..
// 2147483647, or "$" and hexadecimal digits of which at most eight are
// significant (leading zeros are not), taken as the 32-bit pattern. False for
// anything else; `value` is then left alone.
bool ParseNumberWord(std::string_view word, std::int32_t& value);

class TextReader {
 public:
  // The size only decides how often the host is asked, never what is read;
  // a page keeps a file of a gigabyte of blanks to a quarter million reads.
  static constexpr std::size_t kBufferSize = 4096;
  // Only the first 32 bytes of a number word count; the rest is passed over.
  static constexpr std::size_t kWordLimit = 32;

  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens an existing regular file for reading only. False when it cannot be
  // opened for whatever reason; a directory, a device or a FIFO counts as not
  // openable (DOS could not open the first, and the others could block or
  // never end). Where the machine's device stands in for the file (a
  // replay), its image is read instead.
  bool Open(const char* name);
  void Close();

  // Passes over bytes of code 32 or less, as ReadNumber does first; false
  // when the input ends there (the next ReadNumber gives 0 and no failure).
  bool AtWord();
  // Passes over bytes of code 32 or less, then reads a number word (see
  // ParseNumberWord). 0 at the end of input; 0 and a failure for a word that
  // is no number.
  std::int32_t ReadNumber();
  // The bytes up to, not including, the next CR or the end of input, at most
  // 255 of them; the rest of a longer line stays unread.
  ShortText ReadLine();
  // Passes over everything up to and including the next CR, and an LF right
  // after it. Nothing at the end of input.
  void SkipLine();

  // Whether a read has failed (a malformed number, or the host's read error).
  bool Failed() const { return failed_; }

 private:
  // The next byte without taking it, or -1 at the end of input (the file's
  // end, a byte 26, or a read error, which also marks the failure).
  int Peek();
  void Take() { ++pos_; }

  int fd_ = -1;
  bool from_image_ = false;     // the device stands in for the file (device.h)
  const char* name_ = nullptr;  // the image's, to say how much of it was taken
  bool failed_ = false;
  bool at_end_ = false;  // the host reported the file's end or an error
  std::array<std::uint8_t, kBufferSize> buffer_{};
  const std::uint8_t* data_ = buffer_.data();  // the buffer, or the device's image
  std::size_t pos_ = 0, fill_ = 0;
};

// A file's contents being put together for ReplaceFile, in a fixed buffer so
// that saving allocates nothing. More than the buffer holds is run-time error
// 201; the high-score file needs at most 10 x (11 + 2 + 255 + 2) bytes.
class TextOut {
 public:
  static constexpr std::size_t kCapacity = 4096;

  void Write(std::string_view text);
  // The number in decimal, right-aligned in `width` characters with spaces on
  // the left; a longer number is written whole.
  void WriteNumber(std::int32_t value, int width);
  // CR LF, the run-time's line end.
  void WriteLineEnd();

  std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

// Replaces the file `name` in the current directory by `bytes`, without
// writing the old file in place wherever the folder allows:
//   0. open the old file, when a regular file stands at `name`, for reading
//      and writing: one the player may not write or may not read (mode 0444
//      or 000, another user's file) ends the save with run-time error 5
//      before anything is written, and stays as it was;
//   1. create a temporary file beside it, "<name>.<host>-<pid>-<n>.tmp"
//      (O_CREAT|O_EXCL, so nothing planted there is ever written through),
//      with the old file's owner and group where this process may set them,
//      its permission bits and always read and write for the owner, or for a
//      new file 0644 less the umask (still with read and write for the owner);
//   2. write all bytes, fsync, close;
//   3. rename it over `name`: a symbolic link at `name` is replaced, its
//      target left untouched; a hard link to the old file keeps the old table;
//   4. fsync the directory, so that the rename itself is on disk;
//   5. remove the temporary files that killed saves of this host left beside
//      it (see RemoveStaleTemporaries in the source).
// Any failure in steps 1 to 3 removes the temporary file, leaves the old file
// as it was and ends the program with a run-time error: the DOS number of the
// host error (5 for no access, 101 for a full disk), 101 for a write that the
// disk took only in part, and 101 for any other error of writing. Step 4 comes
// after the new file is in place; a directory that cannot be opened or synced
// on this file system is passed over, a real I/O error there still ends the
// program with 101.
// When the folder refuses the temporary file (no access) but the old file
// could be opened in step 0, the old file is written in place instead: the
// bytes from its start, cut to their length, fsync. That keeps the save
// working in a folder the player may not write, at the price of crash
// safety: a failure or a crash on the way can leave a damaged table.
void ReplaceFile(const char* name, std::span<const std::uint8_t> bytes);

// --- the seam for fault tests ------------------------------------------------
// Every host call that ReplaceFile's steps make goes through this table, so a
// test can make any one step fail (EACCES, ENOSPC, EIO, a short write), or stop
// the process in the middle of a save, without root, quotas or a full disk.
// The functions have the POSIX calls' contracts, errno included: `open` is
// called for the old file (flags hold O_RDWR, not O_CREAT), for the temporary
// file (flags hold O_CREAT|O_EXCL) and for the directory (flags hold
// O_DIRECTORY); `write`, `fsync` and `close` for the file being written (the
// temporary, or the old file written in place) and `fsync` for the directory;
// `unlink` to remove the temporary file after a failure and the stale ones of
// dead processes. Truncating in place and setting owner and mode go to the
// host directly. A test swaps in its own table with
// SetFileCalls and puts HostFileCalls() back when it is done; the platform's
// start does not reset it.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
const FileCalls& HostFileCalls();
void SetFileCalls(const FileCalls& calls);

}  // namespace kelpin
