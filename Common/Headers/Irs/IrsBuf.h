#pragma once
// The abstract, reference-counted pixel buffer. Every raster storage
// implements it; views, codecs and operators see only this interface. A
// buffer has a colour plane of its pixel type and an optional alpha plane of
// the matte type; bulk work reaches the samples through access records
// (Irs/IrsBufAccess.h) that receive a first-sample pointer and signed
// {pixel, row} increments counted in samples.
//
// An operation an implementation does not provide raises IgcEx_Unsupported
// "IrsBuf: Illegal call or undefined virtual". The guarded change entries
// (change*) check everything before they change anything.

#include <cstdint>
#include <iosfwd>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcSymmetry.h"
#include "Igc/IgcXY.h"
#include "Irs/CvxColorSpace.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRasSpec.h"
#include "Irs/IrsSamplePtr.h"
#include "Irs/IrsSamples.h"

class IrsBufAccess;

class IrsBuf : public IgcRefCount {
 public:
  IrsBuf() noexcept = default;
  ~IrsBuf() override = default;

  // Capability queries.
  virtual bool canMaterializeColor() const;
  virtual bool canMaterializeAlpha() const;
  virtual bool canSetIncrements() const;
  virtual bool canSetPremultiplied() const;
  virtual bool canSetHasAlpha() const;
  virtual bool canSetColorSpace() const;
  virtual bool canInvertMatte() const;
  virtual bool canRetype() const;
  virtual bool canReorient() const;
  virtual bool canDecode() const;

  // In-place changes; callers go through the guarded entries below.
  virtual void materializeColor();
  virtual void materializeAlpha();
  virtual void setIncrementsBoth(IgcXY colorIncs, IgcXY alphaIncs);
  virtual void setIncrements(IgcXY incs);
  virtual void setPremultiplied(bool premultiplied);
  virtual void setHasAlpha(bool hasAlpha);
  virtual void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace);
  virtual void invertMatte();
  virtual void setPixelType(IrsPixelType pixelType);
  virtual void reorient(IgcSymmetry symmetry);
  virtual void decode();

  virtual ValueCase valueCase() const;
  virtual bool hasContents() const;
  virtual void markHasContents();
  virtual bool alphaHasContents() const;
  virtual void markAlphaHasContents();

  // Sample access over rect (buffer coordinates): first receives the first
  // sample of the pixel at position, incs the {pixel, row} increments.
  virtual void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first, IgcXY& incs);
  virtual void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                                IgcXY& incs);
  virtual void endAccess(IrsBufAccess& record);
  virtual void endAlphaAccess(IrsBufAccess& record);

  virtual const IrsPixelType& pixelType() const = 0;
  // The type of the colours the pixels stand for (a colormap's type).
  virtual const IrsPixelType& colorPixelType() const;
  virtual IrsPixelType mattePixelType() const;
  virtual IrsPixelType colorMattePixelType() const;
  virtual IgcXY dim() const = 0;
  // The type takes a matte, the buffer has alpha and it is not One.
  virtual bool usesAlpha() const;
  virtual bool colorUsesAlpha() const;
  virtual ValueCase alphaValueCase() const;
  virtual void fillAlpha(const IgcRect& rect, const IrsSamples& alpha);
  virtual void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha);
  virtual bool isRasterAccessible() const;
  virtual bool hasAlpha() const;
  virtual void fillAlphaOne();
  virtual void fillAlphaZero();
  virtual IgcSmartPointer<IrsBuf> alphaBuffer();
  virtual void setAlphaBuffer(IrsBuf* alpha);
  virtual IgcXY increments() const;
  virtual IgcXY alphaIncrements() const;
  virtual IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec);
  virtual IgcSmartPointer<CvxColorSpace> colorSpace() const;
  virtual int colorByteSize() const;
  virtual int byteSize() const;
  virtual int storedByteSize() const;
  virtual void fill(const IgcRect& rect, const IrsSamples& value);
  virtual void setColormap(IrsBuf* colormap);
  virtual IgcSmartPointer<IrsBuf> colormap() const;
  virtual IgcSmartPointer<IgcBufBase> physicalBuffer() const;
  virtual void setAllocator(IgcSmartPointer<IgcAllocator> allocator);
  // The base answers a holder of the calling thread that is emptied on every
  // call, so a caller always receives a null allocator.
  virtual IgcSmartPointer<IgcAllocator>& allocator();
  virtual void trimHook();
  virtual void flushHook();
  virtual void dumpAscii(std::ostream& os, const char* label) const;
  virtual std::ostream& dumpContents(std::ostream& os) const;

  // Single pixels at a position (buffer coordinates). Outside (0,0)-dim they
  // do nothing. Values cross them in their plain sense: inverted types are
  // inverted on the way in and out.
  virtual void writeSample(IgcPos position, const IrsSample& sample, int component);
  virtual void writePixelValue(IgcPos position, const IrsSamples& value);
  virtual void readSample(IgcPos position, IrsSample& sample, int component) const;
  virtual void readPixelValue(IgcPos position, IrsSamples& value) const;
  virtual void readSampleIndexed(IgcPos position, IrsSample& sample, int component) const;
  virtual void readPixelValueIndexed(IgcPos position, IrsSamples& value) const;
  virtual void writeAlphaSample(IgcPos position, const IrsSample& alpha);
  virtual void readAlphaSample(IgcPos position, IrsSample& alpha) const;
  virtual void readAlphaSampleIndexed(IgcPos position, IrsSample& alpha) const;
  virtual void writeAlphaValue(IgcPos position, const IrsSamples& alpha);
  virtual void readAlphaValue(IgcPos position, IrsSamples& alpha) const;
  virtual void readAlphaValueIndexed(IgcPos position, IrsSamples& alpha) const;
  // A new plain raster holding a copy of the pixels. The buffer must be owned.
  virtual IgcSmartPointer<IrsBuf>& copyToRaster(IgcSmartPointer<IrsBuf>& out, IgcSmartPointer<IgcAllocator> allocator);

  // Non-virtual entries.
  IgcRect rect() const { return IgcRect(dim()); }
  void openAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first, IgcXY& incs);
  void openAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first, IgcXY& incs);
  void closeAccess(IrsBufAccess& record);
  void closeAlphaAccess(IrsBufAccess& record);
  void prepareColorWrite();
  void prepareAlphaWrite();

  void changeIncrements(IgcXY incs);
  void changeIncrementsBoth(IgcXY colorIncs, IgcXY alphaIncs);
  void changePremultiplied(bool premultiplied);
  void changeHasAlpha(bool hasAlpha);
  void changeColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace);
  void changeMatteInversion();
  void changePixelType(IrsPixelType pixelType);
  void changeOrientation(IgcSymmetry symmetry);
  void ensureDecoded();
  void changeColormap(IrsBuf* colormap);

  IgcSmartPointer<IgcAllocator>& getAllocator() { return allocator(); }
  IgcXY getIncrements() const { return increments(); }
  IgcXY getAlphaIncrements() const { return alphaIncrements(); }
  IgcSmartPointer<CvxColorSpace> getColorSpace() const { return colorSpace(); }
  IgcSmartPointer<IrsBuf> getColormap() const { return colormap(); }
  IgcSmartPointer<IrsBuf> getAlphaBuffer() { return alphaBuffer(); }
  bool isAlphaUsed() const { return usesAlpha(); }
  IgcSmartPointer<IrsBuf>& getRasterCopy(IgcSmartPointer<IrsBuf>& out, const IgcSmartPointer<IgcAllocator>& a) {
    return copyToRaster(out, a);
  }
  IgcSmartPointer<IrsBuf>& makeDuplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
    return duplicate(out, spec);
  }
  void getSample(IgcPos p, IrsSample& s, int component) const { readSample(p, s, component); }
  void getAlphaSample(IgcPos p, IrsSample& s) const { readAlphaSample(p, s); }
  void getPixel(IgcPos p, IrsSamples& s) const { readPixelValue(p, s); }
  void getAlphaValue(IgcPos p, IrsSamples& s) const { readAlphaValue(p, s); }
  const IrsPixelType& getPixelType() const { return pixelType(); }
  IrsPixelType getMattePixelType() const { return mattePixelType(); }
  void putPixelValue(IgcPos p, const IrsSamples& s) { writePixelValue(p, s); }
  void putAllocator(const IgcSmartPointer<IgcAllocator>& a) { setAllocator(a); }
  void getPixelColor(IgcPos p, IrsSamples& s) const;
  void getPixelAlpha(IgcPos p, IrsSamples& s) const;
  bool isSolid() const;
  virtual bool isStandard() const { return false; }
};

