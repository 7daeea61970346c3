/*
 * Reads and writes PNG images through libpng, which calls back for file access and errors. Opening
 * for reading sets up libpng so that its rows match the strips handed out, and describes the
 * image; reading then goes from top to bottom and restarts the decoder when it is asked for more
 * after the end. Writing sends the header and palette on opening, takes full-width strips in
 * order, and needs a closing call after the last one. One libpng handle serves both directions, so
 * its current mode must be known when it is freed.
 */
#include "IgcFf/IgcFfPng.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

bool isMono(const IrsPixelType& t) { return t.colorGroup() == Irs::CG_Mono; }

// For 8-bit RGB this is 24 / 3 = 8. A type without components gives 0 instead of a division by
// zero.
int bitsPerSample(const IrsPixelType& t) {
  const int c = t.numComponents();
  return c > 0 ? t.bitsPerPixel() / c : 0;
}

// One row of count samples of the interleaved colour-and-alpha layout into
// the alpha plane (stride samples apart).
template <class T>
void spreadAlpha(const T* interleaved, int width, int stride, T* alpha, int alphaInc) {
  // Alpha is the last sample of a pixel: with a stride of 4 the copy starts at sample 3 and
  // continues with 7, 11 and so on.
  const T* s = interleaved + (stride - 1);
  for (int x = 0; x < width; ++x, s += stride, alpha += alphaInc) *alpha = *s;
}

}  // namespace

bool IgcFfPng::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    // The signature has 8 bytes, so a shorter file is turned away before the read.
    if (file->size() <= 7) return false;
    unsigned char sig[8];
    file->read(sig, 8, 0);
    return png_sig_cmp(sig, 0, 8) == 0;
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

// Picks the type in which an image is stored. The result is true only for CMYK, which PNG cannot
// hold and which is therefore saved as RGB.
bool IgcFfPng::mapSavePixelType(IrsPixelType& type) {
  if (!type.isPremultiplied()) type.togglePremultiplied();
  // Taken before type is replaced, so that RGB and CMYK sources with 16-bit samples keep that
  // depth.
  const bool sixteen = type.dataType() == IgcDtBit16Id;
  switch (type.colorGroup()) {
    case Irs::CG_RGB:
      type = sixteen ? Irs::RGB16 : Irs::RGB;
      return false;
    case Irs::CG_CMYK:
      type = sixteen ? Irs::RGB16 : Irs::RGB;
      return true;
    case Irs::CG_Mono:
      switch (type.dataType()) {
        case IgcDtBit1Id: type = Irs::BW1; break;
        case IgcDtBit2Id: type = Irs::BW2; break;
        case IgcDtBit4Id: type = Irs::BW4; break;
        case IgcDtBit8Id: type = Irs::BW; break;
        case IgcDtBit16Id: type = Irs::BW16; break;
        default: break;  // other sample types keep the type
      }
      return false;
    default:
      type = Irs::RGB;
      return false;
  }
}

IgcFfPng::IgcFfPng() = default;

IgcFfPng::~IgcFfPng() { release(); }

// Frees the libpng handle by the function that fits its mode. writing_ must still describe the old
// handle at this point, so startReading() and openWrite() call this before they set it. Calling it
// twice is harmless, as the pointer is cleared.
void IgcFfPng::release() noexcept {
  if (!png_) return;
  if (writing_)
    png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  else
    png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  png_ = nullptr;
  info_ = nullptr;
}

// Throws in all cases. libpng requires that an error callback does not return, and both error
// callbacks meet this by ending here.
void IgcFfPng::raise(const char* message, const char* doing) const {
  IgcString path;
  if (rawFile()) path = rawFile()->path().text();
  // "%s reading %s" / "%s writing %s": libpng's message, then the path.
  const std::string text = std::string(message ? message : "") + " " + doing + " " + path.c_str();
  throw new IgcFfEx_PngInternal(text.c_str(), IgcFfHere);
}

