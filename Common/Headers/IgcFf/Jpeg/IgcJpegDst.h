/*
 * Lets libjpeg, which knows only a plain C struct, write through a reference-counted C++ object
 * whose virtuals do the work.
 */
#pragma once
// A libjpeg data destination as a counted engine object, as IgcJpegSrc is
// for sources.

#include <cstdio>

#include <jpeglib.h>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcRefCount.h"

class IgcJpegDst : public IgcRefCount, public IgcAllocPool {
 public:
  IgcJpegDst() noexcept;
  IgcJpegDst(const IgcJpegDst&) = delete;
  IgcJpegDst& operator=(const IgcJpegDst&) = delete;
  ~IgcJpegDst() override = default;

  virtual void initDestination(j_compress_ptr cinfo) = 0;
  virtual bool emptyOutputBuffer(j_compress_ptr cinfo) = 0;
  virtual void termDestination(j_compress_ptr cinfo) = 0;

  void install(j_compress_ptr cinfo) noexcept;
  static void uninstall(j_compress_ptr cinfo) noexcept;
  static IgcJpegDst* of(jpeg_destination_mgr* mgr) noexcept;

  jpeg_destination_mgr* mgr() noexcept { return &link_.pub; }
  bool installed() const noexcept { return static_cast<bool>(self_); }

 private:
  struct Link {
    // Stays first, so that a pointer to it, all libjpeg holds, is also a pointer to the Link and
    // leads to owner.
    jpeg_destination_mgr pub;
    IgcJpegDst* owner;
  };

  Link link_;
  jpeg_destination_mgr* previous_ = nullptr;
  // Set while installed: the object then keeps itself alive, and leaks unless uninstalled.
  IgcSmartPointer<IgcJpegDst> self_;
};
