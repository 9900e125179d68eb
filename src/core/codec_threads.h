#pragma once
// How many cores there are to share out: the parallel runner gives the
// rows in progress the cores no row uses (EncodeSettings::codecThreads for
// the writers, ImageTable::SetCodecThreads for the readers).
namespace rastello {

// The cores this process may run on (its affinity: taskset, containers,
// "start /affinity"), at least 1.
int UsableCores();

}  // namespace rastello
