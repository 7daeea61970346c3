/*
 * Holds the colour conversions that libjpeg does not do itself, and the rules for which
 * conversions exist. IgcJpegDecompressor::start asks requiredComponents and outputComponents
 * whether a stream and an output space fit; its readRows then runs a row at a time through one of
 * the converters. Those work on interleaved 8-bit samples and end in one of two lookups,
 * rangeLimit or photoYccCurve, which also bound the result. The tables are built at compile time
 * and are constant, so the functions share no mutable state.
 */
#include "IgcFf/Jpeg/IgcJpegColorSpace.h"

#include <array>

namespace {

constexpr std::uint8_t kCurve[] = {
      0,   1,   1,   2,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
     22,  23,  24,  25,  26,  28,  29,  30,  31,  33,  34,  35,  36,  38,  39,  40,  41,  43,  44,  45,  47,  48,  49,
     51,  52,  53,  55,  56,  57,  59,  60,  61,  63,  64,  65,  67,  68,  70,  71,  72,  74,  75,  76,  78,  79,  81,
     82,  83,  85,  86,  88,  89,  91,  92,  93,  95,  96,  98,  99, 101, 102, 103, 105, 106, 108, 109, 111, 112, 113,
    115, 116, 118, 119, 121, 122, 123, 125, 126, 128, 129, 130, 132, 133, 134, 136, 137, 138, 140, 141, 142, 144, 145,
    146, 148, 149, 150, 152, 153, 154, 155, 157, 158, 159, 160, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 174,
    175, 176, 177, 178, 179, 180, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 194, 195, 196, 197, 198, 199,
    200, 201, 202, 203, 204, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 217, 217, 218, 219,
    220, 221, 221, 222, 223, 223, 224, 225, 225, 226, 227, 227, 228, 229, 229, 230, 230, 231, 231, 232, 233, 233, 234,
    234, 235, 235, 236, 236, 236, 237, 237, 238, 238, 238, 239, 239, 240, 240, 240, 241, 241, 241, 242, 242, 242, 242,
    243, 243, 243, 244, 244, 244, 244, 245, 245, 245, 245, 245, 246, 246, 246, 246, 246, 247, 247, 247, 247, 247, 247,
    248, 248, 248, 248, 248, 248, 249, 249, 249, 249, 249, 249, 249, 249, 249, 250, 250, 250, 250, 250, 250, 250, 250,
    250, 250, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 252, 252, 252, 252, 252, 252, 252,
    252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253,
    253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 255,
};
// photoYccCurve cuts off at 342, the last index of this table, so the length and that test must
// change together.
static_assert(sizeof kCurve == 343);

// libjpeg's YCbCr-to-RGB tables (16-bit fixed point), built at compile time.
constexpr int kScaleBits = 16;
constexpr long kHalf = 1L << (kScaleBits - 1);
// The added 0.5 rounds correctly just for positive x, so negative coefficients are formed as
// -fix(x). fix(1.40200) is 91881.
constexpr long fix(double x) { return static_cast<long>(x * (1L << kScaleBits) + 0.5); }
struct YccTables {
  int crr[256], cbb[256];
  long crg[256], cbg[256];
};
// Chroma is centred on 128, so entry 128 adds nothing and lower entries have the opposite sign.
// For i = 255, crr is (91881 * 127 + 32768) >> 16 = 178.
constexpr YccTables makeYcc() {
  YccTables t{};
  for (int i = 0; i < 256; ++i) {
    const long x = i - 128;
    t.crr[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kScaleBits);
    t.cbb[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kScaleBits);
    t.crg[i] = -fix(0.71414) * x;
    // The green parts stay unshifted and the rounding half sits in this one, so that a converter
    // adds cbg and crg and then shifts and rounds once.
    t.cbg[i] = -fix(0.34414) * x + kHalf;
  }
  return t;
}
constexpr YccTables kYcc = makeYcc();

// Index 0 is -256; 1408 entries.
constexpr std::array<std::uint8_t, 1408> makeLimit() {
  std::array<std::uint8_t, 1408> t{};
  for (int i = -256; i < 1152; ++i) {
    // Not a plain clamp: negative indexes give 0, 0 to 255 give themselves, 256 to 639 give 255,
    // 640 to 1023 give 0 again, and 1024 to 1151 give 0 to 127.
    std::uint8_t v = 0;
    if (i >= 0 && i <= 255) v = static_cast<std::uint8_t>(i);
    else if (i >= 256 && i <= 639) v = 255;
    else if (i >= 1024) v = static_cast<std::uint8_t>(i - 1024);
    t[static_cast<std::size_t>(i + 256)] = v;
  }
  return t;
}
constexpr std::array<std::uint8_t, 1408> kLimit = makeLimit();

constexpr double kY = 1.3585558, kRC2 = 1.8218683, kROff = -249.571, kGC1 = 0.4303340398, kGC2 = 0.9273309647,
                 kGOff = 194.143999, kBC1 = 2.2182167, kBOff = -345.94, kInv255 = 0.00392156862745098;

// Sums in floating point and truncates once per channel. For y = 100 and c2 = 150 red looks up
// index 159, where photoYccMergedToRgb, which truncates the two parts separately, gets 158.
inline void photoYcc(double y, double c1, double c2, std::uint8_t* out) noexcept {
  const double ys = y * kY;
  out[0] = IgcJpegColor::photoYccCurve(static_cast<int>(ys + c2 * kRC2 + kROff));
  out[1] = IgcJpegColor::photoYccCurve(static_cast<int>(ys - c1 * kGC1 - c2 * kGC2 + kGOff));
  out[2] = IgcJpegColor::photoYccCurve(static_cast<int>(ys + c1 * kBC1 + kBOff));
}

}  // namespace

