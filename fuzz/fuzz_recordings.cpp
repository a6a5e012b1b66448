// Fuzz target for recorded rounds, the one file a server takes from anyone.
//
// Every input is read as a recording file. Reading never fails but by saying
// why: a recording it takes is written back byte for byte as it came (the
// format has one way to write each round), and one recording alone is played
// back the way --verify and a server do it. The replay must end (the reader's
// bounds make sure of that), never crash, and write no file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/recording.h"
#include "host/verify.h"

namespace {

using kelpin::fuzz::Fail;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelpin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::vector<kelpin::Recording> rounds;
  std::string problem;
  if (!kelpin::DecodeRecordings(bytes, rounds, problem)) {
    if (problem.empty()) Fail("a file was refused without a reason");
    if (!rounds.empty()) Fail("a refused file left rounds behind");
  } else {
    std::vector<std::uint8_t> again;
    for (const kelpin::Recording& r : rounds) {
      const std::vector<std::uint8_t> one = kelpin::EncodeRecording(r);
      again.insert(again.end(), one.begin(), one.end());
    }
    if (again != std::vector<std::uint8_t>(bytes.begin(), bytes.end())) Fail("a recording did not write back as read");
  }
  const kelpin::RoundCheck check = kelpin::VerifyRecording(bytes);
  if (!check.plays_back && check.problem.empty()) Fail("a verification failed without a reason");
  if (::access("Kelpin.hsc", F_OK) == 0) Fail("a verification wrote Kelpin.hsc");
  return 0;
}
