#pragma once
// The raster buffer with an alpha plane: a colour plane stored exactly as the
// plain raster buffer stores it (fixed signed increments, own memory or
// caller memory), and an alpha plane held in an inner IrsBuf_Raster of the
// pixel type's matte type, to which every alpha operation is passed. Both
// planes are always stored per pixel. No lock: changes of the description
// (premultiplication, reorient, retype, colour space) must not overlap other
// use of the buffer.

#include <atomic>
#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Irs/IrsBuf.h"

class IrsBuf_RasterAlpha : public IrsBuf {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept { IgcAllocPoolDelete(p); }

  // An increment pair with a zero member means the natural increments of
  // that plane. A non-null mem (alphaMem) places that plane's samples in
  // caller memory, which the buffer never frees; caller colour memory counts
  // as written, and caller alpha memory is kept as it is. Without an
  // allocator and without memory a plane allocates from the engine heap.
  IrsBuf_RasterAlpha(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                     const IrsSamplePtr* mem, IgcXY alphaIncs, const IrsSamplePtr* alphaMem);
  ~IrsBuf_RasterAlpha() override;

  static IgcSmartPointer<IrsBuf>& createWithAllocator(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                                      IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                                                      IgcXY alphaIncs);
  static IgcSmartPointer<IrsBuf>& createOnMemory(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, IgcXY incs,
                                                 const IrsSamplePtr* mem, IgcXY alphaIncs,
                                                 const IrsSamplePtr* alphaMem);

  bool canMaterializeColor() const override { return true; }
  bool canMaterializeAlpha() const override { return true; }
  bool canSetIncrements() const override { return false; }
  bool canSetPremultiplied() const override { return true; }
  bool canSetHasAlpha() const override { return false; }
  bool canSetColorSpace() const override { return true; }
  bool canInvertMatte() const override { return false; }
  bool canRetype() const override { return true; }
  bool canReorient() const override { return alphaD->canReorient(); }

  void materializeColor() override {}
  void materializeAlpha() override {}
  void setPremultiplied(bool premultiplied) override;
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) override;
  void setPixelType(IrsPixelType pixelType) override { pixelTypeD = pixelType; }
  void reorient(IgcSymmetry symmetry) override;

  ValueCase valueCase() const override;
  bool hasContents() const override { return (flagsD.load(std::memory_order_acquire) & kHasContents) != 0; }
  void markHasContents() override { flagsD.fetch_or(kHasContents, std::memory_order_acq_rel); }
  bool alphaHasContents() const override { return alphaD->hasContents(); }
  void markAlphaHasContents() override;

  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void endAccess(IrsBufAccess&) override {}
  void endAlphaAccess(IrsBufAccess& record) override { alphaD->closeAccess(record); }

  const IrsPixelType& pixelType() const override { return pixelTypeD; }
  IrsPixelType mattePixelType() const override { return alphaD->pixelType(); }
  IgcXY dim() const override { return dimD; }
  bool usesAlpha() const override { return alphaValueCase() != Irs::One; }
  ValueCase alphaValueCase() const override { return alphaD->valueCase(); }
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  // The sample stands for every alpha component.
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  bool isRasterAccessible() const override { return true; }
  bool hasAlpha() const override { return true; }
  IgcSmartPointer<IrsBuf> alphaBuffer() override { return alphaD; }
  IgcXY increments() const override { return incsD; }
  IgcXY alphaIncrements() const override { return alphaD->increments(); }
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override { return colorSpaceD; }
  int colorByteSize() const override;
  int byteSize() const override;
  int storedByteSize() const override;
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override { return physicalBufD; }
  // The allocator is fixed at construction: the argument is ignored.
  void setAllocator(IgcSmartPointer<IgcAllocator>) override {}
  IgcSmartPointer<IgcAllocator>& allocator() override { return allocatorD; }
  void flushHook() override { alphaD->flushHook(); }
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  void writeAlphaSample(IgcPos position, const IrsSample& alpha) override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;
  void writeAlphaValue(IgcPos position, const IrsSamples& alpha) override;
  void readAlphaValue(IgcPos position, IrsSamples& alpha) const override;

  // The address of pixel (0, 0) (diagnostics and tests).
  IrsSamplePtr firstSample() const noexcept { return bufpD; }

 private:
  static constexpr uint8_t kHasContents = 1;
  // The alpha plane was written after construction (its own flag is set by
  // the opaque fill of construction already).
  static constexpr uint8_t kAlphaWritten = 2;

  void init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* mem, IgcXY alphaIncs, const IrsSamplePtr* alphaMem);
  void premultiply();
  void unpremultiply();
  void convertAlpha(bool premultiply);

  IrsPixelType pixelTypeD;
  IgcSmartPointer<CvxColorSpace> colorSpaceD;
  IgcXY dimD;
  IgcXY incsD;
  IgcSmartPointer<IgcAllocator> allocatorD;
  IgcSmartPointer<IgcBufBase> physicalBufD;
  IrsSamplePtr bufpD;
  IgcSmartPointer<IrsBuf> alphaD;
  std::atomic<uint8_t> flagsD{0};
};
