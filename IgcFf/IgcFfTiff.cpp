/*
 * Reads and writes TIFF images as a pyramid of reduced levels, one directory per level. open() or
 * create() fills the level table through readGeometry(), and levelDir() turns a level number into
 * its directory for the calls that follow. Reading runs from readRect() to readLevelRect(), which
 * picks a reader by how the samples are laid out. Writing runs through withUnitSamples(), which
 * brings a raster into the file's layout; writeRect() writes the result at once, while
 * prepareRect() encodes it for a later storeRect(). flush() writes the directories and is also
 * called on destruction.
 */
#include "IgcFf/IgcFfTiff.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcMisc.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfTiffReadReceiver.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"
#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "IgcIo/IgcIoRequest.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr std::int64_t kMaxSide = 0x7FFFFFFF;

// Rounds outward, so no pixel is lost: a width of 5 becomes 3, then 2, then 1. A side of 1 stays
// 1, so a loop that halves needs another condition to end.
IgcRect halved(const IgcRect& r) {
  return IgcRect(static_cast<int>(std::floor(r.x0 * 0.5)), static_cast<int>(std::floor(r.y0 * 0.5)),
                 static_cast<int>(std::ceil(r.x1 * 0.5)), static_cast<int>(std::ceil(r.y1 * 0.5)));
}

// The type of a family by the bits of its samples; NoPixelTypeId for other bits.
PixelTypeId byBits(int bits, PixelTypeId b1, PixelTypeId b8, PixelTypeId b16, PixelTypeId b32, PixelTypeId b64) {
  switch (bits) {
    case 1: return b1;
    case 8: return b8;
    case 16: return b16;
    case 32: return b32;
    case 64: return b64;
    default: return Irs::NoPixelTypeId;
  }
}

// Bits of one stored sample. The 128 for an unlisted kind matches no case of byBits(), which then
// gives NoPixelTypeId.
int sampleBits(IrsPixelType t) {
  switch (t.componentMap(0)) {
    case Irs::Normal1: return 1;
    case Irs::Normal2: return 2;
    case Irs::Normal4: return 4;
    case Irs::Normal8: case Irs::DS228: return 8;
    case Irs::Normal16: return 16;
    case Irs::MapFloat: return 32;
    case Irs::MapDouble: return 64;
    default: return 128;
  }
}

bool hasContour(const IgcPath& path) { return path.body()->contourCount() > 0; }
// A flatness outside this range, or one that is not a number, is left out both when reading and
// when writing.
bool flatnessInRange(double f) { return f >= 0.2 && f <= 100; }

// Indexed by the reader's embedded path number, so the order has to follow the paths and the
// length has to cover embeddedPathCount.
const int kPathKeys[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                         IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                         IgcKey_ImageEmbeddedPath5::id()};

// Parameters equal to these defaults are neither put in the bag nor written, so their absence
// stands for the defaults.
bool differsFromDefaults(const alphaChannelParams& a) {
  return a.name[0] != 0 || a.colorIndicates != 0 || a.opacity != 101;
}

// The first sample, increments and byte size of a view's colour plane, as bytes.
struct Memory {
  // Borrowed from a raster or a vector, which has to stay alive as long as the pointer is used.
  unsigned char* p = nullptr;
  std::int64_t bytes = 0;
};

// Runs f (first sample as bytes, pixel and row increments in samples, bytes
// a sample) with an access of the view's sample width opened on the whole
// view: Access is IrsBufWriteAccess or IrsBufReadAccess.
template <template <class> class Access, class F>
void withAccess(const IrsRasConst& view, F&& f) {
  // The argument's value is unused; its type selects the sample type of the access.
  auto run = [&](auto sample) {
    using T = decltype(sample);
    Access<T> a;
    a.openWhole(view);
    using Byte = std::conditional_t<std::is_const_v<std::remove_pointer_t<decltype(a.ptr())>>, const unsigned char,
                                    unsigned char>;
    // The pointer counts bytes but the increments count samples, so f has to multiply them by the
    // last argument.
    f(reinterpret_cast<Byte*>(a.ptr()), a.pixelInc(), a.rowInc(), static_cast<int>(sizeof(T)));
  };
  switch (view.pixelType().dataType()) {
    case IgcDtBit8Id: run(static_cast<unsigned char>(0)); break;
    case IgcDtBit16Id: run(static_cast<unsigned short>(0)); break;
    case IgcDtFloatId: run(0.0f); break;
    case IgcDtDoubleId: run(0.0); break;
    default: throw new IgcEx_LogicError(IgcFfHere, "Unexpected IgcDataTypeId");
  }
}
template <class F>
void withWriteAccess(const IrsRasConst& view, F&& f) {
  withAccess<IrsBufWriteAccess>(view, f);
}
template <class F>
void withReadAccess(const IrsRasConst& view, F&& f) {
  withAccess<IrsBufReadAccess>(view, f);
}

// A view's whole buffer as one run of bytes: the view must be the buffer's
// whole rectangle with natural increments (a raster the codec made).
Memory contiguousMemory(const IrsRasConst& view) {
  Memory m;
  // The pointer is used after this access is gone, so the caller keeps the raster alive until its
  // bytes are read in.
  withWriteAccess(view, [&](unsigned char* p, int pixelInc, int rowInc, int sampleBytes) {
    const IgcRect r = view.rect();
    // A gap between pixels or rows would shift the bytes read into the run. For 128 pixels of 3
    // components the increments have to be 3 and 384.
    if (pixelInc != view.pixelType().numComponents() || rowInc != pixelInc * r.size().x)
      throw new IgcEx_LogicError(IgcFfHere, "Raster is not contiguous");
    m.p = p;
    m.bytes = std::int64_t{r.size().y} * rowInc * sampleBytes;
  });
  return m;
}

IgcString pathOf(IgcTiff* t) { return IgcString(t->fileName()); }

// The samples of a view of packed samples (1, 2 or 4 bits) as a file unit
// holds them: every row starts on a byte, first sample in the high bits.
IgcSmartPointer<IgcBufBase> packedUnit(const IrsRasConst& view, int bits) {
  const IgcRect r = view.rect();
  const int w = r.size().x, h = r.size().y, c = view.pixelType().numComponents();
  // Rows are rounded up to whole bytes: 10 pixels of one 1-bit component take (10 + 7) / 8 = 2
  // bytes.
  const std::int64_t rowBytes = (std::int64_t{w} * c * bits + 7) / 8;
  const std::int64_t bytes = rowBytes * h;
  if (bytes > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Strip size", bytes, IgcFfHere);
  IgcSmartPointer<IgcBufBase> out = IgcBufBase::create(IgcBufSpec(static_cast<int>(bytes)));
  unsigned char* o = out->rwData();
  // The samples are ORed in below, so the bytes have to start as zero; this also clears the unused
  // bits at a row's end.
  std::memset(o, 0, static_cast<std::size_t>(bytes));
  auto pack = [&](auto kind) {
    IrsBufReadAccess<decltype(kind)> a;
    a.openWhole(view);
    for (int y = 0; y < h; ++y) {
      const auto line = a.ptr() + std::ptrdiff_t{y} * a.rowInc();
      unsigned char* row = o + y * rowBytes;
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < c; ++k) {
          const unsigned v = *(line + (std::ptrdiff_t{x} * a.pixelInc() + k));
          const std::int64_t bit = (std::int64_t{x} * c + k) * bits;
          // Shifts the sample to its place from the high end. With 4 bits, the second sample has
          // bit = 4 and shift 0, the low half of byte 0; with 1 bit, sample 5 has shift 2.
          row[bit >> 3] |= static_cast<unsigned char>(v << (8 - bits - (bit & 7)));
        }
    }
    a.end();
  };
  switch (bits) {
    case 1: pack(IrsBit1{}); break;
    case 2: pack(IrsBit2{}); break;
    case 4: pack(IrsBit4{}); break;
    default: throw new IgcEx_LogicError(IgcFfHere, "Unexpected IgcDataTypeId");
  }
  return out;
}

// Whether a reduced directory holds its pixels as the first does: every
// level is read with the first directory's pixel type and checks.
bool sameSamples(const IgcTiffDir* a, const IgcTiffDir* b) {
  // The second directory may use another scheme than the first, since each decodes its own data,
  // but it has to be one that open() accepts.
  auto compression = [](const IgcTiffDir* d) {
    switch (d->compression.value()) {
      case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946: return true;
      default: return false;
    }
  };
  return a->samples() == b->samples() && a->bits() == b->bits() && a->photometric.value() == b->photometric.value() &&
         a->planarConfiguration.value() == b->planarConfiguration.value() &&
         a->extraSamples.count() == b->extraSamples.count() && a->colorMap.present() == b->colorMap.present() &&
         a->colorMap.count() == b->colorMap.count() && a->inkSet.value() == b->inkSet.value() && compression(b);
}

// Where a read unit starts inside its tile: units are as wide as the tile,
// and an uncompressed tile may hold several of them one above the other.
std::int64_t unitSkip(const IgcTiffDir* d, const IgcRect& r) {
  if (!d->isTiled() || d->tileLength.uvalue() == 0) return 0;
  // With tiles of 1024 rows read in units of 256, the unit at y = 1280 starts 1280 % 1024 = 256
  // rows into its tile, so the skip is 256 tile rows of bytes.
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(r.y0) % d->tileLength.uvalue()) * d->tileRowSize();
}

}  // namespace

IgcFfTiff::IgcFfTiff() {
  setHasAlpha(false);
  setDoAlpha(true);
}

IgcFfTiff::~IgcFfTiff() {
  // An exception must not leave a destructor, so a failed flush is posted to the exception queue.
  try {
    flush();
  } catch (IgcException* e) {
    IgcPostException(e);
  }
  tiff_.release();
}

void IgcFfTiff::file(IgcSmartPointer<IgcFileRaw>& out) const {
  out.release();
  if (tiff_) out.set(tiff_->file());
}

void IgcFfTiff::flush() {
  if (tiff_) tiff_->flushDirectories();
}

