#include "pc/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

// In the page the current folder is the page's storage, which the browser's
// other tabs share: its lock is the page's (web/storage.js), taken by waiting
// for the browser; a handle above 0 while held.
EM_ASYNC_JS(int, kelpin_take_scores_lock, (int wait_millis), { return await Module['takeScoresLock'](wait_millis); });
EM_JS(void, kelpin_release_scores_lock, (int handle), { Module['releaseScoresLock'](handle); });
#endif

namespace kelpin {

namespace {

#if defined(__EMSCRIPTEN__)
// The page's take is called directly, never through the table below,
// wherever it is the table's (see FileLock::Take).
int HostTake(const char* /*name*/, int wait_millis) {
  const int handle = kelpin_take_scores_lock(wait_millis);
  return handle > 0 ? handle : -1;
}
void HostRelease(int handle) { kelpin_release_scores_lock(handle); }
#else
// How often a waiting save asks again.
constexpr int kPollMillis = 10;

std::int64_t MonotonicMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int HostTake(const char* name, int wait_millis) {
  std::array<char, 512> folder{'.', '\0'};
  if (const char* slash = std::strrchr(name, '/')) {
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= folder.size()) return -1;
    std::memcpy(folder.data(), name, length);
    folder[length] = '\0';
  }
  const int fd = ::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::int64_t deadline = MonotonicMillis() + wait_millis;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    // Anything but "someone else holds it" (ENOLCK, or EBADF where a network
    // file system turns flock into a lock a read-only folder cannot hold)
    // means no lock is to be had here.
    if (errno != EWOULDBLOCK || MonotonicMillis() >= deadline) break;
    const timespec pause{0, kPollMillis * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
  return -1;
}

// Closing the folder's descriptor ends its flock.
void HostRelease(int handle) { ::close(handle); }
#endif

constexpr LockCalls kHostLockCalls{HostTake, HostRelease};
LockCalls g_lock_calls = kHostLockCalls;

}  // namespace

bool FileLock::Take(const char* name) {
  Release();
  release_ = g_lock_calls.release;
  // The host's own take is called directly: the page's waits for the browser
  // (its stack is unwound and wound again) can pass only direct calls.
  handle_ = g_lock_calls.take == HostTake ? HostTake(name, kLockWaitMillis) : g_lock_calls.take(name, kLockWaitMillis);
  return Held();
}

void FileLock::Release() {
  if (handle_ < 0) return;
  release_(handle_);
  handle_ = -1;
}

const LockCalls& HostLockCalls() { return kHostLockCalls; }
void SetLockCalls(const LockCalls& calls) { g_lock_calls = calls; }

}  // namespace kelpin
