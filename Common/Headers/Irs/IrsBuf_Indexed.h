#pragma once
// The buffer of palette images: each pixel stores one index sample of 1, 2,
// 4, 8 or 16 bits ("Index1", "Index2", "Index4", "Index", "Index16"), and a
// colour map buffer one row high holds the colour of each index (pixel
// (i, 0) for index i). The buffer answers for its indices: its colour plane
// is the index plane, its per-pixel reads and writes move index values, its
// accesses hand out index samples. Colours come through the colour map, by
// the indexed reads of the interface and by the colour queries (colour pixel
// type, colour space, alpha), which answer for the colour map.
//
// One memory block, allocated at construction and cleared (index 0); no
// lock. Threads that read, or write disjoint pixels, need no coordination;
// reorient and setColormap must not run while another thread uses it.

#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Irs/IrsBuf.h"

class IrsBuf_Indexed : public IrsBuf {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept { IgcAllocPoolDelete(p); }

  // Only the pixel type and the rectangle's size of the IrsRasSpec are used. The
  // colour map must be one row of 1 to 2^bits entries.
  IrsBuf_Indexed(const IrsRasSpec& spec, IrsBuf* colormap, IgcSmartPointer<IgcAllocator> allocator);
  ~IrsBuf_Indexed() override;

  static IgcSmartPointer<IrsBuf>& create(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, IrsBuf* colormap,
                                         IgcSmartPointer<IgcAllocator> allocator = {});

  bool canMaterializeColor() const override { return true; }
  bool canReorient() const override { return true; }
  void materializeColor() override {}
  void reorient(IgcSymmetry symmetry) override;

  ValueCase valueCase() const override { return Irs::Raster; }
  bool hasContents() const override { return (flagsD & kHasContents) != 0; }
  void markHasContents() override { flagsD |= kHasContents; }
  bool alphaHasContents() const override { return true; }
  void markAlphaHasContents() override {}

  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void endAccess(IrsBufAccess&) override {}

  const IrsPixelType& pixelType() const override { return pixelTypeD; }
  const IrsPixelType& colorPixelType() const override;
  IrsPixelType mattePixelType() const override { return pixelTypeD.matteType(); }
  IrsPixelType colorMattePixelType() const override;
  IgcXY dim() const override { return dimD; }
  bool usesAlpha() const override { return false; }
  bool colorUsesAlpha() const override;
  ValueCase alphaValueCase() const override { return Irs::Raster; }
  bool isRasterAccessible() const override { return true; }
  bool hasAlpha() const override;
  IgcXY increments() const override { return incsD; }
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override;
  int colorByteSize() const override;
  int byteSize() const override { return colorByteSize(); }
  int storedByteSize() const override { return colorByteSize(); }
  // Every pixel of the rectangle (cut to the buffer) takes the block's first
  // sample as its index.
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  void setColormap(IrsBuf* colormap) override;
  IgcSmartPointer<IrsBuf> colormap() const override { return cmapD; }
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override { return physicalBufD; }
  void setAllocator(IgcSmartPointer<IgcAllocator>) override {}
  IgcSmartPointer<IgcAllocator>& allocator() override { return allocatorD; }
  void flushHook() override {}
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  // The index of a pixel in the first sample of the block (a packed index
  // in the top bits of the first byte); the rest of the block is untouched.
  void writeSample(IgcPos position, const IrsSample& sample, int component) override;
  void writePixelValue(IgcPos position, const IrsSamples& value) override;
  void readSample(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValue(IgcPos position, IrsSamples& value) const override;

  // The address of pixel (0, 0) (diagnostics and tests).
  IrsSamplePtr firstSample() const noexcept { return bufpD; }

 private:
  static constexpr uint8_t kHasContents = 1;

  void init(const IrsRasSpec& spec, IrsBuf* colormap);
  IrsSamplePtr addressOf(IgcPos position) const;
  void putIndex(IgcPos position, const uint8_t* sample);
  void getIndex(IgcPos position, uint8_t* sample) const;

  IrsPixelType pixelTypeD;
  IgcSmartPointer<IrsBuf> cmapD;
  IgcXY dimD;
  IgcXY incsD;
  IgcSmartPointer<IgcAllocator> allocatorD;
  IgcSmartPointer<IgcBufBase> physicalBufD;
  IrsSamplePtr bufpD;
  uint8_t flagsD = 0;
};