void IgcFfPng::onReadError(png_struct_def* png, const char* message) {
  static_cast<IgcFfPng*>(png_get_error_ptr(png))->raise(message, "reading");
}

void IgcFfPng::onWriteError(png_struct_def* png, const char* message) {
  static_cast<IgcFfPng*>(png_get_error_ptr(png))->raise(message, "writing");
}

// Warnings do not stop libpng, so they are dropped and the work goes on.
void IgcFfPng::onWarning(png_struct_def*, const char*) {}

void IgcFfPng::onRead(png_struct_def* png, unsigned char* data, std::size_t length) {
  auto* self = static_cast<IgcFfPng*>(png_get_io_ptr(png));
  // libpng asks for a chunk header, a chunk or a piece of one at a time.
  if (length > 0x7FFFFFFF) self->raise("Read request too long", "reading");
  self->rawFile()->read(data, static_cast<int>(length), self->readPos_);
  // Reads name an explicit offset, so the position is kept here. It moves after the read has
  // succeeded, and startReading() sets it back to 0 to decode again.
  self->readPos_ += static_cast<std::int64_t>(length);
}

void IgcFfPng::onWrite(png_struct_def* png, unsigned char* data, std::size_t length) {
  auto* self = static_cast<IgcFfPng*>(png_get_io_ptr(png));
  if (length > 0x7FFFFFFF) self->raise("Write request too long", "writing");
  self->rawFile()->appendSync(data, static_cast<int>(length), 0, 0);
}

void IgcFfPng::openRead(IgcFileRaw* file, const IgcBag* options) {
  setFile(file);
  // Must come before startReading(), which decides by this setting whether alpha is stripped or
  // delivered.
  setDoAlpha(IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true));
  startReading(true);
  finish();
}

