#pragma once
// Sample blocks: the samples of one pixel at their map's natural width.
// IrsSamples holds six samples of one map (96 bytes: six complex samples);
// sample i lies where element i of an array of the map's sample type lies,
// and a packed N-bit sample i is the field at bit i*N from the most
// significant bit of the first byte. IrsSample holds one sample at the start
// of its 16 bytes (a packed sample in the top bits of the first byte); its
// At forms work on one sample at any address instead (a sample inside a
// raster row or a block, at any alignment).
//
// The operations switch over all nine arithmetic maps or all eight data
// types; an indexed map or any other value raises IgcEx_Unsupported
// "Unexpected Irs::Map" / "Unexpected IgcDataTypeId" before anything is
// written. Operations on a whole block treat six samples and touch nothing
// beyond the sixth.

#include <cstdint>

#include "Irs/IrsEnums.h"

class IrsSample;

class IrsSamples {
 public:
  static constexpr int kCount = 6;
  static constexpr int kBytes = 96;

  uint8_t* bytes() noexcept { return bytes_; }
  const uint8_t* bytes() const noexcept { return bytes_; }

  // All six samples to the map's zero (DS228: code 28) or full scale (DS228:
  // code 228; reals 1.0; complex 1 + 0i).
  void setZero(Irs::Map map);
  void setOne(Irs::Map map);
  // Each sample to full scale minus itself: integer fields complemented, a
  // DS228 code c to 256 - c (0 to 255), reals x to 1 - x, complex z to 1 - z.
  void invert(Irs::Map map);
  // Whether the first n samples (at most six) are equal: integers exactly,
  // reals by value, complex in both parts. n <= 0 gives true.
  bool equals(const IrsSamples& other, IgcDataTypeId dataType, int n) const;
  // Samples 0..4 from integers (sample 5 is not written): packed values masked
  // to their width, Bit8 and Bit16 truncated to the low bits, reals converted,
  // complex as real part with imaginary part 0.
  void set(IgcDataTypeId dataType, int v0, int v1, int v2, int v3, int v4);
  // Copies the one sample at the address (a packed sample from the top bits of
  // its byte) into sample position (0..5; another position raises
  // IgcEx_LogicError).
  void setSample(int position, IgcDataTypeId dataType, const void* sample);
  void setSample(int position, IgcDataTypeId dataType, const IrsSample& sample);
  // The reverse: copies sample position into the one sample at the address (a
  // packed sample into the top bits of its byte, the other bits kept), or
  // returns it as an IrsSample. Another position raises IgcEx_LogicError.
  void getSample(int position, IgcDataTypeId dataType, void* sample) const;
  IrsSample sample(int position, IgcDataTypeId dataType) const;
  // Sample position from a real value clamped to the map's range (0.0 to 1.0;
  // DS228 -0.14 to 1.135), stored as a converted real is: integer maps
  // floor(full scale * x + 0.5) (Normal1 1 only above 0.5), DS228
  // floor(200 * x + 0.5) + 28, complex with imaginary part 0. Not a number
  // stores the map's zero.
  void setReal(int position, Irs::Map map, double value);
  // Converts all six samples from one arithmetic map to another.
  void convertMap(Irs::Map from, Irs::Map to);

 private:
  alignas(16) uint8_t bytes_[kBytes] = {};
};
static_assert(sizeof(IrsSamples) == 96);

class IrsSample {
 public:
  static constexpr int kBytes = 16;

  // The one sample at an address, of the map's (data type's) width and at any
  // alignment; a packed sample is the field at bit offset 0 (the top bits) of
  // the byte. Only the sample's own bytes, or bits, are read or written.
  static void setZeroAt(void* at, Irs::Map map);
  static void setOneAt(void* at, Irs::Map map);
  static void invertAt(void* at, Irs::Map map);
  static bool equalsAt(const void* a, const void* b, IgcDataTypeId dataType);
  static void setIntegerAt(void* at, IgcDataTypeId dataType, int value);
  static void setRealAt(void* at, Irs::Map map, double value);

  uint8_t* bytes() noexcept { return bytes_; }
  const uint8_t* bytes() const noexcept { return bytes_; }

  void setZero(Irs::Map map);
  void setOne(Irs::Map map);
  void invert(Irs::Map map);
  bool equals(const IrsSample& other, IgcDataTypeId dataType) const;
  void setInteger(IgcDataTypeId dataType, int value);
  // The sample from a real value, as IrsSamples::setReal does.
  void setReal(Irs::Map map, double value);
  // Converts the sample from one arithmetic map to another, as
  // IrsSamples::convertMap does.
  void convertMap(Irs::Map from, Irs::Map to);
  // The colormap entry the sample of an indexed map selects; 0 for another
  // map.
  int index(Irs::Map map) const noexcept;

 private:
  alignas(16) uint8_t bytes_[kBytes] = {};
};
static_assert(sizeof(IrsSample) == 16);
