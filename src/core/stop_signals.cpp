#include "core/stop_signals.h"

#include "core/safe_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace rastello {
namespace {

std::atomic<bool>* gStop = nullptr;
std::atomic<int> gSignals{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and closing the console window come through the
// console API, each on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // A closing console ends the process soon whatever the handler does, so
  // it counts as the second signal at once.
  if (gSignals.fetch_add(1) == 0 && event != CTRL_CLOSE_EVENT) {
    gStop->store(true);
    return TRUE;
  }
  RemovePendingTemporaryFiles();
  return FALSE;  // the default handler ends the process
}
#else
extern "C" void OnStopSignal(int number) {
  if (gSignals.fetch_add(1) == 0) {
    gStop->store(true);
    return;
  }
  RemovePendingTemporaryFiles();
  std::signal(number, SIG_DFL);
  std::raise(number);
}
#endif

}  // namespace

void InstallStopSignals(std::atomic<bool>& stop) {
  gStop = &stop;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Each handler runs to its end before the next signal is taken.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
#endif
}

}  // namespace rastello