IgcTiffDir* IgcFfTiff::levelDir(int level) const noexcept {
  // Slot 0 is the highest level and slots grow as levels shrink: with highest_ 0, an adjusted
  // level of -2 is slot 2. A level outside the table, or one the file has no directory for, gives
  // null, which callers have to check.
  const int k = highest_ - adjustLevel(level);
  return k >= 0 && k < kMaxLevels ? levels_[k] : nullptr;
}

// Opening.

int IgcFfTiff::extraSampleCount(const IgcTiffDir* d) {
  int n;
  if (d->extraSamples.present()) {
    n = d->extraSamples.count();
  } else {
    const int s = d->samples(), p = d->photometric.value();
    switch (p) {
      case 0:
      case 1:
      case 3: n = s - 1; break;
      case 2:
      case 6: n = s - 3; break;
      case 5: n = d->inkSet.value() == 1 ? s - 4 : 0; break;
      default: n = 0; break;
    }
  }
  // Fewer samples than the colour needs, such as 2 for RGB, which gives -1, would make later pixel
  // offsets wrong.
  if (n < 0) throw new IgcFfEx_TiffBadSampleCount("", IgcFfHere);
  return n;
}

IrsPixelType IgcFfTiff::pixelTypeFromTags(const IgcTiffDir* d) {
  const int s = d->samples(), p = d->photometric.value(), bits = d->bits(), ink = d->inkSet.value();
  // Bit 4 of the subfile type marks a mask, which setPixelTypeTags() sets for matte types.
  const bool mask = (d->newSubfileType.uvalue() & 4) != 0;
  PixelTypeId t = Irs::NoPixelTypeId;
  // Masks share photometric 0 with white-is-zero images, so they have to be tested first. One-bit
  // masks fall through to the ordinary types.
  if (s == 1 && (p == 0 || p == 1) && mask && bits != 1) {
    t = byBits(bits, Irs::NoPixelTypeId, Irs::Matte, Irs::Matte16, Irs::MatteF, Irs::MatteD);
  } else if ((s == 1 || s == 2) && p == 0) {
    // One-bit files get the 8-bit type here and in the next case; readOneBit() spreads each bit to
    // 0 or 255.
    t = byBits(bits, Irs::WB, Irs::WB, Irs::WB16, Irs::WBF, Irs::WBD);
  } else if ((s == 1 || s == 2) && p == 1) {
    t = byBits(bits, Irs::BW, Irs::BW, Irs::BW16, Irs::BWF, Irs::BWD);
  } else if (s == 1 && p == 3 && (bits == 4 || bits == 8)) {
    // Palette images are shown in colour: readDirect() expands the indexes through the colour map.
    return IrsDefaultPixelType();
  } else if (s >= 3 && s <= 10) {
    // With more than three samples the surplus has to count as extra samples, or the layout is not
    // taken as RGB.
    if ((p == 2 || p == 6) && (s == 3 || extraSampleCount(d) != 0)) {
      t = byBits(bits, Irs::NoPixelTypeId, Irs::RGB, Irs::RGB16, Irs::RGBF, Irs::RGBD);
    } else if (p == 1) {
      t = byBits(bits, Irs::BW, Irs::BW, Irs::BW16, Irs::BWF, Irs::BWD);
    } else if (p == 5 && ink == 1) {
      t = byBits(bits, Irs::NoPixelTypeId, Irs::CMYK, Irs::CMYK16, Irs::CMYKF, Irs::CMYKD);
      // The dot range 28 to 228 is what setPixelTypeTags() writes for CMYK228, so such a file gets
      // its own type back.
      if (t == Irs::CMYK && d->dotRange.count() == 2 && d->dotRange.get(0) == 28 && d->dotRange.get(1) == 228)
        t = Irs::CMYK228;
    }
  }
  if (t == Irs::NoPixelTypeId) {
    char text[128];
    // The bit count comes from the file; a shift by 63 or more would overflow, so the message then
    // shows 0.
    const long long colors = bits >= 0 && bits < 63 ? 1LL << bits : 0;
    std::snprintf(text, sizeof text, "TIFF format (%d components) (colors=%lld) (photometric=%d) (inkset=%d)", s,
                  colors, p, ink);
    throw new IgcEx_Unsupported(IgcFfHere, text);
  }
  return t;
}

int IgcFfTiff::fileColorComponents(const IgcTiffDir* d, IrsPixelType type) {
  // A palette file stores one index per pixel although its type has three components, so sample
  // counts have to come from here and not from the type.
  return d->colorMap.present() && d->photometric.value() == 3 ? 1 : type.numColorComponents();
}

int IgcFfTiff::virtualStripHeight(int width, int height, int rowsPerStrip) {
  // Strips the file really has are kept as they are; the rest divides a single tall strip into
  // parts.
  if (rowsPerStrip != 0 && rowsPerStrip < height) return rowsPerStrip;
  if (width <= 0 || height <= 0) return height;
  // Rows that fit the target size for this width, then rounded up to an even number of at least 2.
  long long n = static_cast<long long>(static_cast<double>(kStripTarget) / width - 1);
  if (n <= 0) n = 0;
  n = (n + 1) / 2 * 2;
  if (n == 0) n = 2;
  // Spreads the height evenly over the strips. If 64 rows fit and the height is 100, k is 2 and
  // each strip gets 50 rows instead of 64 and 36.
  const long long k = (height + n - 1) / n;
  long long m = height / k;
  m = (m + 1) / 2 * 2;
  if (m == 0) m = 2;
  return m >= height ? height : static_cast<int>(m);
}

// Size of the unit that one read or write handles, which need not be a tile or strip of the file.
// readRect() places units with it and withUnitSamples() sizes its rasters with it, so both have to
// see the same value.
IgcXY IgcFfTiff::tileDim(int level) const {
  IgcTiffDir* d = levelDir(level);
  if (!d) return IgcXY(0, 0);
  const bool plain = d->compression.value() == 1;
  const std::int64_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
  std::int64_t uw, uh;
  if (d->isTiled()) {
    uw = d->tileWidth.uvalue();
    uh = d->tileLength.uvalue();
  } else if (d->rowsPerStrip.present() && d->rowsPerStrip.uvalue() != 0 && d->rowsPerStrip.uvalue() < h) {
    uw = w;
    uh = d->rowsPerStrip.uvalue();
  } else {
    uw = w;
    // Parts of an uncompressed strip can be read alone, so one tall strip is divided. Compressed
    // data has to be decoded from its start, so the unit stays the whole image.
    uh = plain ? virtualStripHeight(static_cast<int>(w), static_cast<int>(h), 0) : h;
    return IgcXY(static_cast<int>(uw), static_cast<int>(uh));
  }
  // Large uncompressed units are halved, for example 1024 rows to 512 and 256. The divisibility
  // test keeps heights even and makes units divide their tile exactly, which unitSkip() relies on.
  if (plain)
    while (uh % 4 == 0 && uw * uh >= 2 * std::int64_t{kStripTarget}) uh /= 2;
  return IgcXY(static_cast<int>(std::min(uw, kMaxSide)), static_cast<int>(std::min(uh, kMaxSide)));
}

IgcRect IgcFfTiff::levelRect(int level) const {
  const IgcXY size = dim();
  // dim() is the size of the highest level, so the factor counts from there. One scaling agrees
  // with repeated halving: 1001 two levels down is 250.25, rounded up to 251, just as 1001 goes to
  // 501 and then 251.
  const double f = std::ldexp(1.0, adjustLevel(level) - highest_);
  double x0 = 0, y0 = 0, x1 = size.x * f, y1 = size.y * f;
  if (f < 0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  return IgcRect(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)),
                 static_cast<int>(std::ceil(y1)));
}

bool IgcFfTiff::hasTileAt(IgcXY position, int level) const {
  IgcTiffDir* d = levelDir(level);
  if (!d || position.x < 0 || position.y < 0) return false;
  if (!d->isTiled()) {
    // Strip positions use y alone as the index into the offsets.
    if (!d->stripOffsets.present()) return false;
    return position.y < d->stripOffsets.count() && d->stripOffsets.get(position.y) != 0;
  }
  const IgcXY unit = tileDim(level);
  const std::int64_t x = std::int64_t{position.x} * unit.x, y = std::int64_t{position.y} * unit.y;
  // Tiles are found by pixel position, so a position past the image's edge is refused before a
  // tile number is computed from it.
  if (x >= d->imageWidth.uvalue() || y >= d->imageLength.uvalue()) return false;
  const int t = d->computeTile(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0, 0);
  // An offset of zero counts as a tile without data.
  return t >= 0 && t < d->tileOffsets.count() && d->tileOffsets.get(t) != 0;
}

bool IgcFfTiff::isJpegLevel(int level) const {
  IgcTiffDir* d = levelDir(level);
  return d && d->compression.value() == 7;
}

void IgcFfTiff::checkImage(IgcTiffDir* d) const {
  // A level without pixels, or wider or higher than the engine's
  // coordinates reach, is no image.
  const std::int64_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) throw new IgcTiffEx_FileCorrupt(tiff_->fileName(), IgcFfHere);
}

