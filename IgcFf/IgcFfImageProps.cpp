#include "IgcFf/IgcFfImageProps.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcKeys.h"

alphaChannelParams alphaChannelParams::defaults() noexcept {
  alphaChannelParams p{};
  p.colorSpace = 0;
  p.colorIndicates = 0;
  for (int16_t& c : p.color) c = 255;
  p.opacity = 101;
  return p;
}

void IgcBagValue<alphaChannelParams>::dump(std::ostream& os, int, IgcDumpContext c, const alphaChannelParams& v) {
  IgcDumpPrefix(os, c);
  // The name is NUL-terminated within its 256 characters, or cut there.
  const std::size_t n = ::strnlen(v.name, sizeof v.name);
  os << "Channel Nmae is ";
  os.write(v.name, static_cast<std::streamsize>(n));
  os << std::endl;
  os << "color indicates " << static_cast<int>(v.colorIndicates) << std::endl;
  os << "color is " << v.color[0] << ' ' << v.color[1] << ' ' << v.color[2] << ' ' << v.color[3] << std::endl;
  os << "opacity is" << v.opacity << std::endl;
  os << std::endl;
}

IrsPixelType IgcFfImageProps::pixelType(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImagePixelType::id(), IrsPixelType(Irs::NoPixelTypeId));
}
int IgcFfImageProps::originalPixelType(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageOriginalPixelType::id(), 0);
}
IgcXY IgcFfImageProps::dim(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageDim::id(), IgcXY(0, 0)); }
IgcFXY IgcFfImageProps::dpi(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageDpi::id(), IgcFXY(0.0, 0.0)); }
bool IgcFfImageProps::hasAlpha(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageHasAlpha::id(), false); }
bool IgcFfImageProps::doAlpha(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageDoAlpha::id(), false); }
IrsRas IgcFfImageProps::colorMap(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageColorMap::id(), IrsRas()); }
IgcPath IgcFfImageProps::clipPath(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageClipPath::id(), IgcPath());
}
IgcPath IgcFfImageProps::embeddedPath(const IgcBag* bag, int n) {
  int key = 0;
  switch (n) {
    case 1: key = IgcKey_ImageEmbeddedPath1::id(); break;
    case 2: key = IgcKey_ImageEmbeddedPath2::id(); break;
    case 3: key = IgcKey_ImageEmbeddedPath3::id(); break;
    case 4: key = IgcKey_ImageEmbeddedPath4::id(); break;
    case 5: key = IgcKey_ImageEmbeddedPath5::id(); break;
    default: return IgcPath();
  }
  return IgcBagValueOr(bag, key, IgcPath());
}
int IgcFfImageProps::fileDepth(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageFileDepth::id(), 0); }
int IgcFfImageProps::ditherType(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageDitherType::id(), -1); }
bool IgcFfImageProps::doInterlace(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageDoInterlace::id(), false);
}
int IgcFfImageProps::transparencyToColor(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageTransparencyToColor::id(), -1);
}
int IgcFfImageProps::transIndexColor(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageTransIndexColor::id(), -1);
}
int IgcFfImageProps::fileFormat(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageFileFormat::id(), 0); }
IgcSmartPointer<IgcBufBase> IgcFfImageProps::iccProfile(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageIccProfile::id(), IgcSmartPointer<IgcBufBase>());
}
int IgcFfImageProps::transIndex(const IgcBag* bag) { return IgcBagValueOr(bag, IgcKey_ImageTransIndex::id(), -1); }
int IgcFfImageProps::numAlphaChannels(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageNumAlphaChannels::id(), 0);
}
alphaChannelParams IgcFfImageProps::alphaChannel(const IgcBag* bag) {
  return IgcBagValueOr(bag, IgcKey_ImageAlphaChannelParams::id(), alphaChannelParams::defaults());
}

namespace {

// A hexadecimal digit's value; any other character counts as 0.
constexpr int hexValue(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Every line but the last: "%", a separator, 64 digits.
constexpr std::int64_t kLineLength = 66;

}  // namespace

IgcSmartPointer<IgcBufBase> IgcFfIccProfileFromHex(const IgcBufBase* profile) {
  if (!profile || !profile->data()) return {};
  const auto* text = reinterpret_cast<const char*>(profile->data());
  const std::int64_t size = profile->byteLength();
  // The text ends at its first zero byte, or at the buffer's end.
  const auto* nul = static_cast<const char*>(std::memchr(text, 0, static_cast<std::size_t>(size)));
  const std::int64_t n = nul ? nul - text : size;

  // "Hex" with its 'H' the first one and within the first 32 characters.
  const auto* h = static_cast<const char*>(std::memchr(text, 'H', static_cast<std::size_t>(n)));
  if (!h || h - text >= 32 || n - (h - text) < 3 || h[1] != 'e' || h[2] != 'x') return {};

  const std::int64_t capacity = size / 2 + 1;
  IgcSmartPointer<IgcBufBase> out = IgcBufBase::create(static_cast<int>(capacity), 8);
  unsigned char* dest = out->rwData();
  std::memset(dest, 0, static_cast<std::size_t>(capacity));
  std::int64_t written = 0;  // at most capacity - 1: the last byte stays 0

  const auto* end = text + n;
  const char* percent = static_cast<const char*>(std::memchr(text, '%', static_cast<std::size_t>(n)));
  while (percent) {
    const char* next = static_cast<const char*>(std::memchr(percent + 1, '%', static_cast<std::size_t>(end - percent - 1)));
    // The last line runs to its line end (CR LF, a lone CR or LF, or the end
    // of the text): its length counts one character for that end, so a
    // profile whose text ends in a lone LF keeps its last byte.
    std::int64_t length = kLineLength;
    if (!next) {
      const char* lineEnd = percent;
      while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
      length = (lineEnd - percent) - 1;
    }
    if (length - 2 > 0) {
      const std::int64_t pairs = (length - 2 + 1) / 2;
      const char* digits = percent + 2;
      // A line's digits stop at the next '%' or the end of the text.
      const char* limit = next ? next : end;
      for (std::int64_t i = 0; i < pairs && written < capacity - 1; ++i) {
        const char* a = digits + 2 * i;
        if (a >= limit) break;
        const char* b = a + 1;
        const int hi = hexValue(static_cast<unsigned char>(*a));
        const int lo = b < limit ? hexValue(static_cast<unsigned char>(*b)) : 0;
        dest[written++] = static_cast<unsigned char>(hi * 16 + lo);
      }
    }
    percent = next;
  }
  return out;
}