// Sets libpng up at the start of the file. With describe the image properties are filled in as
// well; a restart passes false, which leaves them as they are and repeats only the decoder setup.
void IgcFfPng::startReading(bool describe) {
  release();
  writing_ = false;
  readPos_ = 0;
  rowsDone_ = 0;
  // The object itself is passed as the error pointer, so that the static callbacks can find their
  // way back to it.
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onReadError, onWarning);
  if (!png_) raise("Cannot create the PNG reader", "reading");
  info_ = png_create_info_struct(png_);
  if (!info_) raise("Cannot create the PNG information", "reading");
  png_set_read_fn(png_, this, onRead);
  png_read_info(png_, info_);

  const bool doAlpha = this->doAlpha();
  const int colorType = png_get_color_type(png_, info_);
  const int bitDepth = png_get_bit_depth(png_, info_);
  const bool hasTrns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
  const bool hasPlte = png_get_valid(png_, info_, PNG_INFO_PLTE) != 0;
  // PNG stores 16-bit samples with the high byte first; the swap delivers them low byte first. It
  // has no effect on other depths.
  png_set_swap(png_);
  // Turns palette indices into RGB, small gray samples into 8 bits and a tRNS chunk into an alpha
  // sample, so that rows arrive with at least 8 bits a sample.
  if (colorType == PNG_COLOR_TYPE_PALETTE || (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) || hasTrns)
    png_set_expand(png_);
  if (!doAlpha) png_set_strip_alpha(png_);

  const std::uint32_t width = png_get_image_width(png_, info_), height = png_get_image_height(png_, info_);
  const bool mono = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool sixteen = bitDepth > 8;
  colorSamples_ = mono ? 1 : 3;
  // Colour types with an alpha sample, and any file whose tRNS chunk the
  // expansion turns into one (a palette, or a gray or RGB colour key).
  const bool fileAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
  // An image may have alpha that the caller does not want; the raster layout follows this flag,
  // while the description below reports what the file has.
  deliverAlpha_ = fileAlpha && doAlpha;

  if (describe) {
    const std::uint32_t xppm = png_get_x_pixels_per_meter(png_, info_), yppm = png_get_y_pixels_per_meter(png_, info_);
    // Converts pixels per metre to dots per inch: 2835 * 0.0254 is about 72.
    if (xppm > 0 && yppm > 0) setDpi(xppm * 0.0254, yppm * 0.0254);
    setDim(static_cast<int>(width), static_cast<int>(height));
    if (mono)
      setPixelType(sixteen ? Irs::BW16 : Irs::BW);
    else
      setPixelType(sixteen ? Irs::RGB16 : Irs::RGB);
    setHasAlpha(fileAlpha);
    // Transparency from a palette is not counted as an alpha channel; a gray or RGB colour key is.
    const bool keyAlpha = hasTrns && colorType != PNG_COLOR_TYPE_PALETTE;
    setNumAlphaChannels((colorType & PNG_COLOR_MASK_ALPHA) != 0 || keyAlpha ? 1 : 0);
    // Asked before png_read_update_info(), so the channels are still those stored in the file: an
    // 8-bit palette image gives 8, not 24.
    setFileDepth(bitDepth * png_get_channels(png_, info_));
    setFileFormat(kPng);
  }

  // Has to be requested before png_read_update_info(). More than one pass means that the file is
  // interlaced.
  const int passes = png_set_interlace_handling(png_);
  interlaced_ = passes > 1;
  if (describe) setDoInterlace(interlaced_);

  if (hasPlte) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png_, info_, &palette, &count);
    if (describe && count > 0) {
      IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, count, 1)));
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(map);
      for (int i = 0; i < count; ++i) {
        unsigned char* p = acc.ptr() + i * acc.pixelInc();
        p[0] = palette[i].red;
        p[1] = palette[i].green;
        p[2] = palette[i].blue;
      }
      acc.end();
      setColorMap(map);
    }
    if (hasTrns && colorType == PNG_COLOR_TYPE_PALETTE && count > 0) {
      png_bytep trans = nullptr;
      int numTrans = 0;
      png_get_tRNS(png_, info_, &trans, &numTrans, nullptr);
      // Only the first fully transparent entry stays transparent; every
      // other entry, partly transparent ones included, becomes opaque.
      unsigned char table[PNG_MAX_PALETTE_LENGTH];
      int index = -1;
      for (int i = 0; i < count; ++i) {
        // With alphas 128, 0, 0 the table becomes 255, 0, 255 and index is 1. Entries beyond
        // numTrans have no stored alpha and are opaque.
        const bool clear = index < 0 && i < numTrans && trans[i] == 0;
        if (clear) index = i;
        table[i] = clear ? 0 : 255;
      }
      if (describe) {
        IrsRas tableRas = IrsCreateRas(IrsRasSpec(Irs::Matte, IgcRect(0, 0, count, 1)));
        IrsBufWriteAccess<unsigned char> acc;
        acc.openWhole(tableRas);
        for (int i = 0; i < count; ++i) acc.ptr()[i * acc.pixelInc()] = table[i];
        acc.end();
        bag()->put(new IgcBagItem_IrsRas(IgcKey_PNGPaletteTrans::id(), tableRas));
        // Stays -1 if no entry is fully transparent.
        setTransIndex(index);
        // The colour is packed as 0xRRGGBB.
        if (index >= 0)
          setTransIndexColor((palette[index].red << 16) | (palette[index].green << 8) | palette[index].blue);
      }
      // Replaces the file's alphas before rows are expanded, so pixels get the simplified ones. It
      // is done on a restart too, or a second read would differ from the first. The old entries
      // are no longer needed by now.
      png_set_tRNS(png_, info_, table, count, nullptr);
    }
  }

  // Makes the transformations requested above take effect in the row size, which is checked next.
  png_read_update_info(png_, info_);
  // The rows libpng now delivers must be exactly the strip's rows.
  const std::size_t want = std::size_t{width} * static_cast<std::size_t>(colorSamples_ + (deliverAlpha_ ? 1 : 0)) *
                           (sixteen ? 2 : 1);
  if (png_get_rowbytes(png_, info_) != want) raise("Unexpected row size", "reading");
}

