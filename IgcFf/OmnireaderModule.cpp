/*
 * Binds the entry points of Omnireader.dll to function pointers and wraps each call so that no
 * exception leaves it. The process shares one module object, which instance() builds under gOnce
 * and publishes through gModule. A build that fails with an IgcException is published as null, so
 * callers must test the result before using it. The wrappers call straight through the pointers
 * that the constructor looked up.
 */
#include "IgcFf/OmnireaderModule.h"

#include <atomic>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"

namespace {

// Constant initialization makes these globals usable even from static constructors in other files.
constinit IgcOnce gOnce{};
// Reached from this global for the life of the process.
constinit std::atomic<OmnireaderModule*> gModule{nullptr};
// Counts builds begun, failed ones included. Relaxed order is enough, as no other data is
// published through it.
constinit std::atomic<int> gAttempts{0};

// The call, or the failure value when anything leaves the library.
template <class R, class F>
R guarded(R failure, F&& call) noexcept {
  try {
    return call();
  } catch (IgcException* e) {
    // IgcExceptions are thrown as pointers, so the handler has to take ownership or the object
    // would leak.
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
  // Reached only after an exception. The caller cannot tell this value from the same value
  // returned by the library.
  return failure;
}

}  // namespace

// The base class is given the library first, so that entry can look names up in it. Each cast
// states a signature the compiler cannot check against the library; a wrong parameter list would
// show only when the function is called.
OmnireaderModule::OmnireaderModule() : IgcModule("Omnireader.dll") {
  loadFile_ = entry<Bitmap (*)(const char*)>("Omnireader_LoadFile");
  createBitmap_ = entry<Bitmap (*)(int, int, int)>("Omnireader_CreateBitmap");
  checkFile_ = entry<int (*)(const char*)>("Omnireader_CheckFile");
  bitDepth_ = entry<int (*)(const char*)>("Omnireader_BitDepth");
  saveFile_ = entry<int (*)(Bitmap, const char*, int, int)>("Omnireader_SaveFile");
  closeFile_ = entry<int (*)(Bitmap)>("Omnireader_CloseFile");
  getRow_ = entry<int (*)(Bitmap, int, void*)>("Omnireader_GetRow");
  putRow_ = entry<int (*)(Bitmap, int, const void*)>("Omnireader_PutRow");
  bitmapWidth_ = entry<int (*)(Bitmap)>("Omnireader_BitmapWidth");
  bitmapHeight_ = entry<int (*)(Bitmap)>("Omnireader_BitmapHeight");
  bitmapStrWidth_ = entry<int (*)(Bitmap)>("Omnireader_BitmapStrWidth");
  twainSelect_ = entry<int (*)(int)>("Omnireader_TwainSelect");
  twainEnumSources_ = entry<int (*)(int, int, int)>("Omnireader_TwainEnumSources");
  twainAcquire_ = entry<int (*)(int, int)>("Omnireader_TwainAcquire");
}

OmnireaderModule* OmnireaderModule::instance() {
  IgcOnceHold hold(gOnce);
  if (hold.building()) {
    gAttempts.fetch_add(1, std::memory_order_relaxed);
    OmnireaderModule* made = nullptr;
    try {
      made = new OmnireaderModule();
      made->adopt();
    } catch (IgcException* e) {
      // A missing library or entry point: no module for this process.
      IgcExceptionPtr drop(e);
      made = nullptr;
    }
    // Pairs with the acquire load below: a thread that sees the pointer also sees the function
    // pointers the constructor stored.
    gModule.store(made, std::memory_order_release);
  }
  return gModule.load(std::memory_order_acquire);
}

int OmnireaderModule::loadAttempts() noexcept { return gAttempts.load(std::memory_order_relaxed); }

OmnireaderModule::Bitmap OmnireaderModule::loadFile(const char* path) const {
  // The template argument is spelled out because a bare nullptr would deduce R as std::nullptr_t.
  return guarded<Bitmap>(nullptr, [&] { return loadFile_(path); });
}
OmnireaderModule::Bitmap OmnireaderModule::createBitmap(int width, int height, int bitsPerPixel) const {
  return guarded<Bitmap>(nullptr, [&] { return createBitmap_(width, height, bitsPerPixel); });
}
int OmnireaderModule::checkFile(const char* path) const {
  // The int calls on files and bitmaps use 0 as their failure value, so a depth, width or height
  // of 0 can mean that the call threw.
  return guarded(0, [&] { return checkFile_(path); });
}
int OmnireaderModule::bitDepth(const char* path) const {
  return guarded(0, [&] { return bitDepth_(path); });
}
int OmnireaderModule::saveFile(Bitmap bitmap, const char* path, int a, int b) const {
  return guarded(0, [&] { return saveFile_(bitmap, path, a, b); });
}
int OmnireaderModule::closeFile(Bitmap bitmap) const {
  return guarded(0, [&] { return closeFile_(bitmap); });
}
// No buffer size is passed, so the caller must supply room for a whole row.
int OmnireaderModule::getRow(Bitmap bitmap, int row, void* buffer) const {
  return guarded(0, [&] { return getRow_(bitmap, row, buffer); });
}
int OmnireaderModule::putRow(Bitmap bitmap, int row, const void* buffer) const {
  return guarded(0, [&] { return putRow_(bitmap, row, buffer); });
}
int OmnireaderModule::bitmapWidth(Bitmap bitmap) const {
  return guarded(0, [&] { return bitmapWidth_(bitmap); });
}
int OmnireaderModule::bitmapHeight(Bitmap bitmap) const {
  return guarded(0, [&] { return bitmapHeight_(bitmap); });
}
int OmnireaderModule::bitmapStrWidth(Bitmap bitmap) const {
  return guarded(0, [&] { return bitmapStrWidth_(bitmap); });
}
int OmnireaderModule::twainSelect(int a) const {
  // The TWAIN calls fail with -1 instead, which keeps a 0 from the library distinct from an
  // exception.
  return guarded(-1, [&] { return twainSelect_(a); });
}
int OmnireaderModule::twainEnumSources(int a, int b, int c) const {
  return guarded(-1, [&] { return twainEnumSources_(a, b, c); });
}
int OmnireaderModule::twainAcquire(int a, int b) const {
  return guarded(-1, [&] { return twainAcquire_(a, b); });
}
