/* Starts a program under an X server, watches its window's pixels and its
 * scheduling, drives it with xdotool and prints what it saw, one "name value"
 * line per figure (milliseconds unless named otherwise). scripts/perf runs it
 * for each program and run and makes the tables.
 *
 *   perf-probe [options] [actions] -- PROGRAM [ARG ...]
 *     --idle SECONDS   idle time measured after start-up (default 10)
 *     --beat           the program looks at input only on a 50 ms beat: find
 *                      the beat from its idle wake-ups and tell the part of
 *                      each answer after the beat that took the input
 *     --seed N         seed for the random click times
 *   actions, done in order after the idle time:
 *     click:X,Y        click at screen pixel (X, Y), watch the 24 x 24 cell there
 *     key:NAME:X1,Y1,X2,Y2   press the key, watch that screen rectangle
 *     exit             press Escape, wait for the process to end
 *
 * Pixels are read with XShmGetImage from the root window (the screen as shown),
 * as fast as the X server answers; the probe prints how fine that polling was.
 * Wake-ups are the main thread's count of times it was put on a processor
 * (/proc/PID/task/PID/schedstat), read between pixel polls. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static Display* dpy;
static Window root;
static pid_t child;
static int child_gone;
static int win_x, win_y, win_w, win_h;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void SleepMs(double ms) {
  if (ms <= 0) return;
  struct timespec t = {(time_t)(ms / 1e3), (long)((ms - (double)(time_t)(ms / 1e3) * 1e3) * 1e6)};
  nanosleep(&t, NULL);
}

/* Sleeps to just before `until`, then spins, for a send time that is exact. */
static void WaitUntil(double until) {
  SleepMs(until - Now() - 0.3);
  while (Now() < until) {
  }
}

/* --- the program's scheduling ------------------------------------------------ */
static int sched_fd = -1;

static long long Wakes(void) {
  char buf[128];
  if (sched_fd < 0) return -1;
  const ssize_t n = pread(sched_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  buf[n] = 0;
  unsigned long long run = 0, wait = 0, count = 0;
  if (sscanf(buf, "%llu %llu %llu", &run, &wait, &count) != 3) return -1;
  return (long long)count;
}

/* Processor time of all the program's threads, in nanoseconds, and how many. */
static unsigned long long CpuNanos(int* threads) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)child);
  DIR* d = opendir(path);
  unsigned long long sum = 0;
  *threads = 0;
  if (d == NULL) return 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    char file[320];
    snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)child, e->d_name);
    FILE* f = fopen(file, "r");
    if (f == NULL) continue;
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) == 1) {
      sum += ns;
      ++*threads;
    }
    fclose(f);
  }
  closedir(d);
  return sum;
}

static long StatusKib(const char* field) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* f = fopen(path, "r");
  if (f == NULL) return -1;
  long v = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, field, n) == 0 && line[n] == ':') v = strtol(line + n + 1, NULL, 10);
  fclose(f);
  return v;
}

static int ChildGone(void) {
  if (child_gone) return 1;
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == child) child_gone = 1;
  return child_gone;
}

/* --- the screen's pixels ---------------------------------------------------- */
static XShmSegmentInfo shm;
static XImage* image;
static unsigned char* previous;
static double poll_sum, poll_max;
static long poll_count;

static void ShmOpen(int w, int h) {
  image = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), (unsigned)DefaultDepth(dpy, DefaultScreen(dpy)),
                          ZPixmap, NULL, &shm, (unsigned)w, (unsigned)h);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)h, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, NULL);
  previous = malloc((size_t)image->bytes_per_line * (size_t)h);
}

/* Reads the rectangle (at most the window's size) into `image`; returns its
 * size in bytes, rows packed at bytes_per_line. */
static size_t Grab(int x, int y, int w, int h) {
  const double t = Now();
  image->width = w;
  image->height = h;
  image->bytes_per_line = w * (image->bits_per_pixel / 8);
  XShmGetImage(dpy, root, image, x, y, AllPlanes);
  const double d = Now() - t;
  poll_sum += d;
  ++poll_count;
  if (d > poll_max) poll_max = d;
  return (size_t)image->bytes_per_line * (size_t)h;
}

static int AnyNonBlack(size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if ((unsigned char)image->data[i] != 0 && (i % 4) != 3) return 1;
  return 0;
}

/* --- xdotool -------------------------------------------------------------------- */
static pid_t Xdotool(const char* a, const char* b, const char* c, const char* d) {
  char* argv[] = {"xdotool", (char*)a, (char*)b, (char*)c, (char*)d, NULL};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", NULL, NULL, argv, environ) != 0) {
    fprintf(stderr, "perf-probe: cannot start xdotool\n");
    exit(1);
  }
  return pid;
}

