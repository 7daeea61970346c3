#pragma once
// A libjpeg data source as a counted engine object: the embedded libjpeg
// structure's callbacks forward to the virtual operations below. An object
// installed in a decompressor holds a reference to itself until the
// decompressor is destroyed.

#include <cstddef>

#include <cstdio>

#include <jpeglib.h>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcRefCount.h"

class IgcJpegSrc : public IgcRefCount, public IgcAllocPool {
 public:
  IgcJpegSrc() noexcept;
  IgcJpegSrc(const IgcJpegSrc& o) noexcept;
  IgcJpegSrc& operator=(const IgcJpegSrc&) = delete;
  ~IgcJpegSrc() override = default;

  // A new source for another decompressor that continues at this one's
  // input position (null when it cannot).
  virtual IgcJpegSrc* clone(j_decompress_ptr copy) = 0;
  virtual void initSource(j_decompress_ptr cinfo) = 0;
  virtual bool fillInputBuffer(j_decompress_ptr cinfo) = 0;
  virtual void skipInputData(j_decompress_ptr cinfo, long count) = 0;
  virtual void termSource(j_decompress_ptr cinfo) = 0;
  // libjpeg's standard resynchronisation.
  virtual bool resyncToRestart(j_decompress_ptr cinfo, int desired);

  // The decompressor's source becomes this object (the one it had is kept
  // as the previous source), which takes its self reference.
  void install(j_decompress_ptr cinfo) noexcept;
  // When the decompressor's source is an installed engine source: puts the
  // previous source back and drops the self reference (which may delete it).
  static void uninstall(j_decompress_ptr cinfo) noexcept;
  // The engine source whose structure this is; null for any other source.
  static IgcJpegSrc* of(jpeg_source_mgr* mgr) noexcept;

  jpeg_source_mgr* mgr() noexcept { return &link_.pub; }
  jpeg_source_mgr* previous() const noexcept { return previous_; }
  bool installed() const noexcept { return static_cast<bool>(self_); }

 private:
  struct Link {
    jpeg_source_mgr pub;
    IgcJpegSrc* owner;
  };
  void bind() noexcept;

  Link link_;
  jpeg_source_mgr* previous_ = nullptr;
  IgcSmartPointer<IgcJpegSrc> self_;
};