void IgcFfTiff::readGeometry() {
  IgcTiffDir* first = tiff_->directory(0, 0);
  checkImage(first);
  // create() also ends here, so entries of an earlier geometry must not remain; slots without a
  // directory stay null.
  std::fill(levels_, levels_ + kMaxLevels, nullptr);
  const int width = static_cast<int>(first->imageWidth.uvalue()), height = static_cast<int>(first->imageLength.uvalue());
  setDim(width, height);
  setFileFormat(kTiff);
  // A first directory that is itself marked as reduced is level -1, so the file has no level 0.
  highest_ = (first->newSubfileType.uvalue() & 1) ? -1 : 0;
  levels_[0] = first;

  bool alpha = false;
  if (first->extraSamples.present() && first->extraSamples.count() > 0) {
    alpha = true;
    const int v = first->extraSamples.get(0);
    // Unknown kinds are replaced by zeros when the pixel has that many samples, and the file stays
    // readable with a warning instead of an exception.
    if (v != 0 && v != 1 && v != 2) {
      const int n = first->extraSamples.count();
      if (first->samples() >= n) {
        std::vector<std::int32_t> zeros(static_cast<std::size_t>(n), 0);
        first->extraSamples.set(n, zeros.data());
      }
      IgcPostWarning(new IgcException(IgcFfHere, "TiffTag Error : ExtraSamples Tag 338 contains incorrect values"));
    }
  }
  setHasAlpha(alpha);

  const int unit = first->resolutionUnit.value();
  // Unit 2 is per inch and unit 3 per centimetre: 100 per centimetre become 254 dpi. With another
  // unit the resolution is left as it was.
  if (unit == 2)
    setDpi(first->xResolution.value(), first->yResolution.value());
  else if (unit == 3)
    setDpi(first->xResolution.value() * 2.54, first->yResolution.value() * 2.54);

  int level = highest_;
  IgcRect rect(0, 0, width, height);
  const int count = tiff_->directoryCount();
  for (int i = 1; i < count; ++i) {
    IgcTiffDir* d = tiff_->directory(i, 0);
    // The first directory without the reduced bit starts another page, so the search for levels
    // ends there.
    if (!d || !(d->newSubfileType.uvalue() & 1)) break;
    const std::int64_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
    // An unusable reduced directory is passed over and the search goes on, since a later one can
    // still be a level.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || !sameSamples(first, d)) continue;
    const IgcRect target(0, 0, static_cast<int>(w), static_cast<int>(h));
    IgcRect t = rect;
    int tl = level;
    // Halves the last accepted level until its size matches. From 1000x600, directories of 500x300
    // and 125x75 go to slots 1 and 3, leaving slot 2 null. The last condition keeps the slot
    // inside the table and ends the loop for sizes that halving no longer changes.
    while (t != target && t.size().x >= w && t.size().y >= h && tl - 1 >= highest_ - (kMaxLevels - 1)) {
      t = halved(t);
      --tl;
    }
    // Exact halvings only: a directory of the last level's own size is no level.
    if (t == target && tl < level) {
      levels_[highest_ - tl] = d;
      rect = t;
      level = tl;
    }
  }
  lowest_ = level;
}

void IgcFfTiff::readColorMap(IgcTiffDir* d) {
  const int bits = d->bits();
  // The limit keeps the shift and the entry count small, as the bit count comes from the file.
  if (bits < 1 || bits > 16) throw new IgcTiffEx_BadTag(IgcFfHere);
  const int entries = 1 << bits;
  // A colour map shorter than its entries has no colours to take: refused.
  if (d->colorMap.count() < 3 * entries) throw new IgcTiffEx_BadTag(IgcFfHere);
  colorEntries_ = entries;
  colorValues_.reset(new std::uint16_t[static_cast<std::size_t>(3 * entries)]);
  // The values come as all reds, then all greens, then all blues; with 256 entries, entry i is at
  // i, 256 + i and 512 + i. The full 16 bits are kept for later lookups.
  for (int i = 0; i < 3 * entries; ++i) colorValues_[i] = static_cast<std::uint16_t>(d->colorMap.get(i));
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::BGRxU, IgcRect(0, 0, entries, 1)));
  {
    IrsBufWriteAccess<unsigned char> a;
    a.openWhole(map);
    unsigned char* p = a.ptr();
    for (int i = 0; i < entries; ++i, p += a.pixelInc()) {
      // The raster holds blue first and 8 bits a sample, so the high byte of each 16-bit value is
      // taken.
      p[0] = static_cast<unsigned char>(colorValues_[2 * entries + i] >> 8);
      p[1] = static_cast<unsigned char>(colorValues_[entries + i] >> 8);
      p[2] = static_cast<unsigned char>(colorValues_[i] >> 8);
      p[3] = 0;
    }
  }
  setColorMap(map);
}

void IgcFfTiff::readPhotoshopResources(IgcTiffDir* d) {
  IgcSmartPointer<IgcBufBase> bytes = IgcBufBase::create(IgcBufSpec(d->photoshop.count()));
  std::memcpy(bytes->rwData(), d->photoshop.bytes(), static_cast<std::size_t>(d->photoshop.count()));
  IgcSmartPointer<IgcFfPhotoshopResourceReader> res(new IgcFfMemoryPhotoshopResourceReader(bytes));
  // Stored paths are scaled to the image's pixels, so readGeometry() has to set dim() before this
  // method runs.
  const IgcXY size = dim();
  const IgcPath clip = res->clipPath();
  bag()->put(new IgcBagItem_int(IgcKey_ImagePathCount::id(), res->pathCount_));
  if (hasContour(clip)) {
    bag()->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), IgcFfPhotoshopPathDenormalize(clip, size.x, size.y)));
    // The flatness is put only together with a clipping path.
    if (flatnessInRange(res->clipPathFlatness_))
      bag()->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), res->clipPathFlatness_));
  }
  IgcPath paths[IgcFfPhotoshopResourceReader::embeddedPathCount];
  res->embeddedPaths(paths);
  for (int i = 0; i < IgcFfPhotoshopResourceReader::embeddedPathCount; ++i)
    if (hasContour(paths[i]))
      bag()->put(new IgcBagItem_IgcPath(kPathKeys[i], IgcFfPhotoshopPathDenormalize(paths[i], size.x, size.y)));
  IgcSmartPointer<IgcBufBase> iptc = res->iptcRecord();
  if (iptc) bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_PhotoshopIptcRecord::id(), iptc));
  const alphaChannelParams a = res->alphaChannel();
  if (differsFromDefaults(a))
    bag()->put(new IgcBagItem_alphaChannelParameters(IgcKey_ImageAlphaChannelParams::id(), a));
}

void IgcFfTiff::open(IgcFileRaw* file, const IgcBag* options) {
  setFile(file);
  tiff_ = IgcSmartPointer<IgcTiff>(new IgcTiff(file, 0, false));
  IgcTiffDir* d = tiff_->directory(0, 0);
  // Refused before any geometry is read; sameSamples() applies the same list to the reduced
  // levels, so the two have to be changed together.
  switch (d->compression.value()) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946: break;
    default: throw new IgcEx_Unsupported(IgcFfHere, "TIFF file compression");
  }
  setDoAlpha(IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true));
  // Sets dim(), the level table and the alpha flag, which the steps below depend on.
  readGeometry();
  if (d->imageSourceData.present())
    bag()->put(new IgcBagItem_bool(IgcKey_ImageHasLayers::id(), d->imageSourceData.valueSize() > 36));
  if (d->photoshop.present() && d->photoshop.count() > 0) readPhotoshopResources(d);

  IrsPixelType type = pixelTypeFromTags(d);
  // Every pixel holds its colour samples and each extra sample the file
  // names: a count beyond the pixel's samples would be read past it.
  const int colour = fileColorComponents(d, type), extra = extraSampleCount(d);
  // An RGB pixel of 4 samples that names 2 extra ones would need 3 + 2 = 5 and is refused.
  if (colour + extra > d->samples() || colour > d->samples())
    throw new IgcFfEx_TiffBadSampleCount("", IgcFfHere);
  // Keeps the type found from the tags for the alpha count below, since the codec's own type may
  // change in the next step.
  const IrsPixelType stored = type;
  // Eight-bit RGB is handed out in the library's default order; the bytes are still read as RGB
  // and converted in readRect(). JPEG data keeps the type of its tags.
  if (type.dataType() == IgcDtBit8Id && type.colorGroup() == Irs::CG_RGB && d->compression.value() != 7)
    type = IrsDefaultPixelType();
  setPixelType(type);
  setFileDepth(d->samples() * d->bits());
  if (d->colorMap.present()) readColorMap(d);
  const int compression = d->compression.value();
  bag()->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), compression));
  if (compression == 7)
    bag()->put(new IgcBagItem_bool(IgcKey_TiffJpegTilesIncludeTables::id(), !d->jpegTables.present()));
  // The level range and the unit size are published so that a caller can address units without
  // knowing the directories.
  bag()->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(lowest_)));
  bag()->put(new IgcBagItem_IgcPow2(IgcKey_TiffMaxScale::id(), IgcPow2(highest_)));
  bag()->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), tileDim(levelOffsetMode_ ? 0 : highest_)));
  bag()->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), d->isTiled()));
  if (d->iccProfile.present() && d->iccProfile.buffer())
    bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), d->iccProfile.buffer()));
  if (hasAlpha()) {
    // hasAlpha() is true only when the tag has at least one value, so index 0 exists.
    bag()->put(new IgcBagItem_int(IgcKey_TiffExtraSample::id(), d->extraSamples.get(0)));
    // The samples left after the colour: a CMYK image with 5 samples has 1 alpha channel.
    setNumAlphaChannels(d->samples() - fileColorComponents(d, stored));
  }
  finish();
}

// Reading.

IrsPixelType IgcFfTiff::readPixelType() const {
  IrsPixelType t = pixelType();
  if (t.dataType() == IgcDtBit8Id && t.colorGroup() == Irs::CG_RGB) return Irs::RGB;
  return t;
}

// The file can hold alpha that the caller does not want. Its samples then still have to be read
// past, so code that handles the file layout asks hasAlpha(), and code that makes destinations
// asks this.
bool IgcFfTiff::readsAlpha() const { return hasAlpha() && doAlpha(); }

IrsRas IgcFfTiff::makeDestination(IrsPixelType type, const IgcRect& r, double scale,
                                  const IgcSmartPointer<IgcAllocator>& allocator) const {
  const IrsRasSpec spec(type, r, scale);
  return readsAlpha() && type.takesMatte() ? IrsCreateRasAlpha(spec, allocator) : IrsCreateRasRaster(spec, allocator);
}

// These tests have to agree with the choices in readLevelRect(): only readJpeg() and readDirect()
// take a request, and the other readers would ignore it and read at once. A new layout or reading
// step there needs a matching test here.
bool IgcFfTiff::canReadAsync(int level) const {
  IgcTiffDir* d = levelDir(level);
  if (!d) return false;
  const int c = d->compression.value();
  // The other schemes have to be decoded after the bytes arrive, which an asynchronous read does
  // not do.
  if (c != 1 && c != 7) return false;
  if (d->planarSeparate()) return false;
  const int e = extraSampleCount(d);
  // Extra samples that readDirect() cannot place go through readExtraSamples(), which works on a
  // temporary buffer.
  if (e >= 2 || (e == 1 && !hasAlpha())) return false;
  if (!d->bitsPerSample.present() || d->bits() < 8) return false;
  // Uncompressed pixels have to hold exactly the colour and at most one alpha sample, as bytes
  // land in the raster unchanged.
  if (c == 1 && d->samples() != fileColorComponents(d, readPixelType()) + (hasAlpha() ? 1 : 0)) return false;
  if (c == 1 && d->fillOrder.value() == 2) return false;  // its bits are reversed after the read
  IgcSmartPointer<IgcFileRaw> f = file();
  return f && f->canRead();
}

