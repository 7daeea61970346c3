#pragma once
// The general pixel buffer, with lazy storage. A new buffer holds one pixel
// (increments (0, 0): every position reads the same samples) until pixels
// are written one by one; then it lays out per-pixel storage with natural
// increments. A whole-rectangle fill collapses it back to one pixel. Alpha
// follows the same idea: one stored alpha value until a non-uniform alpha is
// written, then a separate buffer of the matte type.
//
// Two light reader/writer locks guard the object: lockD for the colour plane
// and the members that describe it, alphaLockD for the alpha plane. Every
// access holds its plane's lock shared for its whole duration; every layout
// change holds it exclusively, so no access ever sees a half-done change.
// Lock order: colour before alpha. A thread that holds an access must not
// call a change of the same plane (it would wait for its own hold).

#include <atomic>
#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcLockLite.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsRas.h"

class IrsBuf_Standard : public IrsBuf {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept { IgcAllocPoolDelete(p); }

  // Increments (0, 0) give a collapsed buffer, others per-pixel storage with
  // exactly those increments; a data pointer wraps caller memory (never
  // freed, counted as having contents).
  IrsBuf_Standard(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* data);
  IrsBuf_Standard(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                  const IrsSamplePtr* data);
  ~IrsBuf_Standard() override;

  static IgcSmartPointer<IrsBuf_Standard>& create(IgcSmartPointer<IrsBuf_Standard>& out, const IrsRasSpec& spec,
                                                  IgcXY incs, const IrsSamplePtr* data);
  static IgcSmartPointer<IrsBuf_Standard>& createWithAllocator(IgcSmartPointer<IrsBuf_Standard>& out,
                                                               const IrsRasSpec& spec,
                                                               IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                                                               const IrsSamplePtr* data);
  // Natural increments, for a caller that writes every sample before the
  // buffer is read or dropped: a layout without gaps is not cleared first.
  static IgcSmartPointer<IrsBuf_Standard>& createForOverwrite(IgcSmartPointer<IrsBuf_Standard>& out,
                                                              const IrsRasSpec& spec,
                                                              IgcSmartPointer<IgcAllocator> allocator);

  bool canMaterializeColor() const override { return true; }
  bool canMaterializeAlpha() const override { return true; }
  bool canSetIncrements() const override;
  bool canSetPremultiplied() const override { return true; }
  bool canSetHasAlpha() const override { return true; }
  bool canSetColorSpace() const override { return true; }
  bool canInvertMatte() const override { return true; }
  bool canRetype() const override { return true; }
  bool canReorient() const override { return true; }

