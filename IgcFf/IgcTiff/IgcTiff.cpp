/*
 * Opens a TIFF stream that may begin at a base offset inside its file, and keeps its directories
 * as a linked list with SubIFD lists hanging from the top-level ones. The constructor checks the
 * header and readChain builds the list; appendDirectory and directoryForWrite extend it, and
 * flushDirectories, layoutDirectories or preallocate store it. The object owns the directories and
 * deletes them when it goes. Offsets seen by callers are relative to base_, which the transfer
 * methods add on the way to the file and take off the result of an append.
 */
#include "IgcFf/IgcTiff/IgcTiff.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "Igc/IgcCompid.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"
#include "IgcIo/IgcIoRequest.h"
#include "IgcIo/IgcIo_Grab.h"

namespace {

// The file's own transfers take an int length: larger ones go in pieces.
constexpr std::int64_t kPiece = std::int64_t(1) << 30;

}  // namespace

IgcTiff::IgcTiff(IgcFileRaw* file, std::uint32_t base, bool lenient) : file_(file), base_(base) {
  if (!file_) throw new IgcTiffEx_NotTiff("", IgcTiffHere);
  name_ = file_->specName();
  unsigned char header[8];
  bool haveHeader = false;
  // The test is strict, so a stream of exactly 8 bytes counts as having no header: nothing could
  // follow it.
  if (static_cast<std::int64_t>(base) + 8 < file_->size()) {
    try {
      file_->read(header, 8, base);
      haveHeader = true;
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  if (!haveHeader) {
    if (!file_->isWritable()) throw new IgcTiffEx_NotTiff(fileName(), IgcTiffHere);
    // A writable stream without a header gets a little-endian one whose first-directory offset is
    // 0, and first_ stays null until a directory is appended.
    static const unsigned char kHeader[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file_->write(kHeader, 8, base);
    nativeFillOrder_ = 1;
    return;
  }
  bool ii = header[0] == 'I' && header[1] == 'I', mm = header[0] == 'M' && header[1] == 'M';
  if (!ii && !mm) throw new IgcTiffEx_NotTiff(fileName(), IgcTiffHere);
  nativeFillOrder_ = 1;
  // Big-endian files are swapped on the assumption of a little-endian host: the bytes 00 2A load
  // as 0x2A00 and swap back to 42.
  swap_ = mm;
  std::uint16_t version;
  std::uint32_t first;
  std::memcpy(&version, header + 2, 2);
  std::memcpy(&first, header + 4, 4);
  if (swap_) {
    version = __builtin_bswap16(version);
    first = __builtin_bswap32(first);
  }
  if (version != 42) throw new IgcTiffEx_NotTiff(fileName(), IgcTiffHere);
  try {
    readChain(first, lenient);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the directories linked so far must
    // be freed here.
    deleteDirectories();
    throw;
  }
  // An existing header must lead to at least one directory; a first offset of 0 ends up here.
  if (!first_) throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
}

void IgcTiff::readChain(std::uint32_t offset, bool lenient) {
  // Offsets already read, top-level and SubIFD alike. The top-level chain
  // ends where it comes back to one; a SubIFD listing one is corrupt.
  std::set<std::uint32_t> seen;
  // The bytes of every directory read, added up, stay within the stream:
  // no file makes more directories than it could hold side by side.
  std::int64_t read = 0;
  const std::int64_t size = streamSize();
  auto readOne = [&](IgcTiffDir* dir, std::uint32_t at) {
    std::uint32_t next = dir->read(at, lenient);
    read += dir->storedSize();
    if (read > size) throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
    // A value of 0 skips the check; any other value unknown to checkCompression makes the whole
    // open fail.
    if (dir->compression.value() != 0) IgcTiffCompressor::checkCompression(dir->compression.value());
    return next;
  };
  IgcTiffDir* last = nullptr;
  int count = 0;
  while (offset != 0) {
    if (!seen.insert(offset).second) {
      IgcTiffWarn(fileName(), "Directory chain loops back to offset %u; the chain ends there", offset);
      break;
    }
    if (++count > kMaxDirectories) throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
    // The directory is linked before it is read, so deleteDirectories still finds it if readOne
    // throws. SubIFDs below follow the same order.
    auto* dir = new IgcTiffDir(this);
    if (last)
      last->setNext(dir);
    else
      first_ = dir;
    last = dir;
    std::uint32_t next = readOne(dir, offset);
    int subs = dir->subIFDs.present() ? dir->subIFDs.count() : 0;
    if (subs > kMaxSubDirectories) throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
    IgcTiffDir* lastSub = nullptr;
    for (int i = 0; i < subs; ++i) {
      std::uint32_t at = dir->subIFDs.uget(i);
      if (at == 0 || static_cast<std::int64_t>(at) >= size || !seen.insert(at).second)
        throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
      auto* sub = new IgcTiffDir(this);
      if (lastSub)
        lastSub->setNext(sub);
      else
        dir->setFirstSubDir(sub);
      lastSub = sub;
      readOne(sub, at);
    }
    offset = next;
  }
}

void IgcTiff::deleteDirectories() noexcept {
  for (IgcTiffDir* d = first_; d;) {
    for (IgcTiffDir* s = d->firstSubDir(); s;) {
      // The link lives in the node, so it is fetched before the delete.
      IgcTiffDir* n = s->next();
      delete s;
      s = n;
    }
    IgcTiffDir* n = d->next();
    delete d;
    d = n;
  }
  first_ = nullptr;
}

// Destroying the object may still write changed directories. A failure is posted to the queue,
// because a destructor must not throw.
IgcTiff::~IgcTiff() {
  try {
    flushDirectories();
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (...) {
  }
  deleteDirectories();
}

// Looks only at the byte-order mark at offset 0, not at the version number. A failed read means
// no, except for a system error with code 32, which is passed on to the caller.
bool IgcTiff::isTiff(IgcFileRaw* file) {
  unsigned char header[8];
  try {
    file->read(header, 8, 0);
  } catch (IgcException* e) {
    auto* s = dynamic_cast<IgcEx_System*>(e);
    if (s && s->code() == 32) throw;
    IgcExceptionPtr released(e);
    return false;
  }
  return (header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M');
}

// subIndex 0 is the top-level directory itself and 1 its first SubIFD, so directory(2, 3) is the
// third SubIFD of the third directory. Running off the end of either list gives null.
IgcTiffDir* IgcTiff::directory(int index, int subIndex) const noexcept {
  IgcTiffDir* d = first_;
  for (int i = 0; d && i < index; ++i) d = d->next();
  if (!d || index < 0) return nullptr;
  if (subIndex == 0) return d;
  if (!d->subIFDs.present() || d->subIFDs.count() == 0) return nullptr;
  IgcTiffDir* s = d->firstSubDir();
  for (int i = 1; s && i < subIndex; ++i) s = s->next();
  return s;
}

int IgcTiff::directoryCount() const noexcept {
  int n = 0;
  for (IgcTiffDir* d = first_; d; d = d->next()) ++n;
  return n;
}

// The list keeps ownership of the returned directory. A read-only file gives null.
IgcTiffDir* IgcTiff::appendDirectory() {
  if (!isWritable()) return nullptr;
  auto* dir = new IgcTiffDir(this);
  if (!first_) {
    first_ = dir;
  } else {
    IgcTiffDir* d = first_;
    while (d->next()) d = d->next();
    d->setNext(dir);
  }
  return dir;
}

// Fills the gap up to index with new directories: with one present, index 3 appends three.
IgcTiffDir* IgcTiff::directoryForWrite(int index) {
  if (!isWritable() || index < 0) return nullptr;
  while (directoryCount() <= index) appendDirectory();
  return directory(index, 0);
}

IgcTiffDir* IgcTiff::flushDirectories() {
  if (!file_ || !isWritable()) return nullptr;
  bool changed = false;
  // One changed directory makes all top-level ones forget their offsets before the writes. They
  // are then written front to back, each given the one before it.
  for (IgcTiffDir* d = first_; d; d = d->next()) changed |= d->changedCount() > 0;
  if (changed)
    for (IgcTiffDir* d = first_; d; d = d->next()) d->forgetOffset();
  IgcTiffDir* previous = nullptr;
  for (IgcTiffDir* d = first_; d; d = d->next()) {
    d->write(previous);
    previous = d;
  }
  return previous;
}

void IgcTiff::layoutDirectories() {
  if (!first_) return;
  std::int64_t pos = streamSize();
  // Space is reserved for every directory before the first is written, so all positions are
  // settled by then.
  for (IgcTiffDir* d = first_; d; d = d->next()) pos = d->reserveSpace(pos);
  IgcTiffDir* previous = nullptr;
  for (IgcTiffDir* d = first_; d; d = d->next()) {
    d->write(previous);
    previous = d;
  }
  file_->setSize(pos + base_);
}

void IgcTiff::preallocate() {
  if (!first_) return;
  std::int64_t pos = streamSize();
  for (IgcTiffDir* d = first_; d; d = d->next()) pos = d->reserveSpace(pos);
  // Rounds the start of the image data up to a multiple of the alignment: 1000 with alignment 512
  // becomes 1024.
  if (alignment_ > 0) pos = (pos + alignment_ - 1) / alignment_ * alignment_;
  for (IgcTiffDir* d = first_; d; d = d->next()) pos = d->preallocateData(pos);
  IgcTiffDir* previous = nullptr;
  IgcTiffDir* last = nullptr;
  for (IgcTiffDir* d = first_; d; d = d->next()) {
    d->write(previous);
    previous = last = d;
  }
  // pos is relative to the stream, while the file size counts from the start of the file.
  file_->setSize(pos + base_);
  // Only a last directory made of a single tile has its data filled with the stripe pattern.
  if (last && last->isTiled() && last->tilesPerImage() == 1) {
    std::int64_t at = last->tileOffsets.uget(0), n = last->tileByteCounts.uget(0);
    if (n <= 0) return;
    // Stripes of n/16 bytes, 0xFF and 0x00 by turns; one 0xFF stripe below 16 bytes.
    std::int64_t stripe = std::max<std::int64_t>(n / 16, 1);
    if (n < 16) stripe = n;
    std::vector<unsigned char> ff(static_cast<std::size_t>(stripe), 0xFF), zero(static_cast<std::size_t>(stripe), 0);
    bool on = true;
    for (std::int64_t p = 0; p < n; p += stripe, on = !on) {
      // The last stripe is moved back to end exactly at n. With n = 100 a stripe has 6 bytes, and
      // the one for p = 96 starts at 94.
      std::int64_t start = std::min(p, n - stripe);
      writeAt(at + start, on ? ff.data() : zero.data(), stripe);
    }
  }
}

std::int64_t IgcTiff::streamSize() const { return file_->size() - base_; }

bool IgcTiff::isWritable() const { return file_ && file_->isWritable(); }

void IgcTiff::readAt(std::int64_t offset, void* data, std::int64_t n) {
  auto* p = static_cast<unsigned char*>(data);
  while (n > 0) {
    std::int64_t k = std::min(n, kPiece);
    file_->read(p, static_cast<int>(k), base_ + offset);
    p += k;
    offset += k;
    n -= k;
  }
}

// If a later piece throws, the earlier ones are already in the file.
void IgcTiff::writeAt(std::int64_t offset, const void* data, std::int64_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    std::int64_t k = std::min(n, kPiece);
    file_->write(p, static_cast<int>(k), base_ + offset);
    p += k;
    offset += k;
    n -= k;
  }
}

// Goes to the file as one call and is not split like writeAt, so more than 1 GiB throws.
std::int64_t IgcTiff::append(const void* data, std::int64_t n, std::int64_t alignment) {
  if (n > kPiece) throw new IgcTiffEx_RangeError("Append size", n, IgcTiffHere);
  return file_->appendSync(data, static_cast<int>(n), alignment, base_) - base_;
}

// The request's own offset is changed to the absolute one, so it must be set again before the
// request is issued a second time.
void IgcTiff::issueRead(IgcIoRequest* request) {
  request->setOffset(request->offset() + base_);
  file_->issueRead(request);
}

void IgcTiff::issueWrite(IgcIoRequest* request) {
  request->setOffset(request->offset() + base_);
  file_->issueWrite(request);
}

std::int64_t IgcTiff::issueAppend(IgcIoRequest* request, std::int64_t alignment) {
  return file_->issueAppend(request, alignment, base_) - base_;
}

// The layer.

namespace {

constinit IgcLayerGrab_ gTiff("IgcTiff", nullptr);
char gKeyword[] = "$Name: IgcTiff $";
IgcCompid gCompid(gKeyword);

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  Igc_Grab();
  steps.done(Igc_Release);
  steps.step(2);
  IgcIo_Grab();
  steps.done(IgcIo_Release);
  steps.step(3);
  static_cast<void>(gCompid.tag());
}

void stop() {
  // IgcIo goes before Igc, the reverse of start.
  IgcLayerGrab_::runStop(IgcIo_Release);
  IgcLayerGrab_::runStop(Igc_Release);
}

}  // namespace

void IgcTiff_Grab() { gTiff.grab(start); }
void IgcTiff_Release() { gTiff.release(stop); }
bool IgcTiff_IsGrabbed() noexcept { return gTiff.isGrabbed(); }
