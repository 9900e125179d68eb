#pragma once
// The HEIF, AVIF and JPEG XL libraries bring some thirty more libraries
// with them (codecs, SIMD dispatchers), whose loading and start-up work
// would cost every process about 25 ms, mostly for pictures it never meets.
// On Linux they are therefore opened when a picture first needs one; the
// Windows build links its static kit as usual and calls them directly.
//
// An adapter lists the functions it calls with RASTELLO_LATE_LIBRARY. On
// Linux each becomes a function pointer of the same name in namespace
// rastello, which an unqualified call inside the namespace finds before the
// library's own declaration, so the calls stay written as plain calls. The
// adapter asks <Name>Loaded() before its first call on any path; until that
// has answered true the pointers are null.
#include <cstring>

#include "core/failure.h"

#if defined(__linux__) && defined(RASTELLO_LATE_LIBRARIES)
#include <dlfcn.h>

namespace rastello {

// The library under its soname, or null when it cannot be opened.
void* OpenLateLibrary(const char* soname);

// Points the function pointer at `pointer` (of `size` bytes) at the
// library's symbol of that name; false when the library lacks it.
bool BindLateSymbol(void* library, const char* name, void* pointer, std::size_t size);

}  // namespace rastello

#define RASTELLO_LATE_POINTER(name) inline decltype(&::name) name = nullptr;
#define RASTELLO_LATE_BIND(name) &&BindLateSymbol(library, #name, &name, sizeof name)
#define RASTELLO_LATE_LIBRARY(Name, soname_, LIST)                         \
  namespace rastello {                                                      \
  LIST(RASTELLO_LATE_POINTER)                                               \
  inline bool Name##Loaded() {                                              \
    static const bool loaded = [] {                                         \
      void* library = OpenLateLibrary(soname_);                             \
      return library != nullptr LIST(RASTELLO_LATE_BIND);                   \
    }();                                                                    \
    if (!loaded) SetFailure(FailureKind::Unsupported, soname_ " is missing or lacks a function"); \
    return loaded;                                                          \
  }                                                                         \
  }
#else
#define RASTELLO_LATE_LIBRARY(Name, soname_, LIST) \
  namespace rastello {                             \
  inline bool Name##Loaded() { return true; }      \
  }
#endif
