#include "core/late_library.h"

#if defined(__linux__) && defined(RASTELLO_LATE_LIBRARIES)
namespace rastello {

void* OpenLateLibrary(const char* soname) {
  // Never closed: the pointers into it stay valid for the whole process.
  return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

bool BindLateSymbol(void* library, const char* name, void* pointer, std::size_t size) {
  void* symbol = dlsym(library, name);
  if (!symbol || size != sizeof symbol) return false;
  // A function pointer from an object pointer: alike on every POSIX system.
  std::memcpy(pointer, &symbol, size);
  return true;
}

}  // namespace rastello
#endif
