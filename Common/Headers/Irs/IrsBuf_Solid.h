#pragma once
// Buffers in which every pixel has one value: one pixel's colour samples and
// one pixel's alpha samples, whatever the size (192 bytes). Samples are
// handed out with increments (0, 0), so every pixel loop reads a solid buffer
// like any raster. A solid buffer changes only as a whole: fills must cover
// its whole rectangle, and a write access (only with noMutate, which keeps
// the buffer's form) changes the one stored pixel and so every pixel.
//
// IrsBuf_SolidReadOnly refuses every change: its capability queries all
// answer false, its changing operations raise "IrsBuf: Illegal call or
// undefined virtual" and it serves no write access.
//
// No lock is taken: changes of the value or of the description must not run
// while another thread reads the buffer. A read-only solid can be shared
// freely.

#include <iosfwd>

#include "Irs/IrsBuf.h"

class IrsPixelValue;

class IrsBuf_Solid : public IrsBuf {
 public:
  // Colour given in plain sense; null leaves colour zero and alpha full scale.
  IrsBuf_Solid(const IrsRasSpec& spec, const IrsSamples* color, const IrsSamples* alpha);
  // Type and samples of the value over a w x h rectangle (scale 1.0).
  IrsBuf_Solid(const IrsPixelValue& value, const IgcRect& rect);
  ~IrsBuf_Solid() override = default;

  static IgcSmartPointer<IrsBuf>& create(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                         const IrsSamples* color = nullptr, const IrsSamples* alpha = nullptr);

  bool canMaterializeColor() const override { return false; }
  bool canMaterializeAlpha() const override { return false; }
  bool canSetIncrements() const override { return false; }
  bool canSetPremultiplied() const override;
  bool canSetHasAlpha() const override { return false; }
  bool canSetColorSpace() const override { return true; }
  bool canInvertMatte() const override { return true; }
  bool canRetype() const override { return true; }
  bool canReorient() const override { return true; }

  void setPremultiplied(bool premultiplied) override;
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) override;
  void invertMatte() override;
  void setPixelType(IrsPixelType pixelType) override;
  void reorient(IgcSymmetry symmetry) override;

  ValueCase valueCase() const override;
  bool hasContents() const override { return true; }
  void markHasContents() override {}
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
  bool usesAlpha() const override { return alphaValueCase() != Irs::One; }
  ValueCase alphaValueCase() const override;
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  bool isRasterAccessible() const override { return true; }
  bool hasAlpha() const override { return true; }
  IgcXY increments() const override { return IgcXY(); }
  IgcXY alphaIncrements() const override { return IgcXY(); }
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override { return colorSpaceD; }
  int colorByteSize() const override { return 2 * IrsSamples::kBytes; }
  int byteSize() const override { return 2 * IrsSamples::kBytes; }
  int storedByteSize() const override { return 2 * IrsSamples::kBytes; }
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  void setAllocator(IgcSmartPointer<IgcAllocator>) override {}
  void flushHook() override {}
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  void readSample(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValue(IgcPos position, IrsSamples& value) const override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;
  void readAlphaValue(IgcPos position, IrsSamples& alpha) const override;

  // The stored samples (colour in stored form).
  const IrsSamples& solidColor() const noexcept { return solidBufD; }
  const IrsSamples& solidAlpha() const noexcept { return solidAlphaD; }
  bool alphaEnabled() const noexcept { return (flagsD & kAlphaEnabled) != 0; }

 protected:
  void init(const IrsRasSpec& spec, const IrsSamples* color, const IrsSamples* alpha);
  virtual bool isReadOnly() const { return false; }
  virtual const char* className() const { return "IrsBuf_Solid"; }
  // The value of the pixels as a pixel value (no colour space).
  IrsPixelValue value() const;

 private:
  static constexpr uint8_t kAlphaEnabled = 1;

  void requireWhole(const IgcRect& rect) const;

  IrsPixelType pixelTypeD;
  IgcSmartPointer<CvxColorSpace> colorSpaceD;
  IgcXY dimD;
  IrsSamples solidBufD;
  IrsSamples solidAlphaD;
  uint8_t flagsD = 0;
};

class IrsBuf_SolidReadOnly : public IrsBuf_Solid {
 public:
  IrsBuf_SolidReadOnly(const IrsRasSpec& spec, const IrsSamples* color, const IrsSamples* alpha)
      : IrsBuf_Solid(spec, color, alpha) {}
  IrsBuf_SolidReadOnly(const IrsPixelValue& value, const IgcRect& rect) : IrsBuf_Solid(value, rect) {}

  static IgcSmartPointer<IrsBuf>& createFromValue(IgcSmartPointer<IrsBuf>& out, const IrsPixelValue& value,
                                                  const IgcRect& rect);

  bool canSetPremultiplied() const override { return false; }
  bool canSetColorSpace() const override { return false; }
  bool canInvertMatte() const override { return false; }
  bool canRetype() const override { return false; }
  bool canReorient() const override { return false; }

  void setPremultiplied(bool premultiplied) override;
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) override;
  void invertMatte() override;
  void setPixelType(IrsPixelType pixelType) override;
  void reorient(IgcSymmetry symmetry) override;
  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  void fill(const IgcRect& rect, const IrsSamples& value) override;

 protected:
  bool isReadOnly() const override { return true; }
  const char* className() const override { return "IrsBuf_SolidReadOnly"; }
};

class IrsRas;

// A view over a new solid buffer of the value's type over the rectangle,
// holding the value; its origin is the rectangle's first corner.
IrsRas IrsCreateRasSolid(const IrsPixelValue& value, const IgcRect& rect, double scale);
// The same over a read-only solid buffer.
IrsRas IrsCreateRasSolidReadOnly(const IrsPixelValue& value, const IgcRect& rect, double scale);
