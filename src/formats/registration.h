#pragma once
// Start-up registration of every format's reader and writer, in their
// fixed order, and of the readers that go by extension.

namespace rastello {

// Safe to call more than once: later calls do nothing.
void RegisterCodecs();

}  // namespace rastello
