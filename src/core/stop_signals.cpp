#include "core/stop_signals.h"

#include "core/safe_output.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace rastello {
namespace {

std::atomic<bool>* gStop = nullptr;
std::atomic<int> gSignals{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

#ifndef _WIN32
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
#ifndef _WIN32
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Each handler runs to its end before the next signal is taken.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
#endif
}

}  // namespace rastello
