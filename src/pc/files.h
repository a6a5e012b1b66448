// Files in the current directory, opened by bare name.
//
// BinaryFile is the picture file's reader: an existing file read in blocks,
// where a short read is no error. Failures of the system end the program with
// the DOS error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelpin {

class BinaryFile {
 public:
  // Opens an existing regular file for reading; run-time error 2, 5, ... on
  // failure. Anything but a regular file (a directory, a device, a FIFO) is 5,
  // and never waited for; a name that cannot be resolved (a loop of symbolic
  // links) is 3, the DOS "path not found". Where the machine's device stands
  // in for the file (a replay), its image is read instead.
  explicit BinaryFile(const char* name);
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Reads up to buffer.size() bytes; returns the count read. A read error of
  // the system is run-time error 100.
  std::size_t Read(std::span<std::uint8_t> buffer);
  void Close();

 private:
  int fd_ = -1;
  bool from_image_ = false;  // the device stands in for the file (device.h)
  std::span<const std::uint8_t> image_;
};

}  // namespace kelpin
