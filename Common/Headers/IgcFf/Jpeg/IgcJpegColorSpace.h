#pragma once
// The engine's JPEG colour spaces: libjpeg's 0 to 5 and four more that
// FlashPix-style data uses. libjpeg-turbo gives 6 to 9 other meanings, so
// these never reach libjpeg: such data is decoded without conversion and
// converted here.

#include <cstdint>

enum class IgcJpegColorSpace : int {
  Unknown = 0,
  Gray = 1,
  RGB = 2,
  YCbCr = 3,
  CMYK = 4,
  YCCK = 5,
  PhotoYCC = 6,         // Y, C1, C2
  MonoOpacity = 7,      // Y, A
  PhotoYCCOpacity = 8,  // Y, C1, C2, A
  YCbCrOpacity = 9,     // Y, Cb, Cr, A
};

namespace IgcJpegColor {

// True for 6 to 9, the spaces converted by the engine.
inline bool isEngineSpace(IgcJpegColorSpace s) noexcept { return static_cast<int>(s) >= 6 && static_cast<int>(s) <= 9; }
// The component count a space requires; 0 when any count of at least 1 will do.
int requiredComponents(IgcJpegColorSpace s) noexcept;
// Components of the output of a conversion from `from` to `to`; 0 when the
// pair is not supported ("Unsupported color conversion request").
int outputComponents(IgcJpegColorSpace from, IgcJpegColorSpace to, int jpegComponents) noexcept;

// libjpeg's sample range-limit table entry for index -256 to 1151.
std::uint8_t rangeLimit(int index) noexcept;
// The PhotoYCC curve, its index clamped to -256..616.
std::uint8_t photoYccCurve(int index) noexcept;

// Row conversions of interleaved samples, `width` pixels.
void monoOpacityToGray(const std::uint8_t* in, std::uint8_t* out, int width) noexcept;  // space 7
void ycbcrOpacityToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept;  // space 9
void photoYccToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept;      // space 6
// Space 6 as the merged upsampler converts it (no fancy upsampling, chroma
// sampled 2 x 1 or 2 x 2): the luma and chroma terms truncated apart.
void photoYccMergedToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept;
void photoYccOpacityToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept;  // space 8

}  // namespace IgcJpegColor