// Position counts units, not pixels: with units of 128x128, position (2, 1) covers x 256 to 384
// and y 128 to 256. At the image's edge the raster still has the full unit size, except for a JPEG
// strip.
IrsRas IgcFfTiff::readRect(IgcXY position, int level, IgcSmartPointer<IgcAllocator> allocator, IgcIoRequest* request) {
  const IgcXY unit = tileDim(level);
  const IgcRect r(position.x * unit.x, position.y * unit.y, (position.x + 1) * unit.x, (position.y + 1) * unit.y);
  IrsRas ras = readLevelRect(r, level, allocator, request);
  // The raster carries the scale of the caller's level number, not of the adjusted one it was read
  // with.
  ras.setScale(std::ldexp(1.0, level));
  // With a request the bytes may not have arrived yet, and an encoded raster has no samples to
  // reorder, so both keep the type they were read with.
  if (!request && ras.buffer()->valueCase() != Irs::Encoded && ras.pixelType() != pixelType())
    ras.changePixelType(pixelType());
  return ras;
}

void IgcFfTiff::readUnitBytes(IgcTiffDir* d, const IgcRect& r, void* buffer, std::int64_t n, int sample,
                              std::int64_t skip) const {
  // For a tile the position picks the tile and skip the unit inside it; for strips the row range
  // does both, and its last row is inclusive.
  if (d->isTiled()) {
    const int tile = d->computeTile(static_cast<std::uint32_t>(r.x0), static_cast<std::uint32_t>(r.y0), 0, sample);
    d->readTile(tile, buffer, n, skip);
  } else {
    d->readSubStrip(static_cast<std::uint32_t>(r.y0), static_cast<std::uint32_t>(r.y1 - 1), buffer, n, sample);
  }
  // Uncompressed data stored least significant bit first: the coders of the
  // other schemes order the bits themselves.
  if (d->compression.value() == 1 && d->fillOrder.value() == 2)
    IgcTiffCompressor::reverseBits(static_cast<unsigned char*>(buffer), n);
}

IrsRas IgcFfTiff::readLevelRect(const IgcRect& rect, int level, IgcSmartPointer<IgcAllocator> allocator,
                                IgcIoRequest* request) {
  IgcTiffDir* d = levelDir(level);
  if (!d) throw new IgcEx_LogicError(IgcFfHere, "TIFF level out of range");
  const double scale = std::ldexp(1.0, adjustLevel(level));
  const IrsPixelType type = readPixelType();
  // A unit's pixels are made before any byte is read: their size must be one
  // the library reads at all.
  const std::int64_t perPixel = std::int64_t{std::max(d->samples(), type.numComponents() + 1)} *
                                std::max(1, sampleBits(type) / 8);
  const std::int64_t unitBytes = std::int64_t{rect.size().x} * rect.size().y * perPixel;
  if (rect.isEmpty() || unitBytes > IgcTiffDir::kMaxUnitBytes)
    throw new IgcTiffEx_RangeError(d->isTiled() ? "Tile size" : "Strip size", unitBytes, IgcFfHere);
  // JPEG data is returned still encoded, so no destination raster is made for it.
  if (d->compression.value() == 7) return readJpeg(d, rect, scale, request);
  IrsRas dest = makeDestination(type, rect, scale, allocator);
  // Rows or columns past the image's end are not in the file: they read as zero.
  if (rect.x1 > static_cast<std::int64_t>(d->imageWidth.uvalue()) ||
      rect.y1 > static_cast<std::int64_t>(d->imageLength.uvalue()))
    dest.clear();
  const int colour = fileColorComponents(d, type);
  const int e = extraSampleCount(d);
  // The order of these tests matters. Separate planes come first because the other readers expect
  // interleaved samples, and bits come before whole samples because those readers copy bytes. Only
  // the last reader takes the request, so canReadAsync() has to exclude what ends in the others.
  if (d->planarSeparate())
    readPlanar(d, rect, dest);
  else if (d->bits() == 1 || !d->bitsPerSample.present())
    readOneBit(d, rect, dest);
  else if ((hasAlpha() && e >= 2) || (!hasAlpha() && e != 0) || d->samples() != colour + (hasAlpha() ? 1 : 0))
    readExtraSamples(d, rect, dest);
  else
    readDirect(d, rect, dest, request);
  return dest;
}

IrsRas IgcFfTiff::readJpeg(IgcTiffDir* d, IgcRect r, double scale, IgcIoRequest* request) const {
  std::int64_t bytes;
  int unit;
  if (d->isTiled()) {
    unit = d->computeTile(static_cast<std::uint32_t>(r.x0), static_cast<std::uint32_t>(r.y0), 0, 0);
    if (unit < 0 || unit >= d->tileCount()) throw new IgcTiffEx_RangeError("Tile number", unit, IgcFfHere);
    bytes = d->tileByteCounts.uget(unit);
    // A byte count of zero means the tile holds no data, which is reported as its own error rather
    // than as a range error.
    if (bytes == 0) throw new IgcFfEx_TiffBadTileSize(pathOf(tiff_.get()).c_str(), IgcFfHere);
  } else {
    const std::int64_t length = d->imageLength.uvalue();
    // The last strip ends with the image: in an image of 100 rows, a unit from 64 to 128 is cut to
    // 64 to 100. Tiles keep their full size.
    r.y1 = static_cast<int>(std::min<std::int64_t>(r.y1, length));
    unit = d->computeStrip(static_cast<std::uint32_t>(r.y0), 0);
    if (unit < 0 || unit >= d->stripCount()) throw new IgcTiffEx_RangeError("Strip number", unit, IgcFfHere);
    bytes = d->stripByteCounts.uget(unit);
  }
  // The count comes from the file: it must lie in the file before a buffer is made.
  const std::int64_t at = d->isTiled() ? d->tileOffsets.uget(unit) : d->stripOffsets.uget(unit);
  if (bytes <= 0 || bytes > 0x7FFFFFFF || at + bytes > tiff_->streamSize())
    throw new IgcTiffEx_RangeError(d->isTiled() ? "Tile byte count" : "Strip byte count", bytes, IgcFfHere);
  IgcSmartPointer<IgcBufBase> data = IgcBufBase::create(IgcBufSpec(static_cast<int>(bytes)));
  // The payload has to be set before the read is issued. The raster is returned at once, and its
  // bytes are there only when the request has completed.
  if (request) {
    request->setPayload(0, data.get(), nullptr, data->rwData(), static_cast<std::int32_t>(bytes));
    if (d->isTiled())
      d->issueTileRead(unit, request, 0);
    else
      d->issueSubStripRead(static_cast<std::uint32_t>(r.y0), static_cast<std::uint32_t>(r.y1 - 1), request, 0);
  } else if (d->isTiled()) {
    d->readRawTile(unit, data->rwData(), bytes, 0);
  } else {
    d->readRawSubStrip(static_cast<std::uint32_t>(r.y0), static_cast<std::uint32_t>(r.y1 - 1), data->rwData(), bytes,
                       0);
  }
  data->freeze();
  IgcSmartPointer<IgcBufBase> tables;
  if (d->jpegTables.present()) {
    // withUnitSamples() may store the tables of a level while another unit is read, so both sides
    // hold this lock.
    IgcMutexLock hold(d->jpegTablesLock());
    tables = d->jpegTables.buffer();
  }
  return IrsCreateJpegRas(IrsRasSpec(readPixelType(), r, scale), data, tables, false);
}