// Returns the next strip from the top, or the whole image if it is interlaced. The position is
// kept between calls, so callers receive the strips in order and cannot choose one.
IrsRas IgcFfPng::readRows() {
  const IgcXY size = dim();
  // libpng's reader is finished, or this codec wrote the file: read the file (again).
  if (writing_ || rowsDone_ >= size.y) startReading(false);
  // In an interlaced file rows are complete only after the last pass, so the image cannot be
  // handed out in strips.
  const int n = interlaced_ ? size.y : std::min(rowsPerCall_, size.y - rowsDone_);
  const IgcRect rect(0, rowsDone_, size.x, rowsDone_ + n);
  // Packed gray (a file written here) arrives from libpng expanded to 8 bits.
  const IrsPixelType stored = pixelType();
  const bool packed = bitsPerSample(stored) < 8;
  const IrsPixelType type = packed ? IrsPixelType(Irs::BW) : stored;
  const bool sixteen = type.dataType() == IgcDtBit16Id;
  // With alpha the raster's pixels are spaced one sample wider than their colours. libpng can then
  // write colour and alpha together, and the alpha is copied to its own plane afterwards.
  const int stride = colorSamples_ + (deliverAlpha_ ? 1 : 0);
  IrsRas ras;
  if (deliverAlpha_)
    ras = IrsCreateRasAlpha(IrsRasSpec(type, rect), {}, IgcXY(stride, stride * size.x));
  else
    IrsCreateRas(ras, IrsRasSpec(type, rect), doAlpha(), false);
  if (n == 0) return ras;

  auto readInto = [&](auto sample) {
    using T = decltype(sample);
    IrsBufWriteAccess<T> acc;
    acc.openWhole(ras);
    T* first = acc.ptr();
    const std::ptrdiff_t rowInc = acc.rowInc();
    if (interlaced_) {
      // libpng wants a pointer for each row, since it visits the rows again in each pass.
      std::vector<png_bytep> rows(static_cast<std::size_t>(n));
      for (int r = 0; r < n; ++r) rows[static_cast<std::size_t>(r)] = reinterpret_cast<png_bytep>(first + r * rowInc);
      png_read_image(png_, rows.data());
    } else {
      for (int r = 0; r < n; ++r) png_read_row(png_, reinterpret_cast<png_bytep>(first + r * rowInc), nullptr);
    }
    // Follows the decoding, as the interleaved samples are the source of the alpha plane.
    if (deliverAlpha_) {
      IrsBufAlphaWriteAccess<T> alp;
      alp.openWhole(ras);
      for (int r = 0; r < n; ++r)
        spreadAlpha(first + r * rowInc, size.x, stride, alp.ptr() + r * alp.rowInc(), alp.pixelInc());
      alp.end();
    }
    acc.end();
  };
  // The value is only there to select the sample type; the lambda does not use it.
  if (sixteen)
    readInto(static_cast<unsigned short>(0));
  else
    readInto(static_cast<unsigned char>(0));
  // Advanced after the rows were decoded; reaching the height makes the next call start over.
  rowsDone_ += n;
  if (deliverAlpha_) ras.setPremultiplied(true);
  if (packed) {
    // The rows were decoded as 8-bit gray, so they are converted back to the packed type that the
    // image reports.
    IrsRas out;
    IrsCreateRas(out, IrsRasSpec(stored, rect), ras.hasAlpha(), false);
    out.convert(ras);
    return out;
  }
  return ras;
}