  void materializeColor() override;
  void materializeAlpha() override;
  void setIncrementsBoth(IgcXY colorIncs, IgcXY alphaIncs) override;
  void setIncrements(IgcXY incs) override;
  void setPremultiplied(bool premultiplied) override;
  void setHasAlpha(bool hasAlpha) override;
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) override;
  void invertMatte() override;
  void setPixelType(IrsPixelType pixelType) override;
  void reorient(IgcSymmetry symmetry) override;

  ValueCase valueCase() const override;
  bool hasContents() const override;
  void markHasContents() override;
  bool alphaHasContents() const override;
  void markAlphaHasContents() override;

  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void endAccess(IrsBufAccess& record) override;
  void endAlphaAccess(IrsBufAccess& record) override;

  const IrsPixelType& pixelType() const override { return pixelTypeD; }
  const IrsPixelType& colorPixelType() const override;
  IrsPixelType mattePixelType() const override;
  IrsPixelType colorMattePixelType() const override;
  IgcXY dim() const override;
  bool usesAlpha() const override;
  bool colorUsesAlpha() const override;
  ValueCase alphaValueCase() const override;
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  bool isRasterAccessible() const override { return true; }
  bool hasAlpha() const override;
  IgcSmartPointer<IrsBuf> alphaBuffer() override;
  void setAlphaBuffer(IrsBuf* alpha) override;
  IgcXY increments() const override;
  IgcXY alphaIncrements() const override;
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override;
  int colorByteSize() const override;
  int byteSize() const override;
  int storedByteSize() const override;
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  void setColormap(IrsBuf* colormap) override;
  IgcSmartPointer<IrsBuf> colormap() const override;
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override;
  void setAllocator(IgcSmartPointer<IgcAllocator> allocator) override;
  IgcSmartPointer<IgcAllocator>& allocator() override { return allocatorD; }
  void trimHook() override;
  void flushHook() override;
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  // Single pixels: stored at their sample address without an access; a
  // write into a collapsed plane lays it out first.
  void writeSample(IgcPos position, const IrsSample& sample, int component) override;
  void writePixelValue(IgcPos position, const IrsSamples& value) override;
  void readSample(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValue(IgcPos position, IrsSamples& value) const override;
  // An alpha sample stands for every alpha component, as in fillAlphaSample.
  void writeAlphaSample(IgcPos position, const IrsSample& alpha) override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;
  void writeAlphaValue(IgcPos position, const IrsSamples& alpha) override;
  void readAlphaValue(IgcPos position, IrsSamples& alpha) const override;

  bool isStandard() const override { return true; }

  bool hasClientIncsFlag() const;
  bool alphaEnabledFlag() const;
  bool hasContentsFlag() const { return hasContents(); }
  // The address of pixel (0, 0) (diagnostics and tests).
  IrsSamplePtr firstSample() const;

  // Makes the alpha buffer when alpha is enabled and there is none.
  void ensureAlphaBuffer();

  // Plane binding: this buffer shares the samples of whole, and its pixel
  // (x, y) component c becomes whole's component componentOffset + c. It
  // keeps its own pixel type, colour space and alpha; its increments count
  // as a client's from then on, so no later change detaches it from whole's
  // memory. checkBinding raises IgcEx_Unsupported, changing nothing, when
  // the binding would reach outside whole's pixels or memory.
  void checkBinding(const IrsBuf_Standard& whole, int componentOffset) const;
  void bindTo(const IrsBuf_Standard& whole, int componentOffset);

 private:
  static constexpr uint8_t kClientIncs = 1;
  static constexpr uint8_t kAlphaEnabled = 2;
  static constexpr uint8_t kHasContents = 4;

  explicit IrsBuf_Standard(IgcSmartPointer<IgcAllocator> allocator);
  void init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* data, bool clear = true);
  // Storage for the increments over the whole rectangle; commits nothing
  // before the memory exists. The colour lock is held for writing. New
  // memory is zeroed unless the caller writes every byte of it.
  void layOut(IgcXY incs, bool zero = true);
  // Lays the plane out again (as layOut), then runs fill(old first sample,
  // old increments) while the old storage is still readable; a failure of
  // either leaves the storage, the first sample, the increments and the
  // small in-object block as they were.
  template <class F>
  void relayOut(IgcXY incs, bool zero, F&& fill);
  void releaseStorage();
  // The one stored pixel of a collapsed plane, as a block (stored form).
  void readCollapsedPixel(IrsSamples& block) const;
  void storeCollapsedPixel(const IrsSamples& block);
  // Every pixel of a natural-increment plane from the block (stored form).
  void replicate(const IrsSamples& block);
  // The pixel-by-pixel fill (through the loops' write accesses).
  void fillRect(const IgcRect& rect, const IrsSamples& value);
  // Moves count samples between a block (stored form, from its sample 0) and
  // the pixel at position from component first; the colour lock is held.
  void movePixelLocked(IgcPos position, uint8_t* block, int first, int count, bool write) const;
  bool isCollapsed() const { return incsD.x == 0 && incsD.y == 0; }
  IgcSmartPointer<IrsBuf> alphaRef() const;
  // Whether b, or a buffer along the chain of alpha buffers from it, is
  // this one.
  bool alphaChainReaches(IrsBuf* b) const;
  ValueCase alphaValueCaseLocked() const;
  void setFlag(uint8_t bit, bool on);
  uint8_t flags() const;

  IrsPixelType pixelTypeD;
  IgcSmartPointer<CvxColorSpace> colorSpaceD;
  // Changed only by a reorientation, under the exclusive colour hold, and
  // read by dim() without it: read and stored atomically there.
  alignas(8) IgcXY dimD;
  IgcXY incsD;
  alignas(8) uint8_t miniBufD[8] = {};
  IgcSmartPointer<IgcAllocator> allocatorD;
  IgcSmartPointer<IgcBufBase> physicalBufD;
  IrsSamplePtr bufpD;
  IrsSamples solidAlphaD;
  IgcSmartPointer<IrsBuf> alphaD;
  IgcSmartPointer<IrsBuf> cmapD;
  mutable IgcLockLite lockD;
  mutable IgcLockLite alphaLockD;
  // Read by queries while changes run elsewhere: one atomic byte.
  std::atomic<uint8_t> flagsD{0};
};

// A view over a new standard buffer for the IrsRasSpec (collapsed until written).
IrsRas IrsCreateRasStandard(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator = {});
