#pragma once
// Threads a codec may use for the picture in hand on this thread. The
// parallel runner hands its spare cores to the rows in progress (one large
// picture gets them all); everywhere else it stays 1.
namespace rastello {

int CodecThreads();
void SetCodecThreads(int threads);

// The cores this process may run on (its affinity: taskset, containers,
// "start /affinity"), at least 1.
int UsableCores();

}  // namespace rastello