// Bytes spanned by one plane of the type over the rect with the increments
// (one pixel for increments (0, 0)); raises IgcEx_Overflow above 2^31 - 1.
int IrsBufByteSize(const IrsPixelType& pixelType, const IgcRect& rect, IgcXY incs);
// {components, components * width}.
IgcXY IrsNaturalIncs(const IrsPixelType& pixelType, const int& width);
IgcXY IrsNaturalIncs(const IrsPixelType& pixelType, const IgcRect& rect);

// A stored layout seen through an orientation: the new size and increments,
// and the sample offset of the new first pixel from the old one.
struct IrsReorientedLayout {
  IgcXY dim;
  IgcXY incs;
  int64_t offset;
};
IrsReorientedLayout IrsReorientLayout(IgcSymmetry s, IgcXY dim, IgcXY incs);

std::ostream& operator<<(std::ostream& os, const IrsBuf& buf);
std::ostream& operator<<(std::ostream& os, const IgcSmartPointer<IrsBuf>& buf);

namespace IrsBufDetail {
// IgcEx_Unsupported "IrsBuf: Illegal call or undefined virtual".
[[noreturn]] void refuse();
// Raises IgcEx_LogicError when the buffer has no owner yet: a temporary view
// would adopt it and free it when dropped.
void requireOwned(const IrsBuf* buf);
// The data type of the first component's map of a type.
inline IgcDataTypeId dataTypeOf(const IrsPixelType& t) { return IrsMapDataType(t.componentMap(0)); }
// The samples a block holds of a type's components (at most six).
inline int componentCount(const IrsPixelType& t) {
  const int n = t.numComponents();
  return n < 0 ? 0 : n > IrsSamples::kCount ? IrsSamples::kCount : n;
}
// Writes n bytes as decimal numbers, a gap after every fourth.
void dumpBytes(std::ostream& os, const void* p, int n);
}  // namespace IrsBufDetail