void IgcFfTiff::readPlanar(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const {
  const IrsPixelType type = dest.pixelType();
  // Each component is read into a one-component raster with the sample width of the destination
  // and then copied to its channel.
  const PixelTypeId planeType = byBits(sampleBits(type), Irs::BW, Irs::BW, Irs::BW16, Irs::BWF, Irs::BWD);
  const int colour = type.numColorComponents();
  // The alpha plane follows the colour planes, so its plane number is the colour count; for RGB it
  // is plane 3.
  const bool alpha = dest.hasAlpha() && d->samples() > colour;
  for (int c = 0; c < colour + (alpha ? 1 : 0); ++c) {
    IrsRas plane = IrsCreateRasRaster(IrsRasSpec(planeType, r));
    if (r.x1 > static_cast<std::int64_t>(d->imageWidth.uvalue()) || r.y1 > static_cast<std::int64_t>(d->imageLength.uvalue()))
      plane.clear();
    const Memory m = contiguousMemory(plane);
    // The component number selects the tile or strip of that plane, since each plane has units of
    // its own.
    readUnitBytes(d, r, m.p, m.bytes, c, unitSkip(d, r));
    if (c < colour)
      dest.copyChannel(c, plane, 0);
    else
      dest.alpha().copyChannel(0, plane, 0);
  }
}

void IgcFfTiff::readOneBit(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const {
  const int w = r.size().x, h = r.size().y, s = std::max(1, d->samples());
  // Counts all samples of a pixel: 10 pixels of 2 samples are 20 bits, so a row takes 3 bytes.
  const std::int64_t rowBytes = (std::int64_t{w} * s + 7) / 8;
  std::vector<unsigned char> buf(static_cast<std::size_t>(rowBytes * h), 0);
  readUnitBytes(d, r, buf.data(), static_cast<std::int64_t>(buf.size()), 0, unitSkip(d, r));
  // Into 8-bit samples (0 or full scale), or into bits where the file was
  // made here with packed samples.
  auto unpack = [&](auto kind, unsigned set) {
    IrsBufWriteAccess<decltype(kind)> a;
    a.openWhole(dest);
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = &buf[static_cast<std::size_t>(y * rowBytes)];
      auto p = a.ptr() + std::ptrdiff_t{y} * a.rowInc();
      for (std::int64_t x = 0; x < w; ++x) {
        // Takes the first sample of each pixel and passes over the others. With 2 samples, pixel 5
        // is bit 10: byte 1, shifted right by 7 - 2 = 5.
        const std::int64_t bit = x * s;
        *(p + std::ptrdiff_t{x} * a.pixelInc()) = (row[bit >> 3] >> (7 - (bit & 7))) & 1 ? set : 0;
      }
    }
    a.end();
  };
  if (sampleBits(dest.pixelType()) == 1)
    unpack(IrsBit1{}, 1);
  else
    unpack(static_cast<unsigned char>(0), 255);
}

// Reads whole pixels into a temporary buffer, then copies the colour samples and the first extra
// one as alpha. For 8-bit RGB with 2 extra samples a pixel has 5 bytes: 0 to 2 are colour, 3 is
// alpha and 4 is dropped.
void IgcFfTiff::readExtraSamples(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const {
  const IrsPixelType type = dest.pixelType();
  const int w = r.size().x, h = r.size().y, s = d->samples(), bits = d->bits();
  const int colour = type.numColorComponents();
  const int sampleBytes = bits / 8;
  // Samples are copied as whole bytes, so widths such as 4 or 12 bits are refused.
  if (sampleBytes < 1 || sampleBytes * 8 != bits) throw new IgcTiffEx_RangeError("Bits per sample", bits, IgcFfHere);
  const std::int64_t pixelBytes = std::int64_t{s} * sampleBytes;
  std::vector<unsigned char> buf(static_cast<std::size_t>(pixelBytes * w * h), 0);
  readUnitBytes(d, r, buf.data(), static_cast<std::int64_t>(buf.size()), 0, unitSkip(d, r));
  withWriteAccess(dest, [&](unsigned char* p, int pixelInc, int rowInc, int destBytes) {
    // The copy does not convert: with a different sample width it would write across neighbouring
    // samples.
    if (destBytes != sampleBytes) throw new IgcTiffEx_RangeError("Bits per sample", bits, IgcFfHere);
    for (int y = 0; y < h; ++y) {
      const unsigned char* src = &buf[static_cast<std::size_t>(y * pixelBytes * w)];
      unsigned char* line = p + std::int64_t{y} * rowInc * destBytes;
      for (int x = 0; x < w; ++x)
        std::memcpy(line + std::int64_t{x} * pixelInc * destBytes, src + x * pixelBytes,
                    static_cast<std::size_t>(colour * sampleBytes));
    }
  });
  if (dest.hasAlpha() && s > colour) {
    IrsRas alpha = dest.alpha();
    withWriteAccess(alpha, [&](unsigned char* p, int pixelInc, int rowInc, int destBytes) {
      // An alpha plane with another sample width is left as it is, while the colour is kept.
      if (destBytes != sampleBytes) return;
      for (int y = 0; y < h; ++y) {
        const unsigned char* src = &buf[static_cast<std::size_t>(y * pixelBytes * w)] + colour * sampleBytes;
        unsigned char* line = p + std::int64_t{y} * rowInc * destBytes;
        for (int x = 0; x < w; ++x)
          std::memcpy(line + std::int64_t{x} * pixelInc * destBytes, src + x * pixelBytes,
                      static_cast<std::size_t>(sampleBytes));
      }
    });
  }
}

void IgcFfTiff::readDirect(IgcTiffDir* d, const IgcRect& r, IrsRas& dest, IgcIoRequest* request) const {
  const IrsPixelType type = dest.pixelType();
  IrsRas target = dest;  // what the file's bytes land in
  const bool palette = d->colorMap.present() && colorValues_;
  const int bits = d->bits();
  IrsRas whole;
  if (hasAlpha()) {
    // Colour and alpha arrive interleaved: one read into one raster, then
    // spread into the destination's planes (by a receiver when the read is
    // asynchronous).
    whole = IrsCreateRasRaster(IrsRasSpec(type.genericType(type.numColorComponents() + 1), r, dest.scale()));
    if (r.x1 > static_cast<std::int64_t>(d->imageWidth.uvalue()) || r.y1 > static_cast<std::int64_t>(d->imageLength.uvalue()))
      whole.clear();
    target = whole;
  }
  IrsRas index;
  std::vector<unsigned char> packed;
  Memory m;
  if (palette) {
    // Eight-bit indexes go into a raster, whose buffer can be handed to a request. Narrower ones
    // go into a local vector, which ends with this call and so serves only a read that completes
    // here.
    if (bits == 8) {
      index = IrsCreateRasRaster(IrsRasSpec(Irs::BW, r));
      m = contiguousMemory(index);
    } else {
      const std::int64_t rowBytes = (std::int64_t{r.size().x} * bits + 7) / 8;
      packed.assign(static_cast<std::size_t>(rowBytes * r.size().y), 0);
      m.p = packed.data();
      m.bytes = static_cast<std::int64_t>(packed.size());
    }
  } else {
    m = contiguousMemory(target);
  }
  const std::int64_t skip = unitSkip(d, r);
  if (request) {
    if (m.bytes > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Tile size", m.bytes, IgcFfHere);
    // The buffer goes into the payload together with the pointer into it, so the request knows the
    // owner of the memory it fills.
    IgcSmartPointer<IgcBufBase> owner = (palette ? index : target).buffer()->physicalBuffer();
    request->setPayload(0, owner.get(), nullptr, m.p, static_cast<std::int32_t>(m.bytes));
    if (hasAlpha()) {
      auto* receiver = new IgcFfTiffReadReceiver(whole, dest);
      // Until the request has accepted the receiver it belongs to this method and is deleted on
      // failure.
      try {
        request->attachReceiver(receiver);
      } catch (...) {
        delete receiver;
        throw;
      }
    }
    if (palette) {
      if (bits != 8) throw new IgcEx_LogicError(IgcFfHere, "Asynchronous palette reads take 8-bit indexes");
      // The receiver gets its own copy of the colours, 256 entries for each of three components as
      // 32-bit values.
      IgcSmartPointer<IgcBufBase> map = IgcBufBase::create(IgcBufSpec(768 * 4));
      auto* values = reinterpret_cast<std::int32_t*>(map->rwData());
      for (int i = 0; i < 768; ++i) values[i] = colorValues_[i];
      auto* receiver = new IgcFfTiffReadReceiver(map, index, dest);
      try {
        request->attachReceiver(receiver);
      } catch (...) {
        delete receiver;
        throw;
      }
    }
    if (d->isTiled())
      d->issueTileRead(d->computeTile(static_cast<std::uint32_t>(r.x0), static_cast<std::uint32_t>(r.y0), 0, 0),
                       request, skip);
    else
      d->issueSubStripRead(static_cast<std::uint32_t>(r.y0), static_cast<std::uint32_t>(r.y1 - 1), request, 0);
    // Nothing below may run for a request, as the bytes may still be missing; spreading alpha and
    // expanding indexes is left to the receivers.
    return;
  }
  readUnitBytes(d, r, m.p, m.bytes, 0, skip);
  if (hasAlpha()) {
    const int n = type.numColorComponents();
    // The raster that was read holds colour in channels 0 to n - 1 and alpha in channel n. Alpha
    // is copied only if the destination has a plane for it.
    for (int c = 0; c < n; ++c) dest.copyChannel(c, whole, c);
    if (dest.hasAlpha()) dest.alpha().copyChannel(0, whole, n);
  }
  if (!palette) return;
  // Index expansion: bytes in the order of the codec's type.
  const bool bgr = pixelType() == IrsPixelType(Irs::BGR);
  const int entries = colorEntries_;
  const std::uint16_t* red = colorValues_.get();
  // The three colours lie one after the other, each colorEntries_ values long, as readColorMap()
  // stored them.
  const std::uint16_t* green = red + entries;
  const std::uint16_t* blue = green + entries;
  const int w = r.size().x, h = r.size().y;
  const std::int64_t rowBytes = (std::int64_t{w} * bits + 7) / 8;
  IrsBufWriteAccess<unsigned char> a;
  a.openWhole(dest);
  for (int y = 0; y < h; ++y) {
    unsigned char* p = a.ptr() + std::int64_t{y} * a.rowInc();
    for (int x = 0; x < w; ++x, p += a.pixelInc()) {
      // With 4 bits, two pixels share a byte and the even one is in the high half: pixel 3 is the
      // low half of byte 1. pixelTypeFromTags() admits palettes of 4 or 8 bits only.
      int i;
      if (bits == 8)
        i = m.p[std::int64_t{y} * w + x];
      else
        i = (m.p[y * rowBytes + x / 2] >> (x & 1 ? 0 : 4)) & 15;
      const unsigned char rr = static_cast<unsigned char>(red[i] >> 8), gg = static_cast<unsigned char>(green[i] >> 8),
                          bb = static_cast<unsigned char>(blue[i] >> 8);
      p[0] = bgr ? bb : rr;
      p[1] = gg;
      p[2] = bgr ? rr : bb;
    }
  }
  a.end();
  // The raster was made as RGB, but the loop wrote blue first, so its type is corrected. This also
  // keeps readRect() from swapping the bytes again when the codec's type is BGR.
  if (bgr) dest.setPixelType(Irs::BGR);
}

// Creating and writing.

void IgcFfTiff::savePixelType(IrsPixelType& type) {
  // Types that are not premultiplied are switched to their premultiplied form before the byte
  // order is settled.
  if (!type.isPremultiplied()) type.togglePremultiplied();
  // Files are written in one order for each colour family, so the variants that hold the samples
  // in another order, or with a filler, are mapped to it. withUnitSamples() later converts rasters
  // to match.
  switch (type.id()) {
    case Irs::RGB: case Irs::BGR: case Irs::xRGB: case Irs::xBGR: case Irs::BGRx: type = Irs::RGB; break;
    case Irs::RGB16: case Irs::BGR16: type = Irs::RGB16; break;
    case Irs::YMCK228: type = Irs::CMYK228; break;
    default: break;
  }
}


// Reads the colour map and the compression from the directory, so create() has to set both before
// this call.
void IgcFfTiff::setPixelTypeTags(IgcTiffDir* d, IrsPixelType type, bool alpha, int kind) const {
  const bool palette = d->colorMap.present();
  const int c = palette ? 1 : type.numColorComponents();
  const int w = palette ? 8 : sampleBits(type);
  int s = c;
  // Alpha adds one sample when its kind is valid: RGB then has 4 samples and one ExtraSamples
  // value. Other kinds write no alpha sample.
  if (alpha && kind >= 0 && kind <= 2) {
    const std::int32_t k = kind;
    d->extraSamples.set(1, &k);
    s = c + 1;
  }
  if (s > 8) d->channelCountError(s);
  d->samplesPerPixel.set(s);
  const int id = type.id();
  int photometric;
  // These range tests depend on the ids of a family being consecutive, from the 1-bit type to the
  // double type.
  if ((id >= Irs::Matte1 && id <= Irs::MatteD) || (id >= Irs::WB1 && id <= Irs::WBD)) {
    photometric = 0;
  } else if (id >= Irs::BW1 && id <= Irs::BWD) {
    photometric = 1;
  } else if (id == Irs::RGB || id == Irs::RGB16 || id == Irs::RGBF || id == Irs::RGBD || id == Irs::BGR ||
             id == Irs::xRGB || id == Irs::xBGR || id == Irs::BGRx) {
    // RGB has three codings: 3 for palette indexes, 6 for JPEG, which stores luminance and
    // chrominance, and 2 for plain samples.
    photometric = palette ? 3 : d->compression.value() == 7 ? 6 : 2;
  } else if ((id >= Irs::CMYK && id <= Irs::CMYKD) || id == Irs::CMYK228) {
    photometric = 5;
    d->inkSet.set(1);
    if (id == Irs::CMYK228) {
      const std::int32_t range[2] = {28, 228};
      d->dotRange.set(2, range);
    }
  } else {
    char text[128];
    std::snprintf(text, sizeof text, "Unsupported pixel type %s (%d components) (%d bits)", type.name(), c, w);
    throw new IgcEx_Unsupported(IgcFfHere, text);
  }
  d->photometric.set(photometric);
  // The tag takes one value per sample, all equal: 8-bit RGB with alpha gives 8, 8, 8, 8.
  std::vector<std::int32_t> bits(static_cast<std::size_t>(s), w);
  d->bitsPerSample.set(s, bits.data());
  // Samples of one byte have no byte order, so they need no swap.
  if (tiff_->swap() && (w == 16 || w == 32)) d->setSwabDecodedSamples(true);
  // The bit is added to the value already there, so a reduced level stays marked as reduced.
  // Without it a matte would be read back as a white-is-zero image.
  if (type.colorGroup() == Irs::CG_Matte) d->newSubfileType.set(d->newSubfileType.value() | 4);
}

void IgcFfTiff::create(IgcFileRaw* file, const IgcBag* options) {
  const IgcFXY dpi = IgcFfImageProps::dpi(options);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  const IgcXY size = IgcFfImageProps::dim(options);
  const IrsRas map = IgcFfImageProps::colorMap(options);
  // Scales are exponents of two: 0 is full size and -2 a quarter of it.
  const int minScale = IgcBagValueOr<IgcPow2>(options, IgcKey_TiffMinScale::id(), IgcPow2(0)).exponent();
  const int maxScale = IgcBagValueOr<IgcPow2>(options, IgcKey_TiffMaxScale::id(), IgcPow2(0)).exponent();
  const IgcXY tile = IgcBagValueOr<IgcXY>(options, IgcKey_TiffTileDim::id(), IgcXY(128, 128));
  const bool doAlpha = IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true);
  const int compression = IgcBagValueOr<int>(options, IgcKey_TiffCompression::id(), 1);
  const int quality = IgcBagValueOr<int>(options, IgcKey_TiffJpegQuality::id(), 75);
  // A square tile with a power-of-two side makes the file tiled unless the options say otherwise:
  // 128x128 gives tiles, 1000x64 gives strips of 64 rows.
  const bool square = tile.x == tile.y && tile.x > 0 && (tile.x & (tile.x - 1)) == 0;
  const bool tiled = IgcBagValueOr<bool>(options, IgcKey_TiffIsTiled::id(), square);
  const bool includeTables = IgcBagValueOr<bool>(options, IgcKey_TiffJpegTilesIncludeTables::id(), false);
  const IgcSmartPointer<IgcBufBase> icc = IgcFfImageProps::iccProfile(options);
  // Space is reserved by default only for uncompressed data, whose unit sizes are known before
  // anything is written.
  const bool preallocate = IgcBagValueOr<bool>(options, IgcKey_TiffPreallocate::id(), compression == 1);
  const int extraKind = IgcBagValueOr<int>(options, IgcKey_TiffExtraSample::id(), 0);
  if (size.x <= 0 || size.y <= 0 || tile.x <= 0 || tile.y <= 0)
    throw new IgcEx_LogicError(IgcFfHere, "TIFF creation without an image or tile size");
  // The level table has kMaxLevels slots, and the number of levels below is 1 - minScale, so the
  // lower bound keeps them within the table.
  if (minScale > maxScale || maxScale > 0 || minScale <= -kMaxLevels)
    throw new IgcEx_LogicError(IgcFfHere, "TIFF creation with a level range out of bounds");

  setDoAlpha(doAlpha);
  setHasAlpha(doAlpha);
  bag()->put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), preallocate));
  bag()->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(minScale)));
  bag()->put(new IgcBagItem_IgcPow2(IgcKey_TiffMaxScale::id(), IgcPow2(maxScale)));
  bag()->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), tile));
  bag()->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), compression));
  highest_ = maxScale;

  savePixelType(type);
  // JPEG data is written with 8 bits a sample here, so wider or narrower types are reduced to the
  // 8-bit type of their colour group.
  if (compression == 7 && sampleBits(type) != 8) {
    switch (type.colorGroup()) {
      case Irs::CG_Mono: type = Irs::BW; break;
      case Irs::CG_CMYK: type = Irs::CMYK; break;
      case Irs::CG_RGB: type = Irs::RGB; break;
      default: break;
    }
  }
  setPixelType(type);

  setFile(file);
  tiff_ = IgcSmartPointer<IgcTiff>(new IgcTiff(file, 0, false));
  if (compression == 1) tiff_->setAlignment(8192);
  if (compression == 7) {
    tiff_->setJpegQuality(quality);
    tiff_->setJpegTilesIncludeTables(includeTables);
  }

  // Starts as zero, so entries the given map does not fill are black.
  std::int32_t table[768] = {};
  const bool palette = !map.isEmpty() && map.rect().size().x * map.rect().size().y > 0;
  if (palette) {
    const IgcRect mr = map.rect();
    if (mr.x0 != 0 || mr.y0 != 0) throw new IgcFfEx_TiffBadColormap("Invalid dimensions", IgcFfHere);
    const std::int64_t entries = std::int64_t{mr.size().x} * mr.size().y;
    // Indexes are written as single bytes, so no more than 256 colours can be addressed.
    if (entries > 256) throw new IgcFfEx_TiffBadColormap("Too many entries", IgcFfHere);
    IrsRas copy = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16U, mr));
    copy.convert(map);
    {
      IrsBufReadAccess<unsigned short> a;
      a.openWhole(copy);
      for (int y = 0, i = 0; y < mr.size().y; ++y)
        for (int x = 0; x < mr.size().x; ++x, ++i) {
          const unsigned short* p = a.ptr() + std::ptrdiff_t{y} * a.rowInc() + std::ptrdiff_t{x} * a.pixelInc();
          // Splits the interleaved colours into the tag's order: entry 1 has red at 1, green at
          // 257 and blue at 513.
          table[i] = p[0];
          table[256 + i] = p[1];
          table[512 + i] = p[2];
        }
    }
    // The table has its full length however short the given map is, so green starts at 256 and
    // blue at 512.
    colorEntries_ = 256;
    colorValues_.reset(new std::uint16_t[768]);
    for (int i = 0; i < 768; ++i) colorValues_[i] = static_cast<std::uint16_t>(table[i]);
    setColorMap(copy);
  }

  const int levels = 1 - minScale;
  IgcRect rect(0, 0, size.x, size.y);
  int rows = tile.y;
  int e = 0, written = 0;
  for (int k = 0; k < levels && rect.size().x > 0 && rect.size().y > 0; ++k) {
    // Levels above the highest one get no directory, and rect is not halved for them: the given
    // size is that of the highest level. With scales -3 to -1, the first pass is skipped and three
    // directories can follow.
    if (e > highest_) {
      --e;
      if (!tiled) rows = virtualStripHeight(rect.size().x, rect.size().y, rows);
      continue;
    }
    IgcTiffDir* d = tiff_->directoryForWrite(written);
    if (!d) throw new IgcTiffEx_NoPermission(tiff_->fileName(), IgcFfHere);
    // The reduced bit on later directories is what readGeometry() looks for when it gathers the
    // levels.
    d->newSubfileType.set(k == 0 ? 0 : 1);
    if (k == 0 && icc) {
      const int original = IgcFfImageProps::originalPixelType(options);
      const Irs::ColorGroup group = original ? IrsPixelType(original).colorGroup() : Irs::NoColorGroup;
      // The profile describes the colours of the original image, so it is left out when the stored
      // type belongs to another colour group.
      if (group == type.colorGroup()) d->iccProfile.set(icc);
    }
    IgcTiffCompressor::checkCompression(compression);
    d->compression.set(compression);
    // Has to come before setPixelTypeTags(), which takes the presence of a colour map as the sign
    // of a palette image.
    if (palette) {
      const std::int32_t eight = 8;
      d->bitsPerSample.set(1, &eight);
      d->colorMap.set(768, table);
    }
    setPixelTypeTags(d, type, doAlpha, extraKind);
    if (written == 0) setFileDepth(d->samples() * d->bits());
    d->imageWidth.set(rect.size().x);
    d->imageLength.set(rect.size().y);
    if (tiled) {
      d->setTiled(true);
      d->tileWidth.set(tile.x);
      d->tileLength.set(tile.y);
    } else if (rows < rect.size().y) {
      // The tag is left out when one strip holds the whole level; tileDim() then chooses its own
      // unit height.
      d->rowsPerStrip.set(rows);
    }
    if (k == 0 && (dpi.x != 0 || dpi.y != 0)) {
      d->resolutionUnit.set(2);
      d->xResolution.set(dpi.x);
      d->yResolution.set(dpi.y);
    }
    ++written;
    // Stops once a level fits in one unit: with tiles of 128, an image of 1000x600 gives 500x300,
    // 250x150 and 125x75 and ends there, even if minScale allows more.
    const bool single = tiled ? rect.size().x <= tile.x && rect.size().y <= tile.y : rows >= rect.size().y && rows <= 64;
    if (single) break;
    rect = halved(rect);
    --e;
    // Each smaller level gets a strip height of its own, as narrower rows let more of them fit the
    // target. A height that still divides the level is kept.
    if (!tiled) rows = virtualStripHeight(rect.size().x, rect.size().y, rows);
  }
  if (written == 0) throw new IgcEx_LogicError(IgcFfHere, "TIFF creation writes no level");

  if (preallocate) {
    tiff_->preallocate();
    tiff_->flushDirectories();
  } else {
    tiff_->layoutDirectories();
  }
  // Takes the level table, the lowest level, the size and the alpha flag from the directories just
  // made, so a created file and an opened one are in the same state. The resources in the next
  // step need the size.
  readGeometry();
  writePhotoshopResources(options, tiff_->directory(0, 0));
  finish();
}

