#pragma once
// Start-up registration of every reader and writer, in their fixed order.

namespace rastello {

// Safe to call more than once: later calls do nothing.
void RegisterCodecs();

}  // namespace rastello
