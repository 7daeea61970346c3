// The engine's start and stop, probing a file, and the life of a view.

#include <cmath>
#include <memory>

#include "Igc/IgcException.h"
#include "Igc/IgcPagePool.h"
#include "IgcIo/IgcPathName.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfFile/ImfFileLayer.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"
#include "api/TwImageRecord.h"

namespace {

// The full path of a name that exists; no text otherwise (a null name too).
IgcPathName existingFullPath(const char* name) {
  IgcPathName full;
  if (name) full.setFull(name);
  if (!full.exists()) full.set(nullptr);
  return full;
}

// The record of a file, or null when it fails to open as an image.
std::unique_ptr<TwImageRecord> openRecord(const IgcPathName& full, double resolution) {
  auto record = std::make_unique<TwImageRecord>();
  try {
    record->open(full, resolution);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return nullptr;
  }
  return record;
}

}  // namespace

void Init(void) {
  TwExportVoid([] {
    ImfCore_Init();
    ImfFileLayer::grab();
  });
}

// How long DeInit waits for the work to settle before the stop.
constexpr int64_t kSettleLimitMs = 10000;

void DeInit(void) {
  TwExportVoid([] {
    // The stop drops what is queued: the messages that free the render work
    // of views just deleted are delivered before it. A run that never ends
    // (and keeps the work unsettled) does not hold the stop for ever.
    // What the stop frees is not taken again: its blocks are unmapped rather
    // than kept for reuse, until the stop ends (however it ends). The unmaps
    // are gathered and made here at the end, when the threads that freed the
    // blocks are gone.
    struct KeepAgain {
      ~KeepAgain() {
        IgcPagePool::unmapGathered();
        IgcPagePool::keepFreedBlocks(true);
      }
    } keepAgain;
    IgcPagePool::gatherUnmaps();
    IgcPagePool::keepFreedBlocks(false);
    if (ImfCore_IsInitialised()) IgcWorkScheduler::instance().waitUntilSettled(kSettleLimitMs);
    ImfCore_DeInit();
    ImfFileLayer::release();
  });
}

int32_t OpenImage(const char* path, TwImageInfo* info) {
  return TwExport(int32_t(TW_OPEN_FAILED), [&]() -> int32_t {
    const IgcPathName full = existingFullPath(path);
    if (full.isEmpty()) {
      if (info) info->failed = 1;
      return TW_FILE_MISSING;
    }
    std::unique_ptr<TwImageRecord> record = openRecord(full, -1.0);
    if (!record) {
      if (info) info->failed = 1;
      return TW_OPEN_FAILED;
    }
    if (info) {
      info->bitsPerSample = record->bitsPerSample;
      info->transparentIndex = record->transparentIndex;
      info->hasAlpha = record->hasAlpha;
      info->pixelClass = record->pixelClass;
      info->hasColorMap = record->hasColorMap;
      info->hasLayers = record->hasLayers;
      info->pathCount = record->pathCount & 0xff;
      info->hasClipPath = record->hasClipPath;
      info->failed = 0;
    }
    record->file->closeHandle();
    return TW_OK;
  });
}

int32_t CreateView(const char* path, double resolution, TwClientView** view) {
  return TwExport(int32_t(TW_OPEN_FAILED), [&]() -> int32_t {
    const IgcPathName full = existingFullPath(path);
    if (full.isEmpty()) return TW_FILE_MISSING;
    if (!view) return TW_OPEN_FAILED;
    if (*view) return TW_OK;
    auto client = std::make_unique<TwClientView>();
    std::unique_ptr<TwImageRecord> record = openRecord(full, resolution);
    if (!record) return TW_OPEN_FAILED;
    const IgcXY size = record->image->headProps()->dim();
    record->setSize(size.x, size.y);
    record->applyTileDim();
    client->setRecord(std::move(record));
    client->attach();
    client->resumeUpdates();
    *view = client.release();
    return TW_OK;
  });
}

void CreateViewClone(TwClientView* source, TwClientView** clone) {
  TwExportOnViewVoid(source, [&](TwClientView& s) {
    if (!clone || !s.record()) return;
    auto client = std::make_unique<TwClientView>();
    s.freeDisplay();
    auto record = std::make_unique<TwImageRecord>();
    record->copyFrom(*s.record());
    record->image = ImfImage::create(s.record()->image->head().get());
    client->setRecord(std::move(record));
    client->attach();
    client->resumeUpdates();
    *clone = client.release();
  });
}

void DeleteView(TwClientView** view) {
  TwExportVoid([&] {
    if (!view || !*view) return;
    std::unique_ptr<TwClientView> client(*view);
    *view = nullptr;
    std::unique_ptr<TwImageRecord> record = client->takeRecord();
    if (record) record->image = nullptr;
    record.reset();
    client.reset();
  });
}
