#pragma once
// A buffer that holds no pixels of its own: it presents the pixels of another
// buffer, its target, under another pixel type (a pun of the same samples),
// another colour space, over a rectangle of the target, turned by one of the
// eight orientations, starting at a later component of each pixel (the plane
// offset), and with an alpha plane of its own choosing (a separate alpha
// buffer in alias coordinates, or none) instead of the target's. Reads and
// writes through the alias reach the target; nothing is copied.
//
// Aliases are made through create, which folds an alias of an alias into
// one alias of the underlying buffer and returns the target itself when
// nothing would change. An alias never changes after construction.
//
// Single-pixel operations do nothing outside (0, 0)-dim, and touch only the
// alias's own components of the target's pixels. When the alias's type and
// the target's are of opposite inversion (an inverted matte over a plain
// one), the values pass complemented and the value cases swap.
//
// Accesses through the alias are listed per alias under one process-wide
// lock "IrsBuf_AliasAccLock", held only to link or unlink a record. Several
// threads may open and end accesses through one alias at once.

#include <iosfwd>

#include "Igc/IgcAffine.h"
#include "Igc/IgcDq.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsBufAccess.h"

struct IrsBuf_AliasAcc;

class IrsBuf_Alias : public IrsBuf {
 public:
  // The rectangle is in the target's coordinates (null: the whole target).
  // Refuses with "Unsupported operation on aliased buffer" a rectangle that
  // is not inside the target, a data type other than the target's, a plane
  // offset below 0 or one that with the alias's components passes the
  // target's components, and an alpha buffer smaller than the alias.
  IrsBuf_Alias(IrsBuf* target, IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> colorSpace, const IgcRect* rect,
               bool useAlpha, IrsBuf* alpha, IgcSymmetry symmetry, int planeOffset);
  ~IrsBuf_Alias() override;

  // The target itself (pixel type, colour-space object, whole rectangle,
  // identity, offset 0 and no alpha of its own), or a new alias whose target
  // is never an alias. Nothing is changed when it refuses.
  static IgcSmartPointer<IrsBuf>& create(IgcSmartPointer<IrsBuf>& out, IrsBuf* target, IrsPixelType pixelType,
                                         IgcSmartPointer<CvxColorSpace> colorSpace, const IgcRect& rect, bool useAlpha,
                                         IrsBuf* alpha, IgcSymmetry symmetry, int planeOffset);

  bool canMaterializeColor() const override;
  bool canMaterializeAlpha() const override;
  bool canSetIncrements() const override { return false; }
  bool canSetPremultiplied() const override { return false; }
  bool canSetHasAlpha() const override;
  bool canSetColorSpace() const override { return false; }
  bool canInvertMatte() const override { return false; }
  bool canRetype() const override { return false; }
  bool canReorient() const override { return false; }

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
  bool hasContents() const override { return targetD->hasContents(); }
  void markHasContents() override { targetD->markHasContents(); }
  bool alphaHasContents() const override;
  void markAlphaHasContents() override;

  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void endAccess(IrsBufAccess& record) override;
  void endAlphaAccess(IrsBufAccess& record) override;

  const IrsPixelType& pixelType() const override { return pixelTypeD; }
  const IrsPixelType& colorPixelType() const override { return pixelTypeD; }
  IrsPixelType mattePixelType() const override;
  IrsPixelType colorMattePixelType() const override { return mattePixelType(); }
  IgcXY dim() const override { return dimD; }
  ValueCase alphaValueCase() const override;
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  bool isRasterAccessible() const override { return targetD->isRasterAccessible(); }
  bool hasAlpha() const override;
  void fillAlphaOne() override;
  void fillAlphaZero() override;
  IgcSmartPointer<IrsBuf> alphaBuffer() override;
  void setAlphaBuffer(IrsBuf* alpha) override;
  // The target's increments as the alias's accesses hand them out (turned).
  IgcXY increments() const override;
  IgcXY alphaIncrements() const override;
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override { return colorSpaceD; }
  int colorByteSize() const override { return targetD->colorByteSize(); }
  int byteSize() const override;
  int storedByteSize() const override { return targetD->storedByteSize(); }
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  void setColormap(IrsBuf* colormap) override;
  IgcSmartPointer<IrsBuf> colormap() const override { return {}; }
  // The target's memory block only when the alias shows the target's
  // samples in the target's own layout (whole rectangle, identity, offset 0).
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override;
  void setAllocator(IgcSmartPointer<IgcAllocator> allocator) override;
  IgcSmartPointer<IgcAllocator>& allocator() override { return targetD->getAllocator(); }
  void flushHook() override {}
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  void writeSample(IgcPos position, const IrsSample& sample, int component) override;
  void writePixelValue(IgcPos position, const IrsSamples& value) override;
  void readSample(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValue(IgcPos position, IrsSamples& value) const override;
  void writeAlphaSample(IgcPos position, const IrsSample& alpha) override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;

  // The description (diagnostics and tests).
  IrsBuf* target() const noexcept { return targetD.get(); }
  IgcSymmetry symmetry() const noexcept { return symmetryD; }
  const IgcRect& targetRect() const noexcept { return rectD; }
  int planeOffset() const noexcept { return planeOffsetD; }
  bool usesOwnAlpha() const noexcept { return useAlphaD; }
  const IgcAffine& inverseTransform() const noexcept { return invTransformD; }
  // The target pixel an alias position shows (the one holding its centre).
  IgcPos targetPosition(IgcPos position) const noexcept;
  // An alias rectangle in target coordinates.
  IgcRect targetRectOf(const IgcRect& rect) const noexcept;
  // Accesses currently open through this alias.
  int openAccessCount() const;

 private:
  void beginTargetAccess(IrsBufAccess& record, bool alpha, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                         IgcXY& incs);
  void endTargetAccess(IrsBufAccess& record);
  IgcXY turned(IgcXY incs) const noexcept;
  // The alias's values and the target's are of opposite inversion.
  bool flipped() const { return pixelTypeD.isInverted() != targetD->pixelType().isInverted(); }

  IgcSmartPointer<IrsBuf> targetD;
  IrsPixelType pixelTypeD;
  IgcSmartPointer<CvxColorSpace> colorSpaceD;
  IgcSymmetry symmetryD;
  IgcRect rectD;
  int32_t planeOffsetD;
  IgcSmartPointer<IrsBuf> alphaD;
  bool useAlphaD;
  IgcDqNodeRoot__<IrsBuf_AliasAcc> accessListD;
  IgcAffine invTransformD;
  IgcXY dimD;
};
