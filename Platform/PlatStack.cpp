#include "Platform/PlatStack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Platform/PlatError.h"

namespace Plat {

namespace {

struct Symbol {
  std::uint64_t start;
  std::uint64_t size;
  std::uint32_t name;  // offset in the table's names
};

// The function symbols of one loaded file, by start address.
struct SymbolTable {
  std::string file;
  std::uintptr_t bias = 0;
  std::vector<Symbol> symbols;
  std::string names;
};

pthread_mutex_t gTablesLock = PTHREAD_MUTEX_INITIALIZER;
// Test hook: the next lookup under the lock fails as an allocation would.
std::atomic<bool> gFailNextLookup{false};

// Holds the tables' lock for a scope, so that a failure inside (an
// allocation, mostly) releases it on its way out.
class TablesHold {
 public:
  TablesHold() noexcept { pthread_mutex_lock(&gTablesLock); }
  ~TablesHold() { pthread_mutex_unlock(&gTablesLock); }
  TablesHold(const TablesHold&) = delete;
  TablesHold& operator=(const TablesHold&) = delete;
};
// Kept to the end of the process (traces may be printed while it exits).
std::vector<SymbolTable*>* gTables = nullptr;

bool inFile(std::uint64_t offset, std::uint64_t length, std::size_t fileSize) {
  return offset <= fileSize && length <= fileSize - offset;
}

// Reads the static symbol table (.symtab) of an ELF file; false when it has
// none or the file cannot be read. Every offset is checked against the file.
bool readSymbols(const char* path, SymbolTable* table) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    ::close(fd);
    return false;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  const unsigned char* base = static_cast<const unsigned char*>(map);
  const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  bool ok = false;
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
      eh->e_shentsize == sizeof(Elf64_Shdr) &&
      inFile(eh->e_shoff, std::uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr), size)) {
    const Elf64_Shdr* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
      if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
      const Elf64_Shdr& strings = sh[sh[i].sh_link];
      if (!inFile(sh[i].sh_offset, sh[i].sh_size, size) || !inFile(strings.sh_offset, strings.sh_size, size) ||
          strings.sh_size == 0 || strings.sh_size > UINT32_MAX)
        continue;
      table->names.assign(reinterpret_cast<const char*>(base + strings.sh_offset), strings.sh_size);
      table->names.back() = 0;
      const Elf64_Sym* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
      std::size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
      for (std::size_t k = 0; k < n; ++k) {
        int type = ELF64_ST_TYPE(syms[k].st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || syms[k].st_shndx == SHN_UNDEF || syms[k].st_value == 0 ||
            syms[k].st_name >= strings.sh_size)
          continue;
        table->symbols.push_back(Symbol{syms[k].st_value, syms[k].st_size, syms[k].st_name});
      }
      std::sort(table->symbols.begin(), table->symbols.end(),
                [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
      ok = true;
      break;
    }
  }
  ::munmap(map, size);
  return ok;
}

// The table of a loaded file, read on first use; null when it has none.
SymbolTable* tableFor(const char* file, std::uintptr_t bias) {
  if (!gTables) gTables = new std::vector<SymbolTable*>();
  for (SymbolTable* t : *gTables)
    if (t->bias == bias && t->file == file) return t->symbols.empty() ? nullptr : t;
  SymbolTable* t = new SymbolTable();
  t->file = file;
  t->bias = bias;
  if (!readSymbols(file, t)) t->symbols.clear();
  gTables->push_back(t);
  return t->symbols.empty() ? nullptr : t;
}

// The raw name of the symbol holding address in the file's symbol table, copied out.
bool tableName(const char* file, std::uintptr_t bias, std::uintptr_t address, std::string* out) {
  TablesHold hold;
  if (gFailNextLookup.exchange(false)) throw std::bad_alloc();
  bool found = false;
  if (SymbolTable* t = tableFor(file, bias)) {
    std::uint64_t key = address - bias;
    auto it = std::upper_bound(t->symbols.begin(), t->symbols.end(), key,
                               [](std::uint64_t k, const Symbol& s) { return k < s.start; });
    if (it != t->symbols.begin()) {
      --it;
      if (key < it->start + std::max<std::uint64_t>(it->size, 1)) {
        *out = t->names.c_str() + it->name;
        found = true;
      }
    }
  }
  return found;
}

void copyOut(const char* text, char* buf, std::size_t size) {
  std::size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(buf, text, n);
  buf[n] = 0;
}

}  // namespace

bool symbolsInit() noexcept { return true; }

void failNextSymbolLookup() noexcept { gFailNextLookup.store(true); }

__attribute__((noinline)) int captureStack(void** frames, int count, int skip) noexcept {
  constexpr int kMax = 512;
  if (count <= 0 || !frames) return 0;
  if (skip < 0) skip = 0;
  void* all[kMax];
  int got = ::backtrace(all, std::min(kMax, count + skip + 4));
  // The walk may hold frames of its own (an interposed backtrace, say) before
  // ours: the caller's frame is the one holding our return address.
  void* caller = __builtin_return_address(0);
  int first = std::min(got, 1);
  for (int i = 0; i < got; ++i)
    if (all[i] == caller) {
      first = i;
      break;
    }
  first = std::min(got, first + skip);
  int n = std::min(count, got - first);
  for (int i = 0; i < n; ++i) frames[i] = all[first + i];
  return n;
}

bool symbolName(const void* address, char* buf, std::size_t size) noexcept {
  if (!buf || size == 0) return false;
  buf[0] = 0;
  Dl_info info{};
  link_map* map = nullptr;
  if (!address || !::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
    setLastError(kErrorInvalidAddress);
    return false;
  }
  std::string raw;
  if (info.dli_sname) {
    raw = info.dli_sname;
  } else if (map) {
    const char* file = map->l_name && map->l_name[0] ? map->l_name : "/proc/self/exe";
    try {
      if (!tableName(file, map->l_addr, reinterpret_cast<std::uintptr_t>(address), &raw)) raw.clear();
    } catch (...) {
      raw.clear();
    }
  }
  if (raw.empty()) {
    setLastError(kErrorInvalidAddress);
    return false;
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  copyOut(status == 0 && demangled ? demangled : raw.c_str(), buf, size);
  std::free(demangled);
  return true;
}

}  // namespace Plat