// The reverse of readPhotoshopResources(): paths are scaled from pixels to the stored form, and
// items with default values are left out.
void IgcFfTiff::writePhotoshopResources(const IgcBag* options, IgcTiffDir* d) {
  const IgcXY size = dim();
  IgcSmartPointer<IgcFfMemoryPhotoshopResourceWriter> res(new IgcFfMemoryPhotoshopResourceWriter({}));
  bool any = false;
  const IgcPath clip = IgcFfImageProps::clipPath(options);
  if (hasContour(clip)) {
    res->clipPath_ = IgcFfPhotoshopPathNormalize(clip, size.x, size.y);
    const double flatness = IgcBagValueOr<double>(options, IgcKey_ImageClipPathFlatness::id(), 0);
    if (flatnessInRange(flatness)) res->clipPathFlatness_ = flatness;
    any = true;
  }
  for (int i = 0; i < IgcFfPhotoshopResourceWriter::embeddedPathCount; ++i) {
    // The options number the paths from 1 and the writer from 0.
    const IgcPath path = IgcFfImageProps::embeddedPath(options, i + 1);
    if (hasContour(path)) {
      res->embeddedPaths_[i] = IgcFfPhotoshopPathNormalize(path, size.x, size.y);
      any = true;
    }
  }
  const alphaChannelParams a = IgcFfImageProps::alphaChannel(options);
  if (differsFromDefaults(a)) {
    res->alphaChannel_ = a;
    any = true;
  }
  // Without anything to store the directory gets no resource tag at all.
  if (!any) return;
  // The size has to be known first, because the writer fills a buffer of that size which is made
  // here.
  const std::int32_t n = res->totalSize();
  IgcSmartPointer<IgcBufBase> bytes = IgcBufBase::create(IgcBufSpec(n));
  res->setBuffer(bytes);
  res->writeAll();
  d->photoshop.set(static_cast<int>(res->written()), bytes->data());
}

