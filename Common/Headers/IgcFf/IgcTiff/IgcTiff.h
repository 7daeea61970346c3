#pragma once
// One TIFF stream inside an open file, at a base offset: its header, its
// chain of directories (each with its SubIFDs), positioned and asynchronous
// transfers that add the base offset, and writing the directories back.
//
// Streams are read in either byte order and written little-endian. Classic
// TIFF only: a BigTIFF header (version 43) is not TIFF to this library.

#include <cstdint>

#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"

class IgcTiffDir;
class IgcIoRequest;

class IgcTiff : public IgcRefCount {
 public:
  // Limits on what a file can make the reader build.
  static constexpr int kMaxDirectories = 4096;
  static constexpr int kMaxSubDirectories = 256;

  // Opens the stream at base; see the file's header comment. lenient: missing
  // required fields of a directory are accepted.
  IgcTiff(IgcFileRaw* file, std::uint32_t base, bool lenient);
  ~IgcTiff() override;
  IgcTiff(const IgcTiff&) = delete;
  IgcTiff& operator=(const IgcTiff&) = delete;

  // Detection: the first two bytes of the file are "II" or "MM". A sharing
  // violation (system error 32) propagates; other engine errors answer false.
  static bool isTiff(IgcFileRaw* file);

  IgcTiffDir* directory(int index, int subIndex) const noexcept;
  int directoryCount() const noexcept;
  IgcTiffDir* appendDirectory();
  IgcTiffDir* directoryForWrite(int index);
  IgcTiffDir* flushDirectories();
  void layoutDirectories();
  void preallocate();

  void readAt(std::int64_t offset, void* data, std::int64_t n);
  void writeAt(std::int64_t offset, const void* data, std::int64_t n);
  std::int64_t append(const void* data, std::int64_t n, std::int64_t alignment);
  void issueRead(IgcIoRequest* request);
  void issueWrite(IgcIoRequest* request);
  std::int64_t issueAppend(IgcIoRequest* request, std::int64_t alignment);

  IgcFileRaw* file() const noexcept { return file_.get(); }
  // The stream's size: the file's size less the base offset.
  std::int64_t streamSize() const;
  bool isWritable() const;
  const char* fileName() const noexcept { return name_.c_str() ? name_.c_str() : ""; }
  bool swap() const noexcept { return swap_; }
  int nativeFillOrder() const noexcept { return nativeFillOrder_; }
  std::uint32_t baseOffset() const noexcept { return base_; }
  int alignment() const noexcept { return alignment_; }
  void setAlignment(int a) noexcept { alignment_ = a; }
  int jpegQuality() const noexcept { return jpegQuality_; }
  void setJpegQuality(int q) noexcept { jpegQuality_ = q; }
  bool jpegTilesIncludeTables() const noexcept { return jpegTilesIncludeTables_; }
  void setJpegTilesIncludeTables(bool on) noexcept { jpegTilesIncludeTables_ = on; }

 private:
  void deleteDirectories() noexcept;
  void readChain(std::uint32_t first, bool lenient);

  IgcSmartPointer<IgcFileRaw> file_;
  IgcString name_;
  IgcTiffDir* first_ = nullptr;
  int alignment_ = 0;
  int nativeFillOrder_ = 0;
  std::uint32_t base_ = 0;
  int jpegQuality_ = 75;
  bool jpegTilesIncludeTables_ = false;
  bool swap_ = false;
};

// The TIFF layer's counted start and stop (an unnamed lock).
void IgcTiff_Grab();
void IgcTiff_Release();
bool IgcTiff_IsGrabbed() noexcept;
