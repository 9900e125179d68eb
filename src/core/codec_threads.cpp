#include "core/codec_threads.h"

namespace rastello {
namespace {
thread_local int codecThreads = 1;
}

int CodecThreads() { return codecThreads; }
void SetCodecThreads(int threads) { codecThreads = threads > 1 ? threads : 1; }

}  // namespace rastello