static void Reap(pid_t pid) {
  int status;
  waitpid(pid, &status, 0);
}

/* --- the beat ---------------------------------------------------------------- */
static int beat_mode;
static double beat_last, beat_period;

/* Waits for the next wake-up of the main thread; its time, or -1 after `limit` ms. */
static double NextWake(double limit) {
  const long long start = Wakes();
  const double end = Now() + limit;
  while (Now() < end) {
    const long long w = Wakes();
    if (w != start) return Now();
  }
  return -1;
}

/* Two idle wake-ups 40..60 ms apart with none between: the poll's beat. */
static int FindBeat(void) {
  double prev = NextWake(500);
  for (int tries = 0; tries < 40 && prev > 0; ++tries) {
    const double w = NextWake(500);
    if (w < 0) return 0;
    if (w - prev > 40 && w - prev < 60) {
      beat_last = w;
      beat_period = w - prev;
      return 1;
    }
    prev = w;
  }
  return 0;
}

/* --- one measured input -------------------------------------------------------- */
#define MAX_WAKES 4096
static double wake_at[MAX_WAKES];
static int wake_count;

typedef struct {
  double total, handling;
  int ok;
} Answer;

/* Sends the input at a chosen time and watches until the rectangle changes
 * (or, with w == 0, until the process is gone). */
static Answer Measure(const char* a1, const char* a2, const char* a3, int x, int y, int w, int h, unsigned* seed) {
  Answer r = {0, 0, 0};
  size_t bytes = 0;
  if (w > 0) {
    bytes = Grab(x, y, w, h);
    memcpy(previous, image->data, bytes);
  }
  double tc;
  if (beat_mode) {
    if (!FindBeat()) return r;
    /* A random moment in the beat, so the totals show the whole spread. */
    *seed = *seed * 1103515245u + 12345u;
    const double frac = (double)((*seed >> 8) % 10000) / 10000.0;
    tc = beat_last + 0.5 + frac * (beat_period - 1.0);
    WaitUntil(tc);
  } else {
    /* Right after an idle wake-up, so the next one is the input's. */
    NextWake(200);
  }
  wake_count = 0;
  long long last = Wakes();
  tc = Now();
  const pid_t xdo = Xdotool(a1, a2, a3, NULL);
  double tp = -1;
  const double give_up = tc + 3000;
  while (Now() < give_up) {
    const long long now_wakes = Wakes();
    if (now_wakes != last) {
      if (wake_count < MAX_WAKES) wake_at[wake_count++] = Now();
      last = now_wakes;
    }
    if (w > 0) {
      Grab(x, y, w, h);
      if (memcmp(previous, image->data, bytes) != 0) {
        tp = Now();
        break;
      }
    } else if (ChildGone()) {
      tp = Now();
      break;
    }
  }
  Reap(xdo);
  if (tp < 0) return r;
  r.ok = 1;
  r.total = tp - tc;
  double start = -1;
  if (beat_mode) {
    /* The beat that took the input: the first wake-up in the last beat
     * window that opened before the picture changed. */
    double window = beat_last + beat_period - 1.5;
    while (window + beat_period < tp) window += beat_period;
    for (int i = 0; i < wake_count; ++i)
      if (wake_at[i] >= window) {
        start = wake_at[i];
        break;
      }
  } else if (wake_count > 0) {
    start = wake_at[0];
  }
  r.handling = start > 0 ? tp - start : -1;
  return r;
}

