#pragma once
// Colour converters between two colour spaces under conversion options,
// their process-wide cache (one entry kept after an insertion) and the
// generator hook through which a deployment supplies them. Nothing in the
// engine installs a generator: a request that needs a converter without one
// raises IgcEx_Unsupported "No Cvx Converter Generator".

#include <cstdint>

#include "Igc/IgcRefCount.h"
#include "Irs/CvxColorSpace.h"
#include "Irs/CvxOptions.h"
#include "Irs/IrsPixelType.h"

class IrsRasConst;
class IrsRas;

// True exactly when the options exist with a non-zero enabling word, both
// spaces exist, they are different objects and neither is a matte space
// (colour group 3).
bool IrsColorSpacesDiffer(const CvxColorSpace* dst, const CvxColorSpace* src, const CvxOptions* options);
inline bool IrsColorSpacesDiffer(const IgcSmartPointer<CvxColorSpace>& dst, const IgcSmartPointer<CvxColorSpace>& src,
                                 const IgcSmartPointer<CvxOptions>& options) {
  return IrsColorSpacesDiffer(dst.get(), src.get(), options.get());
}

class CvxConverter : public IgcRefCount {
 public:
  // The four pixel types follow the spaces' groups: RGBU / RGB16U for RGB,
  // CMYKU / CMYK16U for CMYK; another group raises IgcEx_Unsupported
  // "Unexpected Irs::ColorGroup".
  CvxConverter(IgcSmartPointer<CvxColorSpace> dst, IgcSmartPointer<CvxColorSpace> src,
               IgcSmartPointer<CvxOptions> options);
  ~CvxConverter() override = default;

  // One row of 16-bit (8-bit) samples.
  virtual void convertRow(uint16_t* dst, const uint16_t* src, int count) = 0;
  virtual void convertPixels(uint8_t* dst, const uint8_t* src, int count) = 0;
  // Rows: steps in 16-bit samples (convertRows) or bytes (convertBlock).
  virtual void convertRows(int count, int rows, uint16_t* dst, std::ptrdiff_t dstStep, const uint16_t* src,
                           std::ptrdiff_t srcStep);
  virtual void convertBlock(int count, int rows, uint8_t* dst, std::ptrdiff_t dstStep, const uint8_t* src,
                            std::ptrdiff_t srcStep);

  // Bits 8 set the 8-bit type, any other value the 16-bit type.
  void setDestinationType(int bits, IrsPixelType type);
  void setSourceType(int bits, IrsPixelType type);
  IrsPixelType destinationType(int bits) const { return bits == 8 ? dst8_ : dst16_; }
  IrsPixelType sourceType(int bits) const { return bits == 8 ? src8_ : src16_; }

  // D from S over the intersection of their rectangles.
  void apply(IrsRas& dst, const IrsRasConst& src);
  // Removes this converter's key from the cache.
  void uncache();

  const IgcSmartPointer<CvxColorSpace>& destinationSpace() const { return dstSpace_; }
  const IgcSmartPointer<CvxColorSpace>& sourceSpace() const { return srcSpace_; }
  const IgcSmartPointer<CvxOptions>& options() const { return options_; }

 private:
  IgcSmartPointer<CvxColorSpace> dstSpace_, srcSpace_;
  IgcSmartPointer<CvxOptions> options_;
  IrsPixelType dst8_, dst16_, src8_, src16_;
};

// Returns a new converter (not yet owned) for the key.
using CvxConverterGenerator = CvxConverter* (*)(const IgcSmartPointer<CvxColorSpace>& dst,
                                                const IgcSmartPointer<CvxColorSpace>& src,
                                                const IgcSmartPointer<CvxOptions>& options);
// The hook is null at load; a deployment (or a test) may install one.
CvxConverterGenerator CvxSetConverterGenerator(CvxConverterGenerator generator) noexcept;

class CvxConverterCache {
 public:
  static CvxConverterCache& instance();
  static IgcSmartPointer<CvxConverter> converterFor(const IgcSmartPointer<CvxColorSpace>& dst,
                                                    const IgcSmartPointer<CvxColorSpace>& src,
                                                    const IgcSmartPointer<CvxOptions>& options);
  IgcSmartPointer<CvxConverter> get(const IgcSmartPointer<CvxColorSpace>& dst,
                                    const IgcSmartPointer<CvxColorSpace>& src,
                                    const IgcSmartPointer<CvxOptions>& options);
  void remove(const IgcSmartPointer<CvxColorSpace>& dst, const IgcSmartPointer<CvxColorSpace>& src,
              const IgcSmartPointer<CvxOptions>& options);
  // Nodes in the cache, and their removal (tests and teardown).
  int size() const;
  void clear();
  // The key: 131 * (131 * hash(d) + group(d) + 131 * hash(s) + group(s)) +
  // 131 * hash(o) + enabling word of o, wrapping in 32 bits.
  static uint32_t key(const CvxColorSpace& dst, const CvxColorSpace& src, const CvxOptions& options);

  struct State;

 private:
  CvxConverterCache() = default;
};
