#pragma once
// How the programs end on a signal without leaving temporary files behind.
#include <atomic>

namespace rastello {

// The first SIGINT, SIGTERM or SIGHUP sets `stop`: the caller begins no new
// file, lets the ones in progress finish and ends as after a cancel. A
// second one removes the temporary files of the outputs still being written
// and ends the process at once, as that signal would have. `stop` must live
// until the process ends.
void InstallStopSignals(std::atomic<bool>& stop);

}  // namespace rastello
