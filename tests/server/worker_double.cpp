// A stand-in worker for the pool's tests: it speaks the pool's pipe protocol
// and misbehaves on demand, by the recording's first byte: 'c' crashes, 'h'
// hangs, 'g' answers garbage, "kPATH" is killed from outside (SIGKILL) the
// first time, when PATH does not exist yet (it makes it); anything else is
// answered with the recording's size as its score. It replays nothing: the
// real worker is kelpin-server's.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/verify_pool.h"

int main() {
  return kelpin::server::RunVerifyWorker([](std::span<const std::uint8_t> r) {
    kelpin::server::Verdict v;
    if (!r.empty() && r[0] == 'c') std::abort();
    if (!r.empty() && r[0] == 'h') sleep(1000);
    if (!r.empty() && r[0] == 'k') {
      std::string path(r.begin() + 1, r.end());
      int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) kill(getpid(), SIGKILL);
    }
    if (!r.empty() && r[0] == 'g') {
      (void)!write(3, "\x05\x00\x00\x00garbage", 11);  // fd 3: the answers' descriptor after dup
    }
    v.plays_back = true;
    v.round_complete = true;
    v.score = static_cast<int>(r.size());
    v.entry_name = "pid " + std::to_string(getpid());
    return v;
  });
}
