#pragma once
// Some libraries print diagnostics on standard error with no switch to
// turn them off: Debian's libjxl writes a line for every failed check of a
// broken file, ahead of the one line we print about it. Such a library's
// own reference to `stderr` is pointed at a stream that drops what it is
// given, once, before its first use by us. Only that library's writes
// change; ours and every other library's, on any thread, stay as they are
// (no file descriptor is touched).
namespace rastello {

// `symbol` is a function of the library. False when it cannot be done
// (another platform, or a library that does not name `stderr`): the
// library works as before and still prints.
bool SilenceLibraryStderr(const void* symbol);

}  // namespace rastello
