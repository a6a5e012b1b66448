#include "host/host_signals.h"

#include <signal.h>

#include <array>
#include <csignal>

namespace kelpin {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_stop_requested = 0;
bool g_installed = false;
// What each signal did before; put back by RestoreHostSignals.
std::array<struct sigaction, kStopSignals.size()> g_previous{};
std::array<bool, kStopSignals.size()> g_replaced{};

// Async-signal-safe: one store to a sig_atomic_t and nothing else.
extern "C" void OnStopSignal(int) { g_stop_requested = 1; }

}  // namespace

void InstallHostSignals() {
  if (g_installed) return;
  g_installed = true;
  g_stop_requested = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    g_replaced[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) continue;
    // Only a signal at its default action is ours to take; one inherited as
    // ignored, or already handled by someone, is left as it is.
    if ((g_previous[i].sa_flags & SA_SIGINFO) != 0 || g_previous[i].sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: a file write in progress goes on
    // and the flag is seen at the next poll.
    action.sa_flags = SA_RESTART;
    g_replaced[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

void RestoreHostSignals() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (g_replaced[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
  g_installed = false;
  g_stop_requested = 0;
}

bool TakeHostStopRequest() {
  if (g_stop_requested == 0) return false;
  g_stop_requested = 0;
  return true;
}

}  // namespace kelpin
