#pragma once
// One object of a type per thread, made on first use. On Windows not a
// thread_local object: MinGW's emulated thread-local storage can free such an
// object's storage at a thread's end before its destructor runs, which then
// frees what it holds a second time. There the objects hang off fiber-local
// storage, whose callback destroys them.
namespace rastello {

namespace detail {
using FreeFunction = void (*)(void*);
int NewThreadRecordIndex();
// This thread's pointer for `index`; `free` destroys what it points to.
void*& ThreadRecordPointer(int index, FreeFunction free);
}  // namespace detail

template <typename T>
T& ThreadRecord() {
#ifdef _WIN32
  static const int index = detail::NewThreadRecordIndex();
  void*& pointer = detail::ThreadRecordPointer(index, [](void* p) { delete static_cast<T*>(p); });
  if (!pointer) pointer = new T();
  return *static_cast<T*>(pointer);
#else
  thread_local T record;
  return record;
#endif
}

}  // namespace rastello
