#pragma once
// Test helper: a raster buffer with an interleaved alpha plane. Each pixel is
// the colour samples of the pixel type followed by the matte type's samples
// (RGB + alpha = RGBA bytes); the colour plane and the alpha plane are two
// views of the same memory with increments (n + m, (n + m) * width).

#include <cstdint>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"

struct IrsTestMemory {
  IrsTestMemory(IrsPixelType t, IgcXY dim) {
    const int n = t.numComponents() + t.matteType().numComponents();
    const int64_t bits = int64_t{n} * dim.x * dim.y * (int64_t{1} << t.dataType());
    bytes.assign(static_cast<size_t>((bits + 7) / 8 + 16), 0);
    first = IrsSamplePtr(bytes.data(), 0);
  }
  std::vector<uint8_t> bytes;
  IrsSamplePtr first;
};

class IrsTestAlphaBuf : private IrsTestMemory, public IrsBuf_Raster {
 public:
  IrsTestAlphaBuf(IrsPixelType t, IgcXY dim)
      : IrsTestMemory(t, dim), IrsBuf_Raster(IrsRasSpec(t, IgcRect(dim)), incsOf(t, dim), firstOf(*this)) {
    IrsSamplePtr a(bytes.data(), 0);
    a.advance(t.dataType(), t.numComponents());
    IrsBuf_Raster::createOnMemory(alpha_, IrsRasSpec(t.matteType(), IgcRect(dim)), incsOf(t, dim), &a);
  }

  static IgcXY incsOf(IrsPixelType t, IgcXY dim) {
    const int n = t.numComponents() + t.matteType().numComponents();
    return IgcXY(n, n * dim.x);
  }

  uint8_t* memory() { return bytes.data(); }
  size_t memorySize() const { return bytes.size(); }

  bool hasAlpha() const override { return true; }
  bool usesAlpha() const override { return IrsBuf::usesAlpha(); }
  ValueCase alphaValueCase() const override { return mattePixelType().isInverted() ? Irs::RasterInv : Irs::Raster; }
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override {
    alpha_->beginAccess(record, rect, position, first, incs);
  }
  IgcSmartPointer<IrsBuf> alphaBuffer() override { return alpha_; }
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override { alpha_->fill(rect, alpha); }
  void writeAlphaSample(IgcPos p, const IrsSample& a) override { IrsBuf::writeAlphaSample(p, a); }
  void readAlphaSample(IgcPos p, IrsSample& a) const override { IrsBuf::readAlphaSample(p, a); }

 private:
  static const IrsSamplePtr* firstOf(IrsTestMemory& m) { return &m.first; }
  IgcSmartPointer<IrsBuf> alpha_;
};
