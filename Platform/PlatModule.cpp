#include "Platform/PlatModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/PlatError.h"

namespace Plat {

namespace {

bool endsWithNoCase(const char* s, std::size_t n, const char* suffix) {
  std::size_t k = std::strlen(suffix);
  return n >= k && strncasecmp(s + n - k, suffix, k) == 0;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Module* openFile(const std::string& path) {
  return static_cast<Module*>(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

// An element of a search path that names the current folder, or a folder
// relative to it.
bool isRelative(const std::string& dir) { return dir.empty() || dir[0] != '/'; }

// The folders of LD_LIBRARY_PATH, in order.
std::string libraryPath() {
  const char* p = std::getenv("LD_LIBRARY_PATH");
  return p ? p : "";
}

template <class Visit>
bool eachElement(const std::string& path, Visit visit) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find_first_of(":;", start);
    if (visit(path.substr(start, end == std::string::npos ? std::string::npos : end - start))) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The folders the loader uses after LD_LIBRARY_PATH when that path cannot be
// trusted to the loader itself.
constexpr const char* kSystemFolders[] = {
    "/usr/local/lib",
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
    "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
    "/lib64",
    "/usr/lib64",
    "/lib",
    "/usr/lib",
};

// The loader's default path without the current folder.
Module* openOnDefaultPath(const std::string& file) {
  std::string path = libraryPath();
  bool relative = false;
  bool plantable = false;
  eachElement(path, [&](const std::string& dir) {
    if (isRelative(dir)) {
      relative = true;
      if (fileExists((dir.empty() ? std::string(".") : dir) + "/" + file)) plantable = true;
    }
    return false;
  });
  if (!relative) return static_cast<Module*>(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  // The loader would look in the relative elements too: walk the absolute
  // ones here, then leave the rest to the loader only when no relative
  // element holds the file.
  Module* found = nullptr;
  eachElement(path, [&](const std::string& dir) {
    if (isRelative(dir) || !fileExists(dir + "/" + file)) return false;
    found = openFile(dir + "/" + file);
    return true;
  });
  if (found) return found;
  if (!plantable) return static_cast<Module*>(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  for (const char* dir : kSystemFolders) {
    std::string candidate = std::string(dir) + "/" + file;
    if (fileExists(candidate)) return openFile(candidate);
  }
  return nullptr;
}

std::string findOwnFolder() {
  Dl_info info{};
  link_map* map = nullptr;
  if (!::dladdr1(reinterpret_cast<void*>(&ownModuleFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
    return "";
  std::string file;
  if (!map || !map->l_name || !map->l_name[0]) {
    // The main program: its name as started may be relative to a folder left since.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    file.assign(buf, static_cast<std::size_t>(n));
  } else {
    char* real = ::realpath(map->l_name, nullptr);
    if (!real) return "";
    file = real;
    std::free(real);
  }
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || file[0] != '/') return "";
  return file.substr(0, slash);
}

}  // namespace

bool moduleFileName(const char* name, char* buf, std::size_t size) noexcept {
  if (!name || !buf || size == 0) return false;
  std::size_t n = std::strlen(name);
  if (endsWithNoCase(name, n, ".dll")) n -= 4;
  int written = std::snprintf(buf, size, "lib%.*s.so", static_cast<int>(n), name);
  return written > 0 && static_cast<std::size_t>(written) < size;
}

const char* ownModuleFolder() noexcept {
  // Kept to the end of the process: late users at exit still read it.
  static const std::string* const folder = new std::string(findOwnFolder());
  return folder->c_str();
}

Module* loadModule(const char* name) noexcept {
  Module* module = nullptr;
  if (name && name[0] == '/') {
    module = openFile(name);
  } else if (name && name[0] && !std::strchr(name, '/')) {
    char file[PATH_MAX];
    if (moduleFileName(name, file, sizeof file)) {
      std::string own = ownModuleFolder();
      if (!own.empty() && fileExists(own + "/" + file))
        module = openFile(own + "/" + file);
      else
        module = openOnDefaultPath(file);
    }
  }
  if (!module) setLastError(kErrorModNotFound);
  return module;
}

void* moduleSymbol(Module* module, const char* name) noexcept {
  void* address = module && name ? ::dlsym(module, name) : nullptr;
  if (!address) setLastError(kErrorProcNotFound);
  return address;
}

void freeModule(Module* module) noexcept {
  if (module) ::dlclose(module);
}

}  // namespace Plat
