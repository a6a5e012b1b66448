// The lock that every copy of the program sharing a folder takes around a
// read-again-and-write of the Top Ten, so that two windows (or two tabs of one
// browser) never write a table that has lost the other's entry.
//
// On the desktop it is an advisory flock on the folder that holds the file,
// not on the file: a save renames a new file over the old one, so a lock on
// the file's inode would be on a file that no longer stands at the name once
// the holder is done, and a waiter would then read the table it replaced.
// The folder stays the same inode through the rename, needs no lock file
// of its own and works alike for the first save (no file yet) and a save
// written in place. The page puts its own lock in (SetLockCalls): the Web
// Locks API, which also brings in what other tabs stored meanwhile.
#pragma once

namespace kelpin {

// How long a save waits for another copy's save to end before it goes on
// without the lock.
inline constexpr int kLockWaitMillis = 3000;

// Held from Take to Release (or the end of its scope, a run-time error
// included).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock for the folder of `name`, waiting up to kLockWaitMillis
  // for another holder; false when it is not had in that time or the folder
  // gives no locks (a network file system may not).
  bool Take(const char* name);
  void Release();
  bool Held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
  void (*release_)(int handle) = nullptr;  // the seam's release as it was when taken
};

// --- the seam for the page and for tests ---------------------------------------
// `take` returns a handle of 0 or more for a lock held, or -1; `release` ends
// a held one. The host's take opens the folder and polls flock for
// `wait_millis`; its handle is the folder's descriptor.
struct LockCalls {
  int (*take)(const char* name, int wait_millis);
  void (*release)(int handle);
};
const LockCalls& HostLockCalls();
void SetLockCalls(const LockCalls& calls);

}  // namespace kelpin
