/*
 * Reads and writes images made of a 2048-byte header and rows that hold one padded line per
 * component. open() or create() settles the size, the component count and the line length;
 * readRows() and writeRows() compute file positions from these, so one of the two has to run
 * first. Both row methods translate between the file's separate lines and a raster's interleaved
 * samples with the same component order and complement rule. Each row has a fixed offset, so rows
 * can be transferred in any order.
 */
#include "IgcFf/IgcFfSct.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Igc/IgcCLocale.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfSaveProps.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

constexpr int kHeader = 2048;

// The real number after the sign character of a field, or -1 when the text
// is not one.
double realField(const unsigned char* field, int width) {
  // The callers pass a width of 14, so 13 characters are copied and the zeroed buffer keeps its
  // terminator.
  char text[32] = {}, local[32];
  std::memcpy(text, field + 1, static_cast<std::size_t>(width - 1));
  // strtod expects the decimal mark of the current locale, so the text is adapted to it first.
  IgcCLocaleToLocale(text, local, sizeof local);
  char* end = nullptr;
  const double v = std::strtod(local, &end);
  return end == local || !std::isfinite(v) ? -1 : v;
}

// The integer after the sign character of a field; -1 when it is not one
// or does not fit an int.
std::int64_t intField(const unsigned char* field, int width) {
  std::int64_t v = 0;
  int i = 1, digits = 0;
  while (i < width && field[i] == ' ') ++i;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i, ++digits) {
    v = v * 10 + (field[i] - '0');
    // Tested after each digit, so the 64-bit value stays far from overflow however long the field
    // is.
    if (v > INT_MAX) return -1;
  }
  // A blank field has no digits and gives -1, which open() refuses as a bad rectangle.
  return digits ? v : -1;
}

// Component k of the codec's pixel type in file order, and whether it is
// stored complemented.
struct Layout {
  int comp[4];
  bool complement;
};
Layout layoutOf(IrsPixelType type) {
  Layout l{{0, 1, 2, 3}, false};
  if (type.numColorComponents() == 3) {
    // The raster may hold its colour samples in another order than red, green, blue, so their
    // places are looked up; one and four components keep their index order.
    l.comp[0] = IrsComponentIndex(type.id(), Irs::SemRGB_R);
    l.comp[1] = IrsComponentIndex(type.id(), Irs::SemRGB_G);
    l.comp[2] = IrsComponentIndex(type.id(), Irs::SemRGB_B);
  } else if (type.numColorComponents() == 4) {
    // Four-component samples are inverted both ways: a file byte of 0 is 255 in the raster.
    l.complement = true;
  }
  return l;
}

}  // namespace

bool IgcFfSct::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    // A file shorter than the header is no match, and the read below stays inside the file.
    if (file->size() < kHeader) return false;
    unsigned char b[2];
    file->read(b, 2, 80);
    return b[0] == 'C' && b[1] == 'T';
  } catch (IgcException* e) {
    // A file that fails to read counts as no match instead of passing the exception on.
    IgcExceptionPtr drop(e);
    return false;
  }
}

bool IgcFfSct::mapSavePixelType(IrsPixelType& type) {
  const PixelTypeId id = type.id();
  // The id was taken before the next call gets the type by reference, so this test sees the type
  // that was asked for.
  bool lossy = IgcFfIsSixteenBitSaveType(id);
  const bool other = IgcFfToRgbCmykOrGray(type);
  return other || lossy;
}

IgcFfSct::IgcFfSct() = default;
IgcFfSct::~IgcFfSct() = default;

