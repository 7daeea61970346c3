#include "Igc/IgcKey.h"

#include <new>

#include "Igc/IgcExceptionQueue.h"

namespace {

// The registry: a map built on first use under its mutex and never
// destroyed, so that lookups made by late static destructors find it empty
// rather than gone. Its nodes are deleted at exit.
constinit IgcMutex gRegistryLock("IgcKey::RegistryLock");
alignas(IgcIdMap) unsigned char gMapStorage[sizeof(IgcIdMap)];
IgcIdMap* gMap = nullptr;  // under gRegistryLock

IgcIdMap& mapLocked() {
  if (!gMap) gMap = ::new (gMapStorage) IgcIdMap();
  return *gMap;
}

IgcKeyNode_* findLocked(int32_t id) noexcept {
  return gMap ? static_cast<IgcKeyNode_*>(gMap->find(static_cast<int>(id))) : nullptr;
}

struct IgcKeyRegistryAtExit_ {
  constexpr IgcKeyRegistryAtExit_() noexcept = default;
  ~IgcKeyRegistryAtExit_() { IgcKey::clearRegistry(); }
};
constinit IgcKeyRegistryAtExit_ gAtExit;

}  // namespace

int32_t IgcKey::idOf(const char* name) noexcept {
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) {
    int32_t c = static_cast<signed char>(*p);
    h ^= (h << 5) ^ static_cast<uint32_t>(c);
  }
  return static_cast<int32_t>(h);
}

int32_t IgcKey::registerKey(const char* name, const char* description) {
  int32_t id = idOf(name);
  IgcKeyNode_* node = new IgcKeyNode_(id, name, description);
  const char* taken = nullptr;
  {
    IgcMutexLock lock(gRegistryLock);
    if (IgcKeyNode_* old = findLocked(id)) {
      taken = old->name();
    } else {
      try {
        mapLocked().insert(node);
      } catch (...) {
        delete node;
        throw;
      }
      return id;
    }
  }
  delete node;
  throw new IgcEx_KeyCollision(IgcHere, name, taken);
}

const char* IgcKey::name(int32_t id) noexcept {
  IgcMutexLock lock(gRegistryLock);
  IgcKeyNode_* n = findLocked(id);
  return n ? n->name() : nullptr;
}

const char* IgcKey::description(int32_t id) noexcept {
  IgcMutexLock lock(gRegistryLock);
  IgcKeyNode_* n = findLocked(id);
  return n ? n->description() : nullptr;
}

const char* IgcKey::dumpName(int32_t id) noexcept {
  const char* n = name(id);
  return n ? n : kUnregisteredName;
}

const char* IgcKey::dumpDescription(int32_t id) noexcept {
  const char* d = description(id);
  return d ? d : kNoDescription;
}

void IgcKey::clearRegistry() noexcept {
  IgcMutexLock lock(gRegistryLock);
  try {
    if (gMap) gMap->removeAndDeleteAll();
  } catch (IgcException* e) {
    IgcPostException(e);
  }
}

void IgcKey::dump(std::ostream& os, int detail, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << dumpName(id_);
  if (detail > 0) os << " [" << id_ << "] " << dumpDescription(id_);
  os << std::endl;
}

IgcEx_KeyCollision::IgcEx_KeyCollision(IgcWhere* where, const char* newName, const char* registeredName) noexcept
    : IgcFormattedException(where, nullptr) {
  format("IgcKey Collision: %s collides with %s", newName, registeredName);
}