bool IgcFfTiff::canWriteAsync(int level) const {
  IgcTiffDir* d = levelDir(level);
  if (!d) return false;
  const int c = d->compression.value();
  IgcSmartPointer<IgcFileRaw> f = file();
  // For these two schemes withUnitSamples() already gives the bytes as they go into the file; the
  // others still have to be encoded by prepared().
  return (c == 1 || c == 7) && f && f->canWrite();
}

// Builds, on first use, a table from 15-bit colours to the nearest palette entry. Writers may call
// it from several threads: the pointer is published only when the table is complete, and the lock
// lets one thread build it.
const unsigned char* IgcFfTiff::inverseColorMap() {
  if (unsigned char* built = inverseMap_.load(std::memory_order_acquire)) return built;
  IgcMutexLock hold(inverseLock_);
  // Another thread may have finished the table while this one waited for the lock.
  if (unsigned char* built = inverseMap_.load(std::memory_order_relaxed)) return built;
  inverse_.reset(new unsigned char[32768]);
  unsigned char red[256] = {}, green[256] = {}, blue[256] = {};
  // Entries beyond the map stay black in these arrays, and the search below still covers them.
  for (int i = 0; i < 256 && i < colorEntries_; ++i) {
    red[i] = static_cast<unsigned char>(colorValues_[i] >> 8);
    green[i] = static_cast<unsigned char>(colorValues_[colorEntries_ + i] >> 8);
    blue[i] = static_cast<unsigned char>(colorValues_[2 * colorEntries_ + i] >> 8);
  }
  for (int b = 0; b < 32; ++b)
    for (int g = 0; g < 32; ++g)
      for (int r = 0; r < 32; ++r) {
        // Compares with the middle of the cell: step 0 covers the values 0 to 7 and is measured at
        // 4.
        const int cb = 8 * b + 4, cg = 8 * g + 4, cr = 8 * r + 4;
        // Above the largest possible distance, 3 * 255 * 255 = 195075, so entry 0 is accepted
        // first. On equal distances the lower index stays.
        int best = 198147, index = 255;
        for (int i = 0; i < 256; ++i) {
          const int db = (blue[i] - cb) * (blue[i] - cb);
          // The distance only grows as components are added, so an entry is dropped as soon as a
          // partial sum reaches the best one.
          if (db >= best) continue;
          const int dbg = db + (green[i] - cg) * (green[i] - cg);
          if (dbg >= best) continue;
          const int d = dbg + (red[i] - cr) * (red[i] - cr);
          if (d < best) {
            best = d;
            index = i;
          }
        }
        // Blue is the highest part of the index and red the lowest: pure red is (0 * 32 + 0) * 32
        // + 31 = 31. withUnitSamples() uses the same formula, so the two have to be changed
        // together.
        inverse_[(b * 32 + g) * 32 + r] = static_cast<unsigned char>(index);
      }
  // Pairs with the acquire load at the top: a thread that sees the pointer also sees the filled
  // table.
  inverseMap_.store(inverse_.get(), std::memory_order_release);
  return inverse_.get();
}

// Writes the bytes of one unit. With raw they are already encoded and are stored as they are;
// otherwise the directory's own write call gets the samples. With a request the bytes come from
// its payload, and data is not used.
void IgcFfTiff::writeUnit(IgcTiffDir* d, const IgcRect& unit, const void* data, std::int64_t n, IgcIoRequest* request,
                          bool raw) {
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError(d->isTiled() ? "Tile size" : "Strip size", n, IgcFfHere);
  const std::uint32_t x0 = static_cast<std::uint32_t>(unit.x0), y0 = static_cast<std::uint32_t>(unit.y0);
  if (d->isTiled()) {
    const int tile = d->computeTile(x0, y0, 1, 0);
    const std::int64_t skip = unitSkip(d, unit);
    if (skip > 0) {
      // A unit below the first inside an uncompressed tile: its own place in
      // the tile's reserved area, never an append over another unit.
      if (tile < 0 || tile >= d->tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcFfHere);
      const std::int64_t at = d->tileOffsets.uget(tile), count = d->tileByteCounts.uget(tile);
      // The tile needs a place in the file already, as preallocation gives it, and the unit has to
      // end inside it. For two units of 512 rows in a tile, the second needs skip and n, half the
      // tile each, to add up to no more than count.
      if (at == 0 || skip + n > count)
        throw new IgcTiffEx_WriteFailed(tiff_->fileName(), IgcFfHere,
                                        new IgcTiffEx_Unsupported("Append raw sub-tile to image", IgcFfHere));
      if (request) {
        request->setOffset(at + skip);
        tiff_->issueWrite(request);
      } else {
        tiff_->writeAt(at + skip, data, n);
      }
    } else if (request) {
      d->issueTileWrite(tile, request);
    } else if (raw) {
      d->writeRawTile(tile, data, n);
    } else {
      d->writeTile(tile, data, n);
    }
    return;
  }
  const std::uint32_t rps = d->rowsPerStripValue();
  // The last strip may be shorter than the unit, so the end is cut to the image's rows.
  const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::int64_t>(unit.y1, d->imageLength.uvalue()));
  if (request) {
    // A unit that starts on a strip boundary is written as a strip. With 64 rows per strip, y0 =
    // 128 is strip 2, while y0 = 96 lies inside strip 1 and is written as part of it.
    d->issueSubStripWrite(y0, static_cast<std::uint32_t>(unit.y1 - 1), request, 0);
  } else if (y0 % rps == 0) {
    const int strip = d->computeStrip(y0, 0);
    if (raw)
      d->writeRawStrip(strip, data, n);
    else
      d->writeStrip(strip, data, n);
  } else {
    d->writeRawSubStrip(y0, last - 1, data, n, 0);
  }
}

