#include "server/verify_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "server/log.h"
#include "server/metrics.h"

extern char** environ;

namespace kelpin::server {
namespace {

// Upper bound in bytes for a message body, checked by each reader before it allocates, so a
// garbled length cannot ask for up to 4 GiB.
constexpr std::uint32_t kMaxMessage = 1 << 20;

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void PutText(std::string& out, const std::string& s) {
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Writes all of `data`; false on a broken pipe.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes before `deadline`; false on the end of the
// pipe, an error, or the deadline. A worker waits with no deadline (max()):
// the poll's slices only bound each wait, they end nothing.
bool ReadAll(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) return false;
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Worker {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output

  // Ends the worker (if it has not ended) and returns its wait status.
  int Kill() {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    to = from = -1;
    int status = 0;
    if (pid > 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
    return status;
  }

  // Whether a worker that waits for work is still there: it ended (killed
  // from outside, by the kernel's out-of-memory killer, say) when it can be
  // reaped, or when its pipe has anything to read (its end, or stray bytes).
  // (WNOWAIT leaves it to Kill to reap, with its status.)
  bool Idle() const {
    siginfo_t info{};
    pollfd p{from, POLLIN, 0};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
           poll(&p, 1, 0) == 0;
  }
};

// How a worker ended, for the log: "killed by signal 9", "exit status 2".
std::string Ending(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// A signal that a replay itself raises when it goes wrong: the round's fault.
// Anything else (SIGKILL or SIGTERM from outside, an exit) is not.
bool Crashed(int status) {
  if (!WIFSIGNALED(status)) return false;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGSYS:
    case SIGTRAP:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EncodeVerdict(const Verdict& v) {
  std::string out;
  out.push_back(v.plays_back ? 1 : 0);
  out.push_back(v.round_complete ? 1 : 0);
  PutU32(out, v.deal);
  // Signed values travel as their 32-bit pattern: -1 goes as FFFFFFFF, and the cast in
  // DecodeVerdict turns it back into -1.
  PutU32(out, static_cast<std::uint32_t>(v.chips_placed));
  PutU32(out, static_cast<std::uint32_t>(v.score));
  PutU32(out, static_cast<std::uint32_t>(v.entry_place));
  PutText(out, v.problem);
  PutText(out, v.entry_name);
  return out;
}

std::optional<Verdict> DecodeVerdict(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // The shortest answer has 2 flag bytes, four 4-byte numbers and two empty texts with a 4-byte
  // length each: 2 + 16 + 8 = 26. The fixed reads below rely on this check.
  if (n < 26) return std::nullopt;
  Verdict v;
  v.plays_back = p[0] != 0;
  v.round_complete = p[1] != 0;
  v.deal = GetU32(p + 2);
  v.chips_placed = static_cast<int>(GetU32(p + 6));
  v.score = static_cast<int>(GetU32(p + 10));
  v.entry_place = static_cast<int>(GetU32(p + 14));
  std::size_t at = 18;
  for (std::string* s : {&v.problem, &v.entry_name}) {
    if (n - at < 4) return std::nullopt;
    std::uint32_t len = GetU32(p + at);
    at += 4;
    if (len > n - at) return std::nullopt;
    s->assign(bytes.substr(at, len));
    at += len;
  }
  if (at != n) return std::nullopt;
  return v;
}

struct VerifyPool::Impl {
  std::vector<std::string> command;
  std::chrono::milliseconds time_bound;
  std::size_t queue_limit;

  struct Job {
    std::vector<std::uint8_t> recording;
    std::function<void(Outcome, Verdict)> done;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
  bool closing = false;
  std::vector<std::thread> threads;
  std::atomic<unsigned> started{0};

  bool Spawn(Worker& w) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      errno = rc;
      return false;
    }
    w.pid = pid;
    w.to = in[1];
    w.from = out[0];
    ++started;
    return true;
  }

  enum class Fault { kNone, kNoWorker, kEnded, kCrashed, kTimedOut, kGarbled };

  // One replay on `w` (started first if there is none); on any fault the
  // worker is ended, and the next round gets a new one.
  std::optional<Verdict> Ask(Worker& w, const std::vector<std::uint8_t>& recording, Fault& fault, int& status,
                             pid_t& pid) {
    fault = Fault::kNone;
    if (w.pid < 0 && !Spawn(w)) {
      fault = Fault::kNoWorker;
      return std::nullopt;
    }
    pid = w.pid;
    std::string msg;
    PutU32(msg, static_cast<std::uint32_t>(recording.size()));
    msg.append(reinterpret_cast<const char*>(recording.data()), recording.size());
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + time_bound;
    unsigned char head[4];
    std::optional<Verdict> v;
    bool heard = false;  // the worker began an answer
    if (WriteAll(w.to, msg.data(), msg.size()) && ReadAll(w.from, reinterpret_cast<char*>(head), 4, deadline)) {
      heard = true;
      std::uint32_t len = GetU32(head);
      if (len <= kMaxMessage) {
        std::string body(len, '\0');
        if (ReadAll(w.from, body.data(), len, deadline)) v = DecodeVerdict(body);
      }
    }
    if (v) {
      metrics::Get().replay.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return v;
    }
    const bool late = std::chrono::steady_clock::now() >= deadline;
    status = w.Kill();
    fault = late ? Fault::kTimedOut : heard ? Fault::kGarbled : Crashed(status) ? Fault::kCrashed : Fault::kEnded;
    ++metrics::Get().workers_replaced;
    return std::nullopt;
  }

  // A round's replay. A worker found ended before it is given the round, or
  // one that ends on it for no fault of the round (killed from outside), is
  // replaced and the round goes to the new one: a round is refused only for
  // what its own replay does (crashes, runs out of time, answers nonsense).
  std::pair<Outcome, Verdict> Replay(Worker& w, const std::vector<std::uint8_t>& recording) {
    if (w.pid > 0 && !w.Idle()) {
      pid_t was = w.pid;
      int status = w.Kill();
      ++metrics::Get().workers_replaced;
      Report("worker ended idle", "replaying worker " + std::to_string(was) + " ended while it waited (" +
                                      Ending(status) + "); a new one takes the next round");
    }
    for (int attempt = 0;; ++attempt) {
      Fault fault;
      int status = 0;
      pid_t pid = -1;
      auto v = Ask(w, recording, fault, status, pid);
      if (v) return {Outcome::kVerified, std::move(*v)};
      const std::string who = "replaying worker " + std::to_string(pid);
      switch (fault) {
        case Fault::kNoWorker:
          Report("worker start", std::string("a replaying worker cannot be started: ") + std::strerror(errno));
          return {Outcome::kBusy, Verdict{}};
        case Fault::kEnded:
          if (attempt == 0) {
            Report("worker ended", who + " ended during a replay (" + Ending(status) +
                                       "); replaced, and the round replayed again on the new one");
            continue;
          }
          Report("worker ended twice", who + " ended during a replay (" + Ending(status) +
                                           "), the round's second; replaced, the round refused");
          break;
        case Fault::kCrashed:
          Report("worker crashed", who + " crashed on a round (" + Ending(status) + "); replaced, the round refused");
          break;
        case Fault::kTimedOut:
          Report("worker timed out", who + " ran past the time bound of " + std::to_string(time_bound.count()) +
                                         " ms; killed and replaced, the round refused");
          break;
        case Fault::kGarbled:
          Report("worker garbled", who + " answered nonsense; replaced, the round refused");
          break;
        case Fault::kNone:
          break;
      }
      return {Outcome::kFailed, Verdict{}};
    }
  }

  void Loop() {
    Worker w;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closing || !queue.empty(); });
        if (closing && queue.empty()) break;
        job = std::move(queue.front());
        queue.pop_front();
        --metrics::Get().replay_queue;
      }
      auto [outcome, verdict] = Replay(w, job.recording);
      job.done(outcome, std::move(verdict));
    }
    w.Kill();
  }
};

VerifyPool::VerifyPool(std::vector<std::string> command, unsigned workers, std::chrono::milliseconds time_bound,
                       std::size_t queue_limit)
    : impl_(std::make_unique<Impl>()) {
  // A worker that died leaves a broken pipe: a write to it fails, it does not end the server.
  signal(SIGPIPE, SIG_IGN);
  // These fields must be set before the first thread starts, as the threads read them without the
  // lock.
  impl_->command = std::move(command);
  impl_->time_bound = time_bound;
  impl_->queue_limit = queue_limit;
  for (unsigned i = 0; i < std::max(1u, workers); ++i) impl_->threads.emplace_back([this] { impl_->Loop(); });
}

VerifyPool::~VerifyPool() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
    impl_->ready.notify_all();
  }
  for (auto& t : impl_->threads) t.join();
}