void IgcFfSct::open(IgcFileRaw* file) {
  setFile(file);
  IgcFileRaw* f = rawFile();
  unsigned char h[kHeader];
  f->read(h, kHeader, 0);
  IgcString path = f->path().text();
  if (h[80] != 'C' || h[81] != 'T') throw new IgcFfEx_SctNotSct(path.c_str(), IgcFfHere);
  const std::int64_t lines = intField(h + 1056, 12), pixels = intField(h + 1068, 12);
  const int components = h[1025];
  // Rows of more than 2^31 bytes are beyond what a row read can hold.
  const std::int64_t lineBytes = (pixels + 1) / 2 * 2;
  if (lines < 1 || pixels < 1 || lineBytes * 4 > INT_MAX) throw new IgcFfEx_SctBadRectangle(path.c_str(), IgcFfHere);
  if (components != 1 && components != 3 && components != 4) throw new IgcFfEx_SctBadNumComps(path.c_str(), IgcFfHere);
  const double heightUnits = realField(h + 1028, 14), widthUnits = realField(h + 1042, 14);
  // A size that is missing, zero or unreadable leaves the resolution as it was.
  if (heightUnits > 0 && widthUnits > 0) {
    // Unit 0 is millimetres and unit 1 inches: 1000 pixels over 254 mm give 1000 * 25.4 / 254 =
    // 100 dpi.
    if (h[1024] == 0)
      setDpi(pixels * 25.4 / widthUnits, lines * 25.4 / heightUnits);
    else if (h[1024] == 1)
      setDpi(pixels / widthUnits, lines / heightUnits);
  }
  setFileFormat(kScitexCt);
  width_ = static_cast<std::int32_t>(pixels);
  height_ = static_cast<std::int32_t>(lines);
  components_ = components;
  lineBytes_ = lineBytes;
  setDim(width_, height_);
  setPixelType(components == 1 ? Irs::BW : components == 4 ? Irs::CMYK : Irs::RGB);
  setFileDepth(8 * components);
  dataOffset_ = kHeader;
  finish();
}

IrsRas IgcFfSct::readRows(int y0, int y1) {
  // y1 is limited first because it bounds y0; a reversed or outside range then becomes an empty
  // raster.
  y1 = std::clamp(y1, 0, height_);
  y0 = std::clamp(y0, 0, y1);
  const IrsPixelType type = pixelType();
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, y0, width_, y1)));
  if (y1 == y0) return ras;
  const Layout lay = layoutOf(type);
  const std::int64_t rowBytes = components_ * lineBytes_;
  std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  const int inc = acc.pixelInc();
  for (int y = y0; y < y1; ++y) {
    rawFile()->read(row.data(), static_cast<int>(rowBytes), dataOffset_ + rowBytes * y);
    unsigned char* o = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    for (int k = 0; k < components_; ++k) {
      const unsigned char* line = row.data() + k * lineBytes_;
      unsigned char* p = o + lay.comp[k];
      if (lay.complement)
        for (int x = 0; x < width_; ++x) p[static_cast<std::ptrdiff_t>(x) * inc] = static_cast<unsigned char>(255 - line[x]);
      else
        for (int x = 0; x < width_; ++x) p[static_cast<std::ptrdiff_t>(x) * inc] = line[x];
    }
  }
  acc.end();
  return ras;
}

// Formats a positive number as 13 characters: 8.5 has n = 1 and mantissa 0.85, giving
// .85000000E+01. Zero, negative and non-finite values give the zero text.
std::string IgcFfSct::realText(double x) {
  if (!(x > 0) || !std::isfinite(x)) return ".00000000E+00";
  int n = static_cast<int>(std::floor(std::log10(x))) + 1;
  // The mantissa's eight digits, truncated; a value that is a decimal
  // number of eight digits keeps them although its binary form lies a
  // little below (1e-11 / 1e-10 is 0.0999...).
  auto scaled = [&] { return x / std::pow(10.0, n) * 1e8 + 1e-6; };
  // log10 can land just beside a power of ten, so the exponent is corrected until the mantissa has
  // eight digits.
  if (scaled() >= 1e8) ++n;
  if (scaled() < 1e7) --n;
  // An exponent of three digits would make the text longer than its header field.
  if (n > 99 || n < -99) return ".00000000E+00";
  const long long digits = std::clamp<long long>(static_cast<long long>(scaled()), 10000000, 99999999);
  char text[32];
  std::snprintf(text, sizeof text, ".%08lldE%c%02d", digits, n < 0 ? '-' : '+', n < 0 ? -n : n);
  return text;
}

