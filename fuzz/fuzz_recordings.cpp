// Fuzz target for recorded rounds, the one file a server takes from anyone.
//
// Every input is read as a recording file, and once more with its first
// recording's check made right (the fuzzer would seldom get past a 64-bit
// hash by itself, and everything the reader does after it would go untried). Reading never fails but by saying
// why: a recording it takes is written back byte for byte as it came (the
// format has one way to write each round), and one recording alone is played
// back the way --verify and a server do it; one that plays back is exactly
// what the replay records again. The replay must end (the reader's
// bounds make sure of that), never crash, and write no file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/recording.h"
#include "rounds/verify.h"

namespace {

using kelpin::fuzz::Fail;

// The rounds as this program writes them again; for a round of an earlier
// version, none (it may hold what that version wrote of input nobody read).
bool WrittenAgain(const std::vector<kelpin::Recording>& rounds, std::vector<std::uint8_t>& again) {
  again.clear();
  for (const kelpin::Recording& r : rounds) {
    if (r.version != kelpin::kProgramVersion) return false;
    const std::vector<std::uint8_t> one = kelpin::EncodeRecording(r);
    again.insert(again.end(), one.begin(), one.end());
  }
  return true;
}

void ReadAndPlay(std::span<const std::uint8_t> bytes) {
  std::vector<kelpin::Recording> rounds;
  std::string problem;
  std::vector<std::uint8_t> again;
  const bool read = kelpin::DecodeRecordings(bytes, rounds, problem);
  if (!read && problem.empty()) Fail("a file was refused without a reason");
  // A file refused after whole rounds keeps them, as they came.
  if (WrittenAgain(rounds, again) &&
      (read ? again != std::vector<std::uint8_t>(bytes.begin(), bytes.end())
            : again.size() > bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())))
    Fail("a recording did not write back as read");
  const kelpin::RoundCheck check = kelpin::VerifyRecording(bytes);
  if (!check.plays_back && check.problem.empty()) Fail("a verification failed without a reason");
  // A round that plays back is the round as this program records its replay.
  if (check.plays_back && check.version == kelpin::kProgramVersion &&
      check.recorded != std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
    Fail("a round played back that is not what its replay records");
  if (::access("Kelpin.hsc", F_OK) == 0) Fail("a verification wrote Kelpin.hsc");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelpin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadAndPlay({data, size});
  // Magic, format and body length: 13 bytes; the check is the body's last 8.
  if (size < 21) return 0;
  const std::size_t body = data[9] | (data[10] << 8) | (data[11] << 16) | (static_cast<std::size_t>(data[12]) << 24);
  if (body < 8 || body > size - 13) return 0;
  std::vector<std::uint8_t> fixed(data, data + size);
  const std::uint64_t check = kelpin::HashBytes({fixed.data(), 13 + body - 8});
  for (int i = 0; i < 8; ++i)
    fixed[13 + body - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(check >> (8 * i));
  ReadAndPlay(fixed);
  return 0;
}