// Brings a raster into the exact bytes of one file unit and calls f once with them. The data
// pointer may refer to buffers that end with this method, so f has to use it during the call or
// keep the owner.
template <class F>
void IgcFfTiff::withUnitSamples(const IrsRasConst& view, bool wantOwner, F&& f) {
  // A raster kept JPEG-encoded in memory (a tile of a JPEG level) is
  // written from its samples.
  const IrsRasConst raster =
      view.buffer() && view.buffer()->valueCase() == Irs::Encoded ? IrsRasConst(IrsRasDecodedCopy(view)) : view;
  // The raster's scale names its level: 0.25 is level -2. Rounding absorbs small errors in the
  // scale.
  const int level = static_cast<int>(IgcRoundHalfDown(IgcLog2(raster.scale())));
  IgcTiffDir* d = levelDir(level);
  if (!d) throw new IgcEx_LogicError(IgcFfHere, "TIFF level out of range");
  const IgcXY size = tileDim(level);
  const IgcRect r = raster.rect();
  // The unit starts at the raster's corner and has the full unit size, so rasters have to begin on
  // a unit boundary.
  IgcRect unit(r.x0, r.y0, r.x0 + size.x, r.y0 + size.y);
  const IrsPixelType stored = pixelType();
  const std::int64_t imageRows = d->imageLength.uvalue();
  UnitSamples samples{d, level, unit, nullptr, 0, {}, false};

  IrsRas x(raster);
  const IrsPixelType given = raster.pixelType();
  // A raster of another size or type is converted into a cleared one of the unit's size. An edge
  // piece of 100x60 pixels in a 128x128 tile is thus padded with zeros.
  if (given != stored || unit != r) {
    // Eight-bit RGB is brought to the file's order. A type of the same colour group and sample
    // width becomes the stored one; any other type is kept as given.
    const IrsPixelType t = given.dataType() == IgcDtBit8Id && given.colorGroup() == Irs::CG_RGB ? IrsPixelType(Irs::RGB)
                           : given.colorGroup() == stored.colorGroup() && sampleBits(given) == sampleBits(stored)
                               ? stored
                               : given;
    x = raster.hasAlpha() ? IrsCreateRasAlpha(IrsRasSpec(t, unit, raster.scale()))
                          : IrsCreateRasRaster(IrsRasSpec(t, unit, raster.scale()));
    x.clear();
    x.convert(raster);
  }
  const int compression = d->compression.value();

  if (compression == 7) {
    IrsBuf_JpegParams params;
    params.quality = tiff_->jpegQuality();
    params.completeStream = tiff_->jpegTilesIncludeTables();
    // A last strip holds only the image's rows.
    IrsRasConst source = x;
    if (!d->isTiled() && unit.y1 > imageRows) source = IrsRasConst(x, IgcRect(unit.x0, unit.y0, unit.x1, static_cast<int>(imageRows)));
    IrsRas encoded = IrsJpegEncode(source, params);
    IgcSmartPointer<IgcBufBase> scan = IrsJpegScanStream(encoded);
    // The units of a level share one set of tables. The first unit stores it and later ones leave
    // it alone; the lock covers both the test and the change.
    if (!params.completeStream) {
      IgcSmartPointer<IgcBufBase> tables = IrsJpegTablesStream(encoded);
      IgcMutexLock hold(d->jpegTablesLock());
      if (!d->jpegTables.present() && tables) d->jpegTables.set(tables);
    }
    samples.data = scan->data();
    samples.n = scan->byteLength();
    // The encoded bytes live in this buffer, so it is passed on for callers that keep the data
    // beyond the call.
    samples.owner = scan;
    samples.jpeg = true;
    f(samples);
    return;
  }

  if (d->colorMap.present()) {
    // Palette indexes through the inverse map.
    const unsigned char* inv = inverseColorMap();
    // The inverse map takes 8-bit RGB in either order; other types are converted first.
    IrsRas rgb = x.pixelType() == IrsPixelType(Irs::RGB) || x.pixelType() == IrsPixelType(Irs::BGR) ? x : x.converted(Irs::RGB);
    const bool bgr = rgb.pixelType() == IrsPixelType(Irs::BGR);
    IrsRas index = IrsCreateRasRaster(IrsRasSpec(Irs::BW, unit, raster.scale()));
    IrsBufReadAccess<unsigned char> in;
    in.openWhole(rgb);
    IrsBufWriteAccess<unsigned char> out;
    out.openWhole(index);
    for (int y = 0; y < unit.size().y; ++y) {
      const unsigned char* s = in.ptr() + std::ptrdiff_t{y} * in.rowInc();
      unsigned char* o = out.ptr() + std::ptrdiff_t{y} * out.rowInc();
      for (int i = 0; i < unit.size().x; ++i, s += in.pixelInc()) {
        const int rr = bgr ? s[2] : s[0], gg = s[1], bb = bgr ? s[0] : s[2];
        // Five high bits of each colour address the table: blue 200, green 100 and red 50 give (25
        // * 32 + 12) * 32 + 6 = 25990.
        o[i] = inv[((bb >> 3) * 32 + (gg >> 3)) * 32 + (rr >> 3)];
      }
    }
    in.end();
    out.end();
    x = index;
  } else if (hasAlpha()) {
    // Colour and alpha interleaved in one raster.
    const IrsPixelType t = x.pixelType();
    const int c = t.numColorComponents();
    // Planes bind only over standard buffers.
    IrsRas whole = IrsCreateRasStandard(IrsRasSpec(t.genericType(c + 1), unit, raster.scale()));
    IrsRas colour = IrsCreateRasStandard(IrsRasSpec(t, unit));
    IrsRas alpha = IrsCreateRasStandard(IrsRasSpec(t.matteType(), unit));
    // The two planes become views into the interleaved raster, so the copies below write directly
    // to its colour and alpha samples.
    whole.bindPlanes(&colour, &alpha);
    colour.copyAsStored(IrsRasConst(x));
    // A raster without alpha is written as fully opaque.
    if (x.hasAlpha())
      alpha.copyAsStored(x.alpha());
    else
      alpha.fillColor(sampleBits(t) == 16 ? 65535 : 255, 0, 0, 0, 0);
    x = whole;
  } else if (sampleBits(x.pixelType()) >= 8 &&
             (!x.isContiguous() || x.pixelType().numComponents() != x.pixelType().numColorComponents())) {
    // The file's pixels have no gaps or filler samples, so such rasters are copied into a tight
    // one first.
    x = IrsRasCopyWithIncs(x, x.naturalIncs());
  }

  if (sampleBits(x.pixelType()) < 8) {
    // Packed samples: rows of whole bytes.
    IgcSmartPointer<IgcBufBase> packed = packedUnit(x, sampleBits(x.pixelType()));
    std::int64_t n = packed->byteLength();
    // A last strip holds only the image's rows.
    if (!d->isTiled() && unit.y1 > imageRows) n = n / unit.size().y * std::max<std::int64_t>(0, imageRows - unit.y0);
    samples.data = packed->rwData();
    samples.n = n;
    samples.owner = packed;
    f(samples);
    return;
  }

  withReadAccess(x, [&](const unsigned char* p, int pixelInc, int rowInc, int sampleBytes) {
    // The bytes are written as one run, so a gap left by the steps above would end up in the file
    // as pixels.
    if (pixelInc != x.pixelType().numComponents() || rowInc != pixelInc * unit.size().x)
      throw new IgcEx_LogicError(IgcFfHere, "Raster is not contiguous");
    std::int64_t n = std::int64_t{rowInc} * unit.size().y * sampleBytes;
    // A last strip holds only the image's rows.
    if (!d->isTiled() && unit.y1 > imageRows)
      n = std::int64_t{rowInc} * sampleBytes * std::max<std::int64_t>(0, imageRows - unit.y0);
    samples.data = p;
    samples.n = n;
    // The owner is needed when the data has to outlast this call, as with an asynchronous write.
    if (wantOwner) samples.owner = x.buffer()->physicalBuffer();
    f(samples);
  });
}

// Encodes a unit in memory without storing it. The result stays not ready when there is nothing to
// encode, and the caller then has to write the samples itself, as writeRect() does.
IgcFfTiff::PreparedUnit IgcFfTiff::prepared(const UnitSamples& s) {
  PreparedUnit u;
  u.level = s.level;
  u.unit = s.unit;
  if (s.jpeg) {
    // JPEG bytes are already encoded, so the buffer is kept by its owner and storeRect() writes it
    // as raw data.
    u.scan = s.owner;
    u.ready = true;
    return u;
  }
  IgcTiffDir* d = s.dir;
  // Uncompressed samples are not copied here, so the unit is left not ready.
  if (d->compression.value() == 1) return u;
  const bool tiled = d->isTiled();
  if (s.n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError(tiled ? "Tile size" : "Strip size", s.n, IgcFfHere);
  const std::uint32_t x0 = static_cast<std::uint32_t>(s.unit.x0), y0 = static_cast<std::uint32_t>(s.unit.y0);
  // Only whole units are encoded: a unit below the first of a tile, or inside
  // a strip, is written as it stands.
  if (tiled ? unitSkip(d, s.unit) > 0 : y0 % d->rowsPerStripValue() != 0) return u;
  // The index is kept with the bytes, so storeRect() need not compute it again from the position.
  u.index = tiled ? d->computeTile(x0, y0, 1, 0) : d->computeStrip(y0, 0);
  u.encoded = tiled ? d->encodeTile(u.index, s.data, s.n) : d->encodeStrip(u.index, s.data, s.n);
  u.ready = true;
  return u;
}

// The encoding half of a write, with storeRect() as the storing half. The result keeps its own
// bytes and stays usable after the raster is gone. A unit that is not ready has to go through
// writeRect().
IgcFfTiff::PreparedUnit IgcFfTiff::prepareRect(const IrsRasConst& raster) {
  PreparedUnit u;
  withUnitSamples(raster, false, [&](const UnitSamples& s) { u = prepared(s); });
  return u;
}

// Stores what prepared() encoded. The level is looked up again, so the codec has to hold the same
// directories as when the unit was prepared.
void IgcFfTiff::storeRect(const PreparedUnit& u) {
  if (!u.ready) throw new IgcEx_LogicError(IgcFfHere, "TIFF unit is not prepared");
  IgcTiffDir* d = levelDir(u.level);
  if (!d) throw new IgcEx_LogicError(IgcFfHere, "TIFF level out of range");
  if (u.scan) {
    writeUnit(d, u.unit, u.scan->data(), u.scan->byteLength(), nullptr, true);
  } else if (d->isTiled()) {
    d->storeEncodedTile(u.index, u.encoded.data(), static_cast<std::int64_t>(u.encoded.size()));
  } else {
    d->storeEncodedStrip(u.index, u.encoded.data(), static_cast<std::int64_t>(u.encoded.size()));
  }
}

void IgcFfTiff::writeRect(const IrsRasConst& raster, IgcIoRequest* request) {
  withUnitSamples(raster, request != nullptr, [&](const UnitSamples& s) {
    if (request) {
      // The payload takes a pointer that can be written through, hence the cast. The owner goes
      // with it, because the raster made for this unit can end before the write does.
      request->setPayload(0, s.owner.get(), nullptr, const_cast<unsigned char*>(s.data), static_cast<std::int32_t>(s.n));
      writeUnit(s.dir, s.unit, s.data, s.n, request, s.jpeg);
      return;
    }
    // Without a request the unit is encoded and stored in one go; what cannot be encoded as a
    // whole is written as plain samples.
    const PreparedUnit u = prepared(s);
    if (u.ready)
      storeRect(u);
    else
      writeUnit(s.dir, s.unit, s.data, s.n, nullptr, false);
  });
}