void VerifyPool::Verify(std::vector<std::uint8_t> recording, std::function<void(Outcome, Verdict)> done) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->closing && impl_->queue.size() < impl_->queue_limit) {
      impl_->queue.push_back({std::move(recording), std::move(done)});
      ++metrics::Get().replay_queue;
      impl_->ready.notify_one();
      return;
    }
  }
  done(Outcome::kBusy, Verdict{});
}

unsigned VerifyPool::Started() const { return impl_->started.load(); }

int RunVerifyWorker(const std::function<Verdict(std::span<const std::uint8_t>)>& verify) {
  // The worker dies with the server, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The signal comes only for a parent that ends after the prctl call; this check is for a server
  // that was already gone.
  if (getppid() == 1) return 1;
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  // The answers go out on a descriptor of their own: anything the replay
  // itself prints goes to standard error instead.
  int answers = dup(1);
  if (answers < 0 || dup2(2, 1) < 0) return 1;
  const auto forever = std::chrono::steady_clock::time_point::max();
  for (;;) {
    unsigned char head[4];
    // Input that ends between two requests is the normal end, code 0; once a length has arrived, a
    // missing body is an error, code 2.
    if (!ReadAll(0, reinterpret_cast<char*>(head), 4, forever)) return 0;
    std::uint32_t len = GetU32(head);
    if (len > kMaxMessage) return 2;
    std::vector<std::uint8_t> recording(len);
    if (!ReadAll(0, reinterpret_cast<char*>(recording.data()), len, forever)) return 2;
    std::string answer = EncodeVerdict(verify(recording));
    std::string msg;
    PutU32(msg, static_cast<std::uint32_t>(answer.size()));
    msg += answer;
    if (!WriteAll(answers, msg.data(), msg.size())) return 0;
  }
}

}  // namespace kelpin::server