namespace IgcJpegColor {

// Returns 0 for a space without a fixed count; IgcJpegDecompressor::start then skips its
// comparison.
int requiredComponents(IgcJpegColorSpace s) noexcept {
  switch (s) {
    case IgcJpegColorSpace::Gray: return 1;
    case IgcJpegColorSpace::RGB:
    case IgcJpegColorSpace::YCbCr:
    case IgcJpegColorSpace::PhotoYCC: return 3;  // its conversions read three samples a pixel
    case IgcJpegColorSpace::CMYK:
    case IgcJpegColorSpace::YCCK: return 4;
    case IgcJpegColorSpace::MonoOpacity: return 2;
    case IgcJpegColorSpace::PhotoYCCOpacity:
    case IgcJpegColorSpace::YCbCrOpacity: return 4;
    default: return 0;
  }
}

// Returns 0 for a pair that is not supported, such as RGB to Gray. A space not handled by its own
// case can just be passed through unchanged, with the stream's component count.
int outputComponents(IgcJpegColorSpace from, IgcJpegColorSpace to, int jpegComponents) noexcept {
  using S = IgcJpegColorSpace;
  switch (to) {
    case S::Gray:
      return from == S::Gray || from == S::YCbCr || from == S::MonoOpacity ? 1 : 0;
    case S::RGB:
      return from == S::YCbCr || from == S::RGB || from == S::PhotoYCC || from == S::PhotoYCCOpacity ||
                     from == S::YCbCrOpacity
                 ? 3
                 : 0;
    case S::CMYK:
      return from == S::YCCK || from == S::CMYK ? 4 : 0;
    default:
      return to == from ? jpegComponents : 0;
  }
}

// Clamps the index to the table's range before shifting it by 256, so an index of 2000 reads the
// last entry, 127, not 255.
std::uint8_t rangeLimit(int index) noexcept {
  if (index < -256) index = -256;
  if (index > 1151) index = 1151;
  return kLimit[static_cast<std::size_t>(index + 256)];
}

std::uint8_t photoYccCurve(int index) noexcept {
  if (index <= 0) return 0;
  if (index >= 342) return 255;
  return kCurve[index];
}

// Puts gray that is already multiplied by its opacity on white: gray 60 with opacity 100 gives 60
// + 155 = 215. Gray above its opacity runs over 255 and is cut there.
void monoOpacityToGray(const std::uint8_t* in, std::uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 2) out[x] = rangeLimit(in[0] - in[1] + 255);
}

void ycbcrOpacityToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    const int y = in[0], cb = in[1], cr = in[2];
    // This is 255 minus the opacity, truncated. The formulas below add it to the inverted RGB
    // value: at opacity 255, y = 100 with neutral chroma gives 155 in the three channels.
    const int t = static_cast<int>((1 - in[3] * kInv255) * 255);
    out[0] = rangeLimit(t - kYcc.crr[cr] - y + 255);
    out[1] = rangeLimit(t - static_cast<int>((kYcc.cbg[cb] + kYcc.crg[cr]) >> kScaleBits) - y + 255);
    out[2] = rangeLimit(t - kYcc.cbb[cb] - y + 255);
  }
}

void photoYccToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 3, out += 3) photoYcc(in[0], in[1], in[2], out);
}

// Truncates luma and chroma separately, so results can differ by a step from photoYccToRgb.
// IgcJpegDecompressor picks this one when its merged_ flag is set.
void photoYccMergedToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 3, out += 3) {
    const double c1 = in[1], c2 = in[2];
    const int r = static_cast<int>(c2 * kRC2 + kROff);
    const int g = static_cast<int>(kGOff - (c1 * kGC1 + c2 * kGC2));
    const int b = static_cast<int>(c1 * kBC1 + kBOff);
    const int y = static_cast<int>(in[0] * kY);
    out[0] = photoYccCurve(y + r);
    out[1] = photoYccCurve(y + g);
    out[2] = photoYccCurve(y + b);
  }
}

void photoYccOpacityToRgb(const std::uint8_t* in, std::uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    const double a = in[3] * kInv255;
    // Undoes the multiplication by opacity before the colour conversion. Opacity 0 uses a factor
    // of 1 to avoid dividing by zero; the blend below then gives 255 whatever the samples hold.
    const double f = a != 0 ? 1 / a : 1;
    std::uint8_t c[3];
    // A sample larger than its opacity goes above 255 here; photoYccCurve bounds the result.
    photoYcc(static_cast<int>(f * in[0]), static_cast<int>(f * in[1]), static_cast<int>(f * in[2]), c);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(static_cast<int>((1 - a) * 255 + a * c[i]));
  }
}

}  // namespace IgcJpegColor
