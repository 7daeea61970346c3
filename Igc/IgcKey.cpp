#include "Igc/IgcKey.h"

#include <new>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcString.h"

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

namespace {

// An entry whose name and description are heap copies, freed with it.
class IgcKeyNodeCopied_ final : public IgcKeyNode_ {
 public:
  IgcKeyNodeCopied_(int32_t id, char* name, char* description) noexcept : IgcKeyNode_(id, name, description) {}
  ~IgcKeyNodeCopied_() override {
    delete[] const_cast<char*>(name());
    delete[] const_cast<char*>(description());
  }
};

// Inserts the node under its id, or deletes it and raises the collision
// (the new name is copied into the exception's text before the node goes).
int32_t insertOrCollide(IgcKeyNode_* node) {
  const int32_t id = node->id();
  {
    IgcMutexLock lock(gRegistryLock);
    IgcKeyNode_* old = findLocked(id);
    if (!old) {
      try {
        mapLocked().insert(node);
      } catch (...) {
        delete node;
        throw;
      }
      return id;
    }
    // Registered names stay until the registry is cleared, which this lock
    // keeps out while the text is formatted.
    IgcEx_KeyCollision* e = nullptr;
    try {
      e = new IgcEx_KeyCollision(IgcNewWhere("IgcKey_I", __LINE__), node->name(), old->name());
    } catch (...) {
      delete node;
      throw;
    }
    delete node;
    throw e;
  }
}

}  // namespace

int32_t IgcKey::registerKey(const char* name, const char* description) {
  return insertOrCollide(new IgcKeyNode_(idOf(name), name, description));
}

int32_t IgcKey::registerKeyCopy(const char* name, const char* description) {
  char* nameCopy = IgcStrDup(name);
  char* descriptionCopy = nullptr;
  IgcKeyNode_* node = nullptr;
  try {
    if (description) descriptionCopy = IgcStrDup(description);
    node = new IgcKeyNodeCopied_(idOf(nameCopy), nameCopy, descriptionCopy);
  } catch (...) {
    delete[] nameCopy;
    delete[] descriptionCopy;
    throw;
  }
  return insertOrCollide(node);
}

int32_t IgcKeyHashName(const char* name) noexcept { return IgcKey::idOf(name); }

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
