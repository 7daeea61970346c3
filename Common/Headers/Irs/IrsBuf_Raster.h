#pragma once
// The plain raster buffer: one colour plane of samples with fixed signed
// increments, over memory of its own (from its allocator, or the engine
// heap) or over caller memory. No lock, no alpha plane: alpha reads give
// full scale everywhere, alpha writes are refused. Only reorient addresses
// the same memory anew; the memory itself never changes.

#include <atomic>
#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Irs/IrsBuf.h"

class IrsBuf_Raster : public IrsBuf {
 public:
  // Objects come from the class's own fixed-size pool (larger derived
  // objects from the heap).
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept { IgcAllocPoolDelete(p); }

  // Own memory. An increment pair with a zero member means natural increments.
  IrsBuf_Raster(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs);
  // Caller memory when firstSample is not null (the buffer then has
  // contents); else own memory from the engine heap.
  IrsBuf_Raster(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample);
  ~IrsBuf_Raster() override;

  static IgcSmartPointer<IrsBuf>& createWithAllocator(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                                      IgcSmartPointer<IgcAllocator> allocator, IgcXY incs);
  static IgcSmartPointer<IrsBuf>& createOnMemory(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, IgcXY incs,
                                                 const IrsSamplePtr* firstSample);

  bool canMaterializeColor() const override { return true; }
  bool canMaterializeAlpha() const override { return false; }
  bool canSetIncrements() const override { return false; }
  bool canSetPremultiplied() const override;
  bool canSetHasAlpha() const override { return false; }
  bool canSetColorSpace() const override { return true; }
  bool canInvertMatte() const override;
  bool canRetype() const override { return true; }
  bool canReorient() const override { return true; }

  void materializeColor() override {}
  void setPremultiplied(bool premultiplied) override;
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) override;
  void invertMatte() override;
  void setPixelType(IrsPixelType pixelType) override;
  void reorient(IgcSymmetry symmetry) override;
  void decode() override {}

  ValueCase valueCase() const override;
  bool hasContents() const override { return (flagsD.load(std::memory_order_acquire) & kHasContents) != 0; }
  // Write accesses of several threads mark the buffer at once.
  void markHasContents() override { flagsD.fetch_or(kHasContents, std::memory_order_acq_rel); }
  bool alphaHasContents() const override { return true; }
  void markAlphaHasContents() override {}

  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void endAccess(IrsBufAccess&) override {}
  void endAlphaAccess(IrsBufAccess&) override {}

  const IrsPixelType& pixelType() const override { return pixelTypeD; }
  IgcXY dim() const override { return dimD; }
  bool usesAlpha() const override { return false; }
  ValueCase alphaValueCase() const override { return Irs::One; }
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  bool isRasterAccessible() const override { return true; }
  bool hasAlpha() const override { return false; }
  IgcXY increments() const override { return incsD; }
  IgcXY alphaIncrements() const override { return IgcXY(); }
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override { return colorSpaceD; }
  int colorByteSize() const override;
  int byteSize() const override { return colorByteSize(); }
  int storedByteSize() const override { return colorByteSize(); }
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override { return physicalBufD; }
  void setAllocator(IgcSmartPointer<IgcAllocator>) override {}
  IgcSmartPointer<IgcAllocator>& allocator() override { return allocatorD; }
  void flushHook() override {}
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  void writeAlphaSample(IgcPos position, const IrsSample& alpha) override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;

  // The address of pixel (0, 0) (diagnostics and tests).
  IrsSamplePtr firstSample() const noexcept { return bufpD; }

 private:
  static constexpr uint8_t kHasContents = 1;

  void init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample);

  IrsPixelType pixelTypeD;
  IgcDataTypeId dataTypeD = IgcDtBit8Id;  // of pixelTypeD's first component
  IgcSmartPointer<CvxColorSpace> colorSpaceD;
  IgcXY dimD;
  IgcXY incsD;
  IgcSmartPointer<IgcAllocator> allocatorD;
  IgcSmartPointer<IgcBufBase> physicalBufD;
  IrsSamplePtr bufpD;
  std::atomic<uint8_t> flagsD{0};
};

// The constant full-scale block of a built arithmetic map (six samples at
// full scale); raises "Unexpected Irs::Map" for any other map. Shared and
// never written.
const IrsSamples& IrsFullScaleBlock(Irs::Map map);
