#pragma once
// How the programs end on a signal without leaving temporary files behind.
#include <atomic>
#include <functional>

namespace rastello {

// How a second Ctrl-C ends the process: 128 + SIGINT, as shells report a
// program that SIGINT ended. On POSIX the signal itself ends it (so a
// calling shell also stops its own loop); on Windows it is the exit code.
inline constexpr int kInterruptedStatus = 130;

// The first SIGINT, SIGTERM or SIGHUP (on Windows Ctrl-C or Ctrl-Break) sets
// `stop`: the caller begins no new file, lets the ones in progress finish
// and ends as after a cancel. A second one removes the temporary files of
// the outputs still being written and ends the process at once, as that
// signal would have (Ctrl-C and Ctrl-Break with kInterruptedStatus). `stop`
// must live until the process ends.
void InstallStopSignals(std::atomic<bool>& stop);

// What must still be done when the second signal ends the process (a
// report completed and flushed), or empty for nothing. It runs on a thread
// of its own while the files in progress go on, before their temporary
// files are removed; a third signal ends the process at once whatever it is
// doing. Setting another (or empty) waits for a call in progress, so what
// it uses may be destroyed afterwards.
void SetLastWords(std::function<void()> work);

}  // namespace rastello