// Prepares the writer and sends everything that precedes the pixels. libpng needs the IHDR values
// first, then the palette and transparency, and png_write_info() last, so the blocks below cannot
// be reordered freely.
void IgcFfPng::openWrite(IgcFileRaw* file, const IgcBag* options) {
  release();
  writing_ = true;
  rowsWritten_ = 0;
  // A value of -1 stands for no transparent index.
  transIndex_ = IgcBagValueOr<int>(options, IgcKey_ImageTransIndex::id(), -1);
  paletteIsCreated_ = IgcBagValueOr<bool>(options, IgcKey_PaletteIsCreated::id(), false);
  paletteTrans_ = IgcBagValueOr<IrsRas>(options, IgcKey_PNGPaletteTrans::id(), IrsRas());
  const bool doAlpha = IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  // The options may name a type that PNG cannot store, so the mapped one is used for the
  // properties and the header alike.
  mapSavePixelType(type);
  const IgcXY size = IgcFfImageProps::dim(options);
  const IgcFXY dpi = IgcFfImageProps::dpi(options);
  setFile(file);
  setPixelType(type);
  setDim(size.x, size.y);
  setDpi(dpi.x, dpi.y);
  setFileFormat(kPng);
  setFileDepth(type.numColorComponents() * bitsPerSample(type));
  setDoAlpha(doAlpha);
  setHasAlpha(doAlpha);
  setTransIndex(transIndex_);
  bag()->put(new IgcBagItem_bool(IgcKey_PaletteIsCreated::id(), paletteIsCreated_));

  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onWriteError, onWarning);
  if (!png_) raise("Cannot create the PNG writer", "writing");
  info_ = png_create_info_struct(png_);
  if (!info_) raise("Cannot create the PNG information", "writing");

  const IrsRas map = IgcFfImageProps::colorMap(options);
  int colorType = 0, bitDepth = bitsPerSample(type);
  int entries = 0;
  if (!map.isEmpty()) {
    const IgcRect r = map.rect();
    if (r.x0 != 0 || r.y0 != 0) throw new IgcFfEx_PngBadColormap("Invalid dimensions", IgcFfHere);
    // The map may have several rows, such as 16 by 16; what counts is the number of its pixels,
    // from 1 to the 256 that a palette can hold.
    const std::int64_t count = std::int64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    if (count < 1 || count > 256) throw new IgcFfEx_PngBadColormap("Too many entries", IgcFfHere);
    entries = static_cast<int>(count);
    // A contiguous RGB copy is kept, since writeRows() needs the map again for each strip to find
    // the nearest indices.
    colorMap_ = IrsRasWithIncs(map.withPixelType(Irs::RGB), IrsNaturalIncs(IrsPixelType(Irs::RGB), r)).duplicate();
    setColorMap(colorMap_);
    colorType = PNG_COLOR_TYPE_PALETTE;
    // Indices are written as one byte each, however few colours there are, so rows need no
    // packing.
    bitDepth = 8;
  } else {
    colorMap_ = IrsRas();
    // Alpha samples are written only without a colour map; palette images express transparency
    // through tRNS.
    const bool alpha = hasAlpha() && doAlpha;
    colorType = isMono(type) ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                             : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  }
  png_set_IHDR(png_, info_, static_cast<png_uint_32>(size.x), static_cast<png_uint_32>(size.y), bitDepth, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_write_fn(png_, this, onWrite, nullptr);

  if (entries > 0) {
    // The map is contiguous "RGB": its entries are libpng's colours as they lie.
    std::vector<png_color> palette(static_cast<std::size_t>(entries));
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(colorMap_);
    const int w = colorMap_.rect().x1;
    for (int i = 0; i < entries; ++i) {
      // Entries are numbered row by row: in a map 16 wide, entry 35 lies in row 2, column 3.
      const unsigned char* p = acc.ptr() + (i / w) * acc.rowInc() + (i % w) * acc.pixelInc();
      palette[static_cast<std::size_t>(i)] = png_color{p[0], p[1], p[2]};
    }
    acc.end();
    png_set_PLTE(png_, info_, palette.data(), entries);
    // A transparent index takes precedence over a table from the options: a new one is built in
    // which that entry is 0 and the others are 255.
    if (transIndex_ != -1) {
      IrsRas table = IrsCreateRas(IrsRasSpec(Irs::Matte, IgcRect(0, 0, entries, 1)));
      IrsBufWriteAccess<unsigned char> t;
      t.openWhole(table);
      for (int i = 0; i < entries; ++i) t.ptr()[i * t.pixelInc()] = i == transIndex_ ? 0 : 255;
      t.end();
      bag()->put(new IgcBagItem_IrsRas(IgcKey_PNGPaletteTrans::id(), table));
      paletteTrans_ = table;
    }
    if (!paletteTrans_.isEmpty()) {
      // As many entries as the palette has; the table's own beyond that are
      // not written, and entries it lacks are opaque.
      unsigned char trans[256];
      std::memset(trans, 255, sizeof trans);
      const IrsRas m = paletteTrans_.withPixelType(Irs::Matte);
      IrsBufReadAccess<unsigned char> t;
      t.openWhole(m);
      const IgcRect tr = m.accessibleRect();
      // A table of 10 entries for a palette of 16 sets the first 10; the remaining 6 keep the 255
      // from above.
      const int have = std::min(entries, tr.x1 - tr.x0);
      for (int i = 0; i < have; ++i) trans[i] = t.ptr()[i * t.pixelInc()];
      t.end();
      png_set_tRNS(png_, info_, trans, entries, nullptr);
    }
  }
  if (dpi.x != 0 || dpi.y != 0) {
    // Rounds to the nearest whole number: 72 dpi is 2834.65 pixels per metre and becomes 2835.
    auto perMetre = [](double d) { return static_cast<png_uint_32>(std::ceil(d * 39.37007874015748 - 0.5)); };
    png_set_pHYs(png_, info_, perMetre(dpi.x), perMetre(dpi.y), PNG_RESOLUTION_METER);
  }
  png_write_info(png_, info_);
  // libpng checks the bit depth of the header here, so the call follows png_write_info(). 16-bit
  // samples then go out high byte first, as PNG demands.
  png_set_swap(png_);
  finish();
}