int main(int argc, char** argv) {
  double idle = 10;
  unsigned seed = 1;
  int first_cmd = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      first_cmd = i + 1;
      break;
    }
    if (strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
      idle = atof(argv[++i]);
    else if (strcmp(argv[i], "--beat") == 0)
      beat_mode = 1;
    else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
      seed = (unsigned)atoi(argv[++i]);
  }
  if (first_cmd < 0 || first_cmd >= argc) {
    fprintf(stderr, "usage: perf-probe [--idle S] [--beat] [--seed N] [actions] -- PROGRAM [ARG ...]\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (dpy == NULL || !XShmQueryExtension(dpy)) {
    fprintf(stderr, "perf-probe: no X display with shared memory images\n");
    return 1;
  }
  root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  /* --- start-up: exec to the window mapped, then to its first frame shown --- */
  const double t0 = Now();
  if (posix_spawnp(&child, argv[first_cmd], NULL, NULL, argv + first_cmd, environ) != 0) {
    fprintf(stderr, "perf-probe: cannot start %s\n", argv[first_cmd]);
    return 1;
  }
  char sched_path[64];
  snprintf(sched_path, sizeof sched_path, "/proc/%d/task/%d/schedstat", (int)child, (int)child);
  sched_fd = open(sched_path, O_RDONLY);
  Window win = 0;
  double mapped = -1;
  while (win == 0 && Now() - t0 < 10000) {
    if (ChildGone()) break;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && e.xmap.event == root) {
        win = e.xmap.window;
        mapped = Now();
      }
    }
    if (win == 0) SleepMs(0.05);
  }
  if (win == 0) {
    printf("failed no-window\n");
    if (!ChildGone()) kill(child, SIGKILL);
    return 1;
  }
  XWindowAttributes wa;
  XGetWindowAttributes(dpy, win, &wa);
  win_x = wa.x;
  win_y = wa.y;
  win_w = wa.width;
  win_h = wa.height;
  ShmOpen(win_w, win_h);
  double first = -1, changed = -1;
  size_t bytes = 0;
  while (Now() - t0 < 10000 && !ChildGone()) {
    bytes = Grab(win_x, win_y, win_w, win_h);
    if (AnyNonBlack(bytes)) {
      first = Now();
      break;
    }
  }
  if (first < 0) {
    printf("failed no-frame\n");
    if (!ChildGone()) kill(child, SIGKILL);
    return 1;
  }
  /* Settled: the picture unchanged for 400 ms. */
  memcpy(previous, image->data, bytes);
  changed = first;
  while (Now() - changed < 400 && !ChildGone()) {
    Grab(win_x, win_y, win_w, win_h);
    if (memcmp(previous, image->data, bytes) != 0) {
      changed = Now();
      memcpy(previous, image->data, bytes);
    }
  }
  printf("window %d %d %d %d\n", win_x, win_y, win_w, win_h);
  printf("start_mapped %.3f\n", mapped - t0);
  printf("start_first %.3f\n", first - t0);
  printf("start_settled %.3f\n", changed - t0);
  printf("poll_full_mean %.3f\npoll_full_max %.3f\n", poll_sum / (double)poll_count, poll_max);
  fflush(stdout);

  /* --- idle -------------------------------------------------------------- */
  int threads = 0;
  const unsigned long long cpu0 = CpuNanos(&threads);
  const double i0 = Now();
  SleepMs(idle * 1e3);
  const unsigned long long cpu1 = CpuNanos(&threads);
  const double i1 = Now();
  printf("idle_cpu_pct %.4f\n", (double)(cpu1 - cpu0) / ((i1 - i0) * 1e6) * 100.0);
  printf("threads %d\n", threads);
  printf("hwm_kib %ld\n", StatusKib("VmHWM"));
  printf("rss_kib %ld\n", StatusKib("VmRSS"));
  fflush(stdout);

  /* --- the actions ---------------------------------------------------------- */
  for (int i = 1; i < first_cmd - 1; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--idle") == 0 || strcmp(a, "--seed") == 0) {
      ++i;
      continue;
    }
    poll_sum = 0;
    poll_count = 0;
    poll_max = 0;
    if (strncmp(a, "click:", 6) == 0) {
      int x = 0, y = 0;
      sscanf(a + 6, "%d,%d", &x, &y);
      char xs[16], ys[16];
      snprintf(xs, sizeof xs, "%d", win_x + x);
      snprintf(ys, sizeof ys, "%d", win_y + y);
      Reap(Xdotool("mousemove", xs, ys, NULL));
      SleepMs(150);
      const int cx = win_x + x - (x - 8) % 24, cy = win_y + y - (y - 24) % 24;
      const Answer r = Measure("click", "1", NULL, cx, cy, 24, 24, &seed);
      if (r.ok)
        printf("click %.3f %.3f %.3f\n", r.total, r.handling, poll_sum / (double)poll_count);
      else
        printf("click_failed\n");
    } else if (strncmp(a, "key:", 4) == 0) {
      char name[32] = {0};
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      const char* colon = strchr(a + 4, ':');
      if (colon == NULL) continue;
      snprintf(name, sizeof name, "%.*s", (int)(colon - (a + 4)), a + 4);
      sscanf(colon + 1, "%d,%d,%d,%d", &x1, &y1, &x2, &y2);
      const Answer r = Measure("key", name, NULL, win_x + x1, win_y + y1, x2 - x1 + 1, y2 - y1 + 1, &seed);
      if (r.ok)
        printf("key %.3f %.3f %.3f\n", r.total, r.handling, poll_sum / (double)poll_count);
      else
        printf("key_failed\n");
      SleepMs(600); /* let a paced redraw finish */
    } else if (strcmp(a, "exit") == 0) {
      const Answer r = Measure("key", "Escape", NULL, 0, 0, 0, 0, &seed);
      if (r.ok)
        printf("exit %.3f %.3f\n", r.total, r.handling);
      else
        printf("exit_failed\n");
    }
    fflush(stdout);
  }
  if (!ChildGone()) {
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
  }
  return 0;
}