void IgcFfSct::create(IgcFileRaw* file, const IgcBag* save) {
  const IgcXY size = IgcFfTakeSaveProps(*this, save, mapSavePixelType, 24, kScitexCt);
  const IgcFXY dpi = this->dpi();
  const IrsPixelType type = pixelType();
  setFile(file);
  components_ = type.numColorComponents();
  const std::int64_t lineBytes = (std::int64_t{size.x} + 1) / 2 * 2;
  if (size.x < 1 || size.y < 1 || lineBytes * components_ > INT_MAX) {
    IgcString path = rawFile()->path().text();
    throw new IgcFfEx_SctBadRectangle(path.c_str(), IgcFfHere);
  }
  width_ = size.x;
  height_ = size.y;
  lineBytes_ = lineBytes;

  std::string h(kHeader, '\0');
  IgcString path = rawFile()->path().text();
  std::string name(path.c_str());
  // The name field is exactly 80 bytes: a longer path is cut, a shorter one padded with spaces.
  name.resize(80, ' ');
  h.replace(0, 80, name);
  h[80] = 'C', h[81] = 'T';
  h[1024] = 1;
  h[1025] = static_cast<char>(components_);
  h[1027] = components_ == 1 ? 0x08 : components_ == 3 ? 0x07 : 0x0F;
  // Sizes are written in inches to match unit 1 above: 2550 pixels at 300 dpi give +.85000000E+01.
  // Each replacement is as long as its field, 14 characters here and 12 for the counts, so the
  // header keeps its length and later fields their places.
  const std::string heightText = "+" + realText(size.y / dpi.y), widthText = "+" + realText(size.x / dpi.x);
  h.replace(1028, 14, heightText);
  h.replace(1042, 14, widthText);
  char count[16];
  std::snprintf(count, sizeof count, "+%011d", size.y);
  h.replace(1056, 12, count);
  std::snprintf(count, sizeof count, "+%011d", size.x);
  h.replace(1068, 12, count);
  rawFile()->write(h.data(), kHeader, 0);
  dataOffset_ = kHeader;
  finish();
}

void IgcFfSct::writeRows(const IrsRasConst& rows) {
  const IgcRect r = rows.accessibleRect();
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
  // File rows are written whole, so a raster that does not span the full width is ignored without
  // an error.
  if (y1 <= y0 || r.x0 > 0 || r.x1 < width_) return;
  const IrsPixelType type = pixelType();
  const IrsRasConst src = rows.withPixelType(type);
  const Layout lay = layoutOf(type);
  const std::int64_t rowBytes = components_ * lineBytes_;
  std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
  IrsBufReadAccess<unsigned char> acc;
  acc.open(src, IgcRect(0, y0, width_, y1));
  const int inc = acc.pixelInc();
  for (int y = y0; y < y1; ++y) {
    // Clears the padding byte that an odd width leaves at the end of each line.
    std::fill(row.begin(), row.end(), 0);
    const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    for (int k = 0; k < components_; ++k) {
      unsigned char* line = row.data() + k * lineBytes_;
      const unsigned char* q = p + lay.comp[k];
      if (lay.complement)
        for (int x = 0; x < width_; ++x) line[x] = static_cast<unsigned char>(255 - q[static_cast<std::ptrdiff_t>(x) * inc]);
      else
        for (int x = 0; x < width_; ++x) line[x] = q[static_cast<std::ptrdiff_t>(x) * inc];
    }
    rawFile()->write(row.data(), static_cast<int>(rowBytes), dataOffset_ + rowBytes * y);
  }
  acc.end();
}
