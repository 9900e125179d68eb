#pragma once
// Threads a codec may use for the picture in hand on this thread. The
// parallel runner hands its spare cores to the rows in progress (one large
// picture gets them all); everywhere else it stays 1.
namespace rastello {

int CodecThreads();
void SetCodecThreads(int threads);

}  // namespace rastello