// Writes one strip by one of three routes: as palette indices, as gray packed below 8 bits, or as
// whole samples. rowsWritten_ moves on after the strip is finished and decides which strip is
// accepted next.
void IgcFfPng::writeRows(const IrsRasConst& stripIn) {
  if (!png_ || !writing_) IgcThrowLogicError(IgcFfHere, "PNG writer not open");
  const IgcXY size = dim();
  const IgcRect r = stripIn.rect();
  // libpng takes whole rows from the top: a strip of any other shape would
  // have it read past the rows handed over.
  if (r.x0 != 0 || r.x1 != size.x || r.y0 != rowsWritten_ || r.y1 > size.y || r.y1 < r.y0)
    IgcThrowLogicError(IgcFfHere, "PNG strip out of order");
  const int n = r.y1 - r.y0;
  if (n == 0) return;
  const IrsPixelType type = pixelType();
  std::vector<unsigned char> row;

  if (!colorMap_.isEmpty()) {
    // The strip is matched to the same map that was written as the palette, so the indices refer
    // to its entries.
    IrsRas index = IrsCreateRasIndexed(IrsRasSpec(Irs::Index, r), colorMap_);
    index.convert(stripIn, 1);
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(index);
    // Pixels with low alpha are redirected to the transparent entry after matching, because the
    // match would otherwise give them the index of a visible colour.
    if (transIndex_ >= 0 && !paletteIsCreated_)
      IgcFfClearToTransIndex(stripIn, acc.ptr(), acc.pixelInc(), acc.rowInc(), transIndex_);
    row.resize(static_cast<std::size_t>(size.x));
    for (int y = 0; y < n; ++y) {
      const unsigned char* p = acc.ptr() + y * acc.rowInc();
      // The raster's pixels may lie further apart than one byte, while libpng expects them side by
      // side.
      for (int x = 0; x < size.x; ++x) row[static_cast<std::size_t>(x)] = p[x * acc.pixelInc()];
      png_write_row(png_, row.data());
    }
    acc.end();
    rowsWritten_ += n;
    return;
  }

  // From here on samples are in the type announced in the header, whatever type the caller's strip
  // has.
  const IrsRasConst strip = stripIn.withPixelType(type);
  const int c = type.numColorComponents();
  const bool alpha = hasAlpha() && doAlpha();
  const int bits = bitsPerSample(type);
  if (bits < 8) {
    // Packed gray: libpng takes the row rounded up to whole bytes, first
    // sample in the high bits as the raster holds it.
    row.assign(static_cast<std::size_t>((std::int64_t{size.x} * bits + 7) / 8), 0);
    auto pack = [&](auto kind) {
      using K = decltype(kind);
      IrsBufReadAccess<K> acc;
      acc.open(strip, r);
      for (int y = 0; y < n; ++y) {
        // The samples are merged with OR, so bits of the previous row must be cleared first.
        std::fill(row.begin(), row.end(), 0);
        auto p = acc.ptr() + std::ptrdiff_t{y} * acc.rowInc();
        for (int x = 0; x < size.x; ++x) {
          const unsigned v = *(p + std::ptrdiff_t{x} * acc.pixelInc());
          const int bit = x * bits;
          // With 2-bit samples, x = 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
          row[static_cast<std::size_t>(bit >> 3)] |= static_cast<unsigned char>(v << (8 - bits - (bit & 7)));
        }
        png_write_row(png_, row.data());
      }
      acc.end();
    };
    if (bits == 1)
      pack(IrsBit1{});
    else if (bits == 2)
      pack(IrsBit2{});
    else
      pack(IrsBit4{});
    rowsWritten_ += n;
    return;
  }

  auto writeAs = [&](auto sample) {
    using T = decltype(sample);
    const int stride = c + (alpha ? 1 : 0);
    std::vector<T> out(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(stride));
    IrsBufReadAccess<T> acc;
    acc.open(strip, r);
    IrsBufAlphaReadAccess<T> alp;
    // The header may promise alpha while this strip has none; the rows must still contain the
    // sample, so it is filled with the opaque value.
    const bool alphaPlane = alpha && strip.hasAlpha();
    IrsRasConst alphaView;
    if (alphaPlane) {
      alp.open(strip, r);
    }
    // All bits set: 255 for 8-bit and 65535 for 16-bit samples. The cast is needed because ~ works
    // on a promoted int.
    const T opaque = static_cast<T>(~T{0});
    for (int y = 0; y < n; ++y) {
      const T* p = acc.ptr() + std::ptrdiff_t{y} * acc.rowInc();
      T* o = out.data();
      // If the raster's pixels are contiguous and no alpha is added, its row already has the
      // layout libpng wants and is passed without a copy.
      if (!alpha && acc.pixelInc() == c) {
        png_write_row(png_, reinterpret_cast<png_const_bytep>(p));
        continue;
      }
      const T* a = alphaPlane ? alp.ptr() + std::ptrdiff_t{y} * alp.rowInc() : nullptr;
      for (int x = 0; x < size.x; ++x, p += acc.pixelInc()) {
        for (int k = 0; k < c; ++k) *o++ = p[k];
        if (alpha) *o++ = a ? a[std::ptrdiff_t{x} * alp.pixelInc()] : opaque;
      }
      png_write_row(png_, reinterpret_cast<png_const_bytep>(out.data()));
    }
    if (alphaPlane) alp.end();
    acc.end();
  };
  if (type.dataType() == IgcDtBit16Id)
    writeAs(static_cast<unsigned short>(0));
  else if (type.dataType() == IgcDtBit8Id)
    writeAs(static_cast<unsigned char>(0));
  else
    raise("Unsupported sample type", "writing");
  rowsWritten_ += n;
}

// Must be called after the last strip, as it writes the chunks that close the file. The libpng
// handle stays allocated until release().
void IgcFfPng::writeEnd() {
  if (!png_ || !writing_) IgcThrowLogicError(IgcFfHere, "PNG writer not open");
  png_write_end(png_, info_);
}
