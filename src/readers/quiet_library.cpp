#include "readers/quiet_library.h"

#include <cstdint>
#include <cstdio>  // before the test below: it defines __GLIBC__
#include <cstring>

#if defined(__linux__) && defined(__GLIBC__)
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace rastello {

#if defined(__linux__) && defined(__GLIBC__)
namespace {

#if __ELF_NATIVE_CLASS == 64
#define RASTELLO_R_SYM ELF64_R_SYM
#else
#define RASTELLO_R_SYM ELF32_R_SYM
#endif

ssize_t Drop(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }

// What the silenced libraries read as `stderr`: a stream that takes
// everything and keeps nothing, unbuffered so no thread's text waits in it.
std::FILE* droppedStderr = nullptr;

bool MakeDroppingStream() {
  cookie_io_functions_t io{};
  io.write = Drop;
  droppedStderr = fopencookie(nullptr, "w", io);
  if (!droppedStderr) return false;
  std::setvbuf(droppedStderr, nullptr, _IONBF, 0);
  return true;
}

// The dynamic section's addresses: glibc has already added the load
// address to most of them where the section is writable; elsewhere they
// are offsets.
template <class T>
const T* Address(ElfW(Addr) base, ElfW(Addr) value) {
  return reinterpret_cast<const T*>(value < base ? base + value : value);
}

struct RelroSearch {
  ElfW(Addr) base = 0;
  std::uintptr_t start = 0, end = 0;  // pages made read-only after relocation
};

int FindRelro(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<RelroSearch*>(data);
  if (info->dlpi_addr != search->base) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_GNU_RELRO) continue;
    search->start = (info->dlpi_addr + p.p_vaddr) & ~(page - 1);
    search->end = (info->dlpi_addr + p.p_vaddr + p.p_memsz) & ~(page - 1);
  }
  return 1;
}

// Points one pointer-sized slot of the library at `value`, lifting the
// read-only protection of its page for the moment of the write.
bool WriteSlot(std::uintptr_t slot, std::uintptr_t value, const RelroSearch& relro) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* const first = reinterpret_cast<void*>(slot & ~(page - 1));
  const bool readOnly = slot >= relro.start && slot < relro.end;
  if (readOnly && mprotect(first, page, PROT_READ | PROT_WRITE) != 0) return false;
  // Aligned and pointer-sized: a thread inside the library reads the old
  // or the new address, both of a valid stream.
  __atomic_store_n(reinterpret_cast<std::uintptr_t*>(slot), value, __ATOMIC_RELEASE);
  if (readOnly) mprotect(first, page, PROT_READ);
  return true;
}

template <class Relocation>
int RedirectIn(const link_map& map, const Relocation* table, std::size_t bytes, const ElfW(Sym)* symbols,
               const char* names, const RelroSearch& relro) {
  int redirected = 0;
  const auto wanted = reinterpret_cast<std::uintptr_t>(&stderr);
  for (std::size_t i = 0; table && i < bytes / sizeof(Relocation); ++i) {
    const std::size_t index = RASTELLO_R_SYM(table[i].r_info);
    if (index == 0 || std::strcmp(names + symbols[index].st_name, "stderr") != 0) continue;
    const std::uintptr_t slot = map.l_addr + table[i].r_offset;
    // Only a slot that holds the address of our own `stderr` is changed.
    if (*reinterpret_cast<const std::uintptr_t*>(slot) != wanted) continue;
    if (WriteSlot(slot, reinterpret_cast<std::uintptr_t>(&droppedStderr), relro)) ++redirected;
  }
  return redirected;
}

}  // namespace

bool SilenceLibraryStderr(const void* symbol) {
  Dl_info info;
  link_map* map = nullptr;
  if (!symbol || !dladdr1(symbol, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map || !map->l_ld)
    return false;
  // The library's relocations against `stderr`, with or without addends.
  const ElfW(Addr) base = map->l_addr;
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela)* rela = nullptr;
  const ElfW(Rel)* rel = nullptr;
  const void* plt = nullptr;
  std::size_t relaBytes = 0, relBytes = 0, pltBytes = 0;
  ElfW(Sxword) pltKind = DT_RELA;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = Address<ElfW(Sym)>(base, d->d_un.d_ptr); break;
      case DT_STRTAB: names = Address<char>(base, d->d_un.d_ptr); break;
      case DT_RELA: rela = Address<ElfW(Rela)>(base, d->d_un.d_ptr); break;
      case DT_RELASZ: relaBytes = d->d_un.d_val; break;
      case DT_REL: rel = Address<ElfW(Rel)>(base, d->d_un.d_ptr); break;
      case DT_RELSZ: relBytes = d->d_un.d_val; break;
      case DT_JMPREL: plt = Address<char>(base, d->d_un.d_ptr); break;
      case DT_PLTRELSZ: pltBytes = d->d_un.d_val; break;
      case DT_PLTREL: pltKind = static_cast<ElfW(Sxword)>(d->d_un.d_val); break;
      default: break;
    }
  }
  if (!symbols || !names) return false;
  static const bool stream = MakeDroppingStream();
  if (!stream) return false;
  RelroSearch relro;
  relro.base = base;
  dl_iterate_phdr(FindRelro, &relro);
  int redirected = RedirectIn(*map, rela, relaBytes, symbols, names, relro) +
                   RedirectIn(*map, rel, relBytes, symbols, names, relro);
  if (pltKind == DT_RELA)
    redirected += RedirectIn(*map, static_cast<const ElfW(Rela)*>(plt), pltBytes, symbols, names, relro);
  else
    redirected += RedirectIn(*map, static_cast<const ElfW(Rel)*>(plt), pltBytes, symbols, names, relro);
  return redirected > 0;
}

#else

bool SilenceLibraryStderr(const void*) { return false; }

#endif

}  // namespace rastello
