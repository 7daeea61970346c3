#include "IgcIo/IgcFileRaw.h"

#include <atomic>

#include "Igc/IgcException.h"
#include "IgcIo/IgcFileSpec_Path.h"
#include "IgcIo/IgcIoException.h"

namespace {

IgcMutex gRegistryLock("IgcFileRaw::RegistryLock");
std::atomic<int> gSerial{0};
// The first file of openFiles, written under the registry lock, so that a
// file already first needs no lock to be touched.
std::atomic<const IgcFileRaw*> gFirst{nullptr};

}  // namespace

IgcMutex& IgcFileRaw::registryLock() noexcept { return gRegistryLock; }

IgcFileRawList& IgcFileRaw::openFiles() noexcept {
  // Never destroyed: files may be closed by threads that outlive the statics.
  static IgcFileRawList* const list = new IgcFileRawList;
  return *list;
}

int IgcFileRaw::openFileCount() noexcept {
  IgcMutexLock lock(gRegistryLock);
  return openFiles().count();
}

IgcFileRaw::IgcFileRaw(IgcFileSpec* spec) : serial_(gSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  spec_.set(spec);
}

IgcFileRaw::~IgcFileRaw() {
  IgcMutexLock lock(gRegistryLock);
  unlist();
}

void IgcFileRaw::listFirst() noexcept {
  IgcFileRawNode::unlink();
  openFiles().prepend(this);
  gFirst.store(this, std::memory_order_release);
}

void IgcFileRaw::unlist() noexcept {
  IgcFileRawNode::unlink();
  if (gFirst.load(std::memory_order_relaxed) == this) gFirst.store(openFiles().first(), std::memory_order_release);
}

bool IgcFileRaw::isListedFirst() const noexcept { return gFirst.load(std::memory_order_acquire) == this; }

IgcSmartPointer<IgcFileSpec> IgcFileRaw::spec() const {
  IgcMutexLock lock(specLock_);
  return spec_;
}

void IgcFileRaw::setSpec(IgcFileSpec* spec) {
  IgcMutexLock registry(gRegistryLock);
  IgcSmartPointer<IgcFileSpec> old;
  {
    IgcMutexLock lock(specLock_);
    old = spec_;
    spec_.assign(spec);
  }
  // The old file spec is released here, outside its lock.
}

IgcString IgcFileRaw::specName() const {
  IgcSmartPointer<IgcFileSpec> s = spec();
  return IgcString(s ? s->name() : nullptr);
}

IgcSmartPointer<IgcFileRaw> IgcFileRaw::open(IgcFileSpec* spec, int mode) {
  IgcMutexLock lock(gRegistryLock);
  for (IgcFileRaw& file : openFiles()) {
    IgcSmartPointer<IgcFileSpec> listed = file.spec();
    if (!listed || !listed->sameAs(*spec)) continue;
    // Another file took the path since this one opened (removed and written
    // anew, or moved over it): it has none of this one's contents.
    if (!file.namesFileAtPath()) continue;
    if (file.isWritable()) throw new IgcIoEx_WriteAccess_UseConflict_ThisApplication(spec->name(), IgcHere);
    IgcSmartPointer<IgcFileRaw> shared;
    // A file whose last reference has gone is still listed until it closes:
    // it is passed over.
    if (shared.assign(&file)) return shared;
  }
  return spec->openRaw(mode);
}

IgcSmartPointer<IgcFileRaw> IgcFileRaw::open(const IgcPathName& path, int mode) {
  IgcSmartPointer<IgcFileSpec> spec = IgcFileSpec_Path::create(path);
  return open(spec.get(), mode);
}

IgcSmartPointer<IgcFileRaw> IgcFileRaw::createTemp(const char* prefix, std::int64_t size) {
  IgcSmartPointer<IgcFileSpec> spec = IgcFileSpec_Path::createTemp(prefix);
  // openRawCreate takes the registry lock while it opens the file.
  return spec->openRawCreate(size);
}
