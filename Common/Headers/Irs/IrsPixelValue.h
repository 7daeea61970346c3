#pragma once
// One pixel of any pixel type, held by value: the type, an optional colour
// space, the colour samples and the matte samples. Fills take one, solid
// buffers are made from one, a view can be read at a point into one, and the
// image model keys its cache of solid rasters by one (operator== and hash).
//
// The colour samples are kept in the type's stored form: for an inverted type
// they are the complements of the values the type stands for (constructors
// and setSamples complement; buffers' per-pixel reads and writes exchange
// uncomplemented values). For a premultiplied type they are premultiplied by
// the matte. A value with n matte components gives matte component i to
// colour component i for i < n and matte component 0 to the others.
//
// A pixel value is a plain value and takes no lock.

#include <cstdint>
#include <iosfwd>

#include "Igc/IgcRefCount.h"
#include "Irs/CvxColorSpace.h"
#include "Irs/CvxOptions.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsSamples.h"

class IrsRas;
class IrsRasConst;
struct IgcDumpContext;

// The compositing primitive a blend runs: (destination, first source, first
// matte, second matte, second source); a view without a buffer is an absent
// matte.
using IrsMatteFunction = void (*)(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2,
                                  const IrsRasConst& srcB);

class IrsPixelValue {
 public:
  // Without type and colour space; the samples are zero bytes.
  IrsPixelValue() noexcept = default;
  // Black and fully transparent: colour at the map's zero, matte at the
  // matte type's zero.
  explicit IrsPixelValue(const IrsPixelType& type);
  // Colour samples 0..4 from the integers (IrsSamples::set for the type's
  // data type), matte at full scale (opaque); complemented for an inverted type.
  IrsPixelValue(const IrsPixelType& type, int c0, int c1, int c2, int c3, int c4);

  const IrsPixelType& pixelType() const noexcept { return pixelType_; }
  const IgcSmartPointer<CvxColorSpace>& colorSpace() const noexcept { return colorSpace_; }
  // The samples in stored form.
  const IrsSamples& colorSamples() const noexcept { return color_; }
  const IrsSamples& matteSamples() const noexcept { return matte_; }

  // The whole matte block, then the whole colour block (given in plain
  // sense: complemented for an inverted type).
  void setSamples(const IrsSamples& matte, const IrsSamples& color);
  // The same, but only the leading 16 bytes of the matte block are replaced.
  void setSamples(const IrsSample& matte, const IrsSamples& color);
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace);
  // Whether the colour components are the type's zero (in stored form).
  bool isColorZero() const;

  // A new matte m (sample 0; 1 to 4 zero). A premultiplied value is taken
  // through unpremultiply and premultiply around the change.
  void setMatte(int m);
  // To the premultiplied (unpremultiplied) partner type with the colour
  // multiplied (divided) by the matte. Nothing for a type already in that
  // form or of the matte colour group. The map is checked before anything
  // changes.
  void premultiply();
  void unpremultiply();
  // Complements the (unpremultiplied) colour.
  void invertColor();

  // To another pixel type: a value without type takes the type, black and
  // transparent; a value of the type is left alone; any other value is
  // converted. The result holds no colour space.
  void convertTo(const IrsPixelType& type);
  // Keeps this type and takes src's colour converted into it, through
  // one-pixel solid views. The result holds no colour space.
  void convertFrom(const IrsPixelValue& src);
  // The same under conversion options: when the pixel types differ, or the
  // two values' colour spaces differ under the options, the one-pixel views
  // carry the colour spaces and convert through the colour conversion of
  // views; otherwise the plain form.
  void convertFrom(const IrsPixelValue& src, const IgcSmartPointer<CvxOptions>& options);

  // This value becomes b laid over a (both converted to this type first)
  // by the matte compositing dispatcher, with m as hold-out matte. Defined by
  // the compositing layer (link pictavo_irsmatte).
  void blend(const IrsPixelValue& a, const IrsPixelValue& b);
  void blend(const IrsPixelValue& a, const IrsPixelValue& m, const IrsPixelValue& b);
  // The same through a given compositing function.
  void blendThrough(IrsMatteFunction matte, const IrsPixelValue& a, const IrsPixelValue& b);
  void blendThrough(IrsMatteFunction matte, const IrsPixelValue& a, const IrsPixelValue& m, const IrsPixelValue& b);

  // Equal types, the same colour-space object, equal colour and matte
  // samples; two values without type are equal.
  bool operator==(const IrsPixelValue& other) const;
  // Never 0. Raises IgcEx_Unsupported "Unexpected Irs::Map" for float,
  // complex and indexed maps.
  uint32_t hash() const;

 private:
  IrsPixelType pixelType_;
  IgcSmartPointer<CvxColorSpace> colorSpace_;
  IrsSamples color_;
  IrsSamples matte_;
};

// The type's name, " " and the colour space's name when one is held, then
// " " and each colour sample (in plain sense) and each matte sample.
std::ostream& operator<<(std::ostream& os, const IrsPixelValue& value);
// One dump line: the dump prefix, the text form, a newline and a flush.
void IgcDumpPixelValue(IrsPixelValue value, std::ostream& os, const IgcDumpContext& context);

// Colour constants of type "RGB", opaque; IrsDefaultPixelValue is black
// and transparent.
extern const IrsPixelValue IrsColorWhite;
extern const IrsPixelValue IrsColorLightGray;
extern const IrsPixelValue IrsColorLightGrey;
extern const IrsPixelValue IrsColorGray;
extern const IrsPixelValue IrsColorGrey;
extern const IrsPixelValue IrsColorDarkGray;
extern const IrsPixelValue IrsColorDarkGrey;
extern const IrsPixelValue IrsColorBlack;
extern const IrsPixelValue IrsColorRed;
extern const IrsPixelValue IrsColorGreen;
extern const IrsPixelValue IrsColorBlue;
extern const IrsPixelValue IrsColorCyan;
extern const IrsPixelValue IrsColorMagenta;
extern const IrsPixelValue IrsColorPurple;
extern const IrsPixelValue IrsColorYellow;
extern const IrsPixelValue IrsDefaultPixelValue;
