// Writes a recorded round that the headless player played to the end (the
// last chip laid, a name typed into the Top Ten), for tests of anything that
// takes recordings:
//   kelpin_example_round FILE [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/outfile.h"
#include "soak/recorded.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kelpin_example_round FILE [SEED]\n", stderr);
    return 64;
  }
  const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::vector<std::uint8_t> bytes = kelpin::soak::PlayOneRecordedRound(seed);
  if (bytes.empty()) {
    std::fputs("kelpin_example_round: the player finished no round\n", stderr);
    return 1;
  }
  if (const int err = kelpin::WriteWholeFile(argv[1], bytes); err != 0) {
    std::fprintf(stderr, "kelpin_example_round: cannot write %s: %s\n", argv[1], std::strerror(err));
    return 1;
  }
  return 0;
}
