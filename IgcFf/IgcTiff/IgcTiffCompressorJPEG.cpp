/*
 * Codes strips and tiles as JPEG streams through libjpeg wrappers, with the source and destination
 * managers tied directly to the coder's raw buffer fields. The constructor sets the object up for
 * one direction. Decoding then runs preDecode and decode for a unit; encoding runs preEncode,
 * encode and postEncode. Quantization and Huffman tables may live once in the directory's
 * JPEGTables field, which is reached under its lock because coders can share the directory.
 * Wrapper exceptions are rethrown as TIFF exceptions that carry the file name.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressorJPEG.h"

#include <jerror.h>

#include <algorithm>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"
#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "IgcFf/Jpeg/IgcJpegSrc.h"

namespace {

const JOCTET kEoi[2] = {0xFF, static_cast<JOCTET>(JPEG_EOI)};

// Reads JPEGTables first (when there is a field), then, at the next header,
// the strip's or tile's encoded bytes. Past the end: libjpeg's premature-end
// warning and an EOI marker.
class TiffJpegSrc : public IgcJpegSrc {
 public:
  // Holds the addresses of the coder's rawCp_ and rawCc_, not their values, so one source serves
  // unit after unit: each initSource picks up whatever they hold then.
  TiffJpegSrc(const IgcSmartPointer<IgcBufBase>& tables, unsigned char* const* cursor, const std::int64_t* count) noexcept
      : tables_(tables), cursor_(cursor), count_(count) {}
  IgcJpegSrc* clone(j_decompress_ptr) override { return nullptr; }
  void initSource(j_decompress_ptr) override {
    jpeg_source_mgr* m = mgr();
    // The flag lets the tables be served once; from the second call on, or from the first when
    // there are no tables, the unit's bytes are used.
    if (tables_ && !tablesRead_) {
      tablesRead_ = true;
      m->next_input_byte = static_cast<const JOCTET*>(tables_->data());
      m->bytes_in_buffer = static_cast<std::size_t>(tables_->byteLength());
    } else {
      m->next_input_byte = *cursor_;
      m->bytes_in_buffer = static_cast<std::size_t>(std::max<std::int64_t>(0, *count_));
    }
  }
  bool fillInputBuffer(j_decompress_ptr cinfo) override {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    mgr()->next_input_byte = kEoi;
    mgr()->bytes_in_buffer = 2;
    return true;
  }
  void skipInputData(j_decompress_ptr cinfo, long n) override {
    jpeg_source_mgr* m = mgr();
    if (n <= 0) return;
    // Skipping exactly what is left is allowed and leaves an empty buffer. Skipping 10 bytes with
    // 4 left runs off the data, so the EOI marker takes over.
    if (static_cast<std::size_t>(n) > m->bytes_in_buffer) {
      fillInputBuffer(cinfo);
      return;
    }
    m->next_input_byte += n;
    m->bytes_in_buffer -= static_cast<std::size_t>(n);
  }
  void termSource(j_decompress_ptr) override {}

 private:
  IgcSmartPointer<IgcBufBase> tables_;
  bool tablesRead_ = false;
  unsigned char* const* cursor_;
  const std::int64_t* count_;
};

// Writes into the compressor's raw buffer, which grows as it fills.
class TiffJpegDst : public IgcJpegDst {
 public:
  TiffJpegDst(std::vector<unsigned char>* raw, std::int64_t* count) noexcept : raw_(raw), count_(count) {}
  // Starts again at the front of raw_, overwriting what an earlier stream or the tables left
  // there; storage already grown is kept.
  void initDestination(j_compress_ptr) override {
    if (raw_->size() < 8192) raw_->resize(8192);
    mgr()->next_output_byte = raw_->data();
    mgr()->free_in_buffer = raw_->size();
    *count_ = 0;
  }
  // libjpeg calls this when the buffer is completely full, so the whole size counts as used. At
  // 8192 bytes it grows to 16384 and writing goes on at offset 8192. The pointer is taken anew
  // because resize may move the storage.
  bool emptyOutputBuffer(j_compress_ptr) override {
    const std::size_t used = raw_->size();
    raw_->resize(used * 2);
    mgr()->next_output_byte = raw_->data() + used;
    mgr()->free_in_buffer = raw_->size() - used;
    return true;
  }
  // Only here does the count become valid: a 16384-byte buffer with 6000 free gives 10384.
  void termDestination(j_compress_ptr) override {
    *count_ = static_cast<std::int64_t>(raw_->size() - mgr()->free_in_buffer);
  }

 private:
  std::vector<unsigned char>* raw_;
  std::int64_t* count_;
};

void ycbcrSampling(const IgcTiffDir* dir, int& h, int& v) noexcept {
  if (dir->yCbCrSubSampling.count() >= 2) {
    h = dir->yCbCrSubSampling.get(0);
    v = dir->yCbCrSubSampling.get(1);
  } else {
    h = v = 2;
  }
}

// Division rounded up, so up(101, 2) is 51; a divisor of zero or less returns a unchanged instead
// of dividing.
std::int64_t up(std::int64_t a, std::int64_t b) { return b > 0 ? (a + b - 1) / b : a; }

}  // namespace

IgcTiffCompressorJPEG::IgcTiffCompressorJPEG(IgcTiffDir* dir, bool forEncoding) : IgcTiffCompressor(dir, "JPEG") {
  if (forEncoding)
    setupEncode();
  else
    setupDecode();
}

IgcTiffCompressorJPEG::~IgcTiffCompressorJPEG() = default;

// Decoding.

void IgcTiffCompressorJPEG::setupDecode() {
  {
    // The field may be replaced by a writer: take a reference to its bytes under the lock.
    IgcMutexLock lock(dir_->jpegTablesLock());
    // An empty field counts as no tables, so the first initSource goes straight to the unit's
    // data.
    if (dir_->jpegTables.present() && dir_->jpegTables.buffer() && dir_->jpegTables.buffer()->byteLength() > 0)
      tables_ = dir_->jpegTables.buffer();
  }
  hostOrder_ = true;  // libjpeg's samples are bytes
  try {
    d_ = std::make_unique<IgcJpegDecompressor>(new TiffJpegSrc(tables_, &rawCp_, &rawCc_));
    // Reading the tables here uses up the source's first initSource; the next header read then
    // finds the strip or tile.
    if (tables_ && !d_->readTables()) IgcTiffError("JPEGSetupDecode", "Bogus JPEGTables field");
  } catch (IgcTiffEx_OldErrorWrapper*) {
    // Passed on as it is, so that the handler below does not wrap it a second time.
    throw;
  } catch (IgcException* e) {
    throw new IgcTiffEx_DecompressFailed(file_->fileName(), IgcTiffHere, e);
  }
  photometric_ = dir_->photometric.value();
  if (photometric_ == 6)
    ycbcrSampling(dir_, h_, v_);
  else
    h_ = v_ = 1;
  bytesPerLine_ = unitRowSize();
}

// Gives the pixel size the current unit should have. For strips row_ must already be the unit's
// first row: with 100 rows, 64 per strip and row_ at 64, the height is 36.
void IgcTiffCompressorJPEG::unitSize(std::int64_t& width, std::int64_t& height) const noexcept {
  if (dir_->isTiled()) {
    width = dir_->tileWidth.uvalue();
    height = dir_->tileLength.uvalue();
  } else {
    // The last strip holds only the image's remaining rows.
    width = dir_->imageWidth.uvalue();
    std::int64_t left = std::int64_t(dir_->imageLength.uvalue()) - std::max<std::int32_t>(row_, 0);
    height = std::max<std::int64_t>(0, std::min<std::int64_t>(dir_->rowsPerStripValue(), left));
  }
  if (dir_->planarSeparate()) {
    width = up(width, h_);
    height = up(height, v_);
  }
}

// Needs rawCp_, rawCc_ and row_ set for the unit beforehand. Checks the stream's header against
// the directory before any row is decoded, since decode sizes its rows from the directory.
bool IgcTiffCompressorJPEG::preDecode() {
  const bool separate = dir_->planarSeparate();
  try {
    d_->readHeader();
  } catch (IgcException* e) {
    throw new IgcTiffEx_DecompressFailed(file_->fileName(), IgcTiffHere, e);
  }
  jpeg_decompress_struct* ci = d_->cinfo();
  if (ci->num_components != (separate ? 1 : dir_->samples()))
    IgcTiffError("JPEGPreDecode", "Improper JPEG component count");
  if (ci->data_precision != dir_->bits()) IgcTiffError("JPEGPreDecode", "Improper JPEG data precision");
  bool factors = true;
  for (int i = 0; i < ci->num_components; ++i) {
    // Only the first component of an interleaved unit carries the subsampling: with h_ and v_ at 2
    // the factors must be 2x2, 1x1, 1x1. A separate plane must be 1x1.
    const int wantH = !separate && i == 0 ? h_ : 1, wantV = !separate && i == 0 ? v_ : 1;
    if (ci->comp_info[i].h_samp_factor != wantH || ci->comp_info[i].v_samp_factor != wantV) factors = false;
  }
  if (!factors) IgcTiffError("JPEGPreDecode", "Improper JPEG sampling factors");
  std::int64_t width, height;
  unitSize(width, height);
  if (!dir_->isTiled()) bytesPerLine_ = dir_->scanlineSize();
  // The width must match exactly, but the stream may be taller: a last strip with 36 rows left may
  // have been coded with all 64.
  if (ci->image_width != width || ci->image_height < height) IgcTiffError("JPEGPreDecode", "Improper JPEG strip/tile size");
  // The stream's own height, not the expected one, because decode uses it to tell when the stream
  // is exhausted.
  height_ = ci->image_height;
  if (!separate && photometric_ == 6) {
    // Set explicitly so that libjpeg does not guess the colour space from markers or component
    // ids. YCbCr data comes out as RGB rows; everything else passes through unconverted.
    d_->setJpegColorSpace(IgcJpegColorSpace::YCbCr);
    d_->setOutputColorSpace(IgcJpegColorSpace::RGB);
  } else {
    d_->setJpegColorSpace(IgcJpegColorSpace::Unknown);
    d_->setOutputColorSpace(IgcJpegColorSpace::Unknown);
  }
  // libjpeg's default upsampling, as any libjpeg reader of the stream gets.
  d_->setFancyUpsampling(true);
  try {
    d_->start();
  } catch (IgcException* e) {
    throw new IgcTiffEx_DecompressFailed(file_->fileName(), IgcTiffHere, e);
  }
  return true;
}

// Reads whole rows only, at most 64 a request: 150 rows are asked for as 64, 64 and 22 if each
// request is met in full. A request may return fewer rows, so the loop advances by what it got,
// and no rows at all is failure.
bool IgcTiffCompressorJPEG::decode(unsigned char* buffer, std::int64_t size) {
  if (bytesPerLine_ <= 0) return false;
  std::int64_t lines = size / bytesPerLine_;
  if (size % bytesPerLine_ != 0) IgcTiffWarn(file_->fileName(), "fractional scanline not read");
  try {
    std::int64_t done = 0;
    while (done < lines) {
      const int n = static_cast<int>(std::min<std::int64_t>(lines - done, 64));
      const int got = d_->readRows(buffer + done * bytesPerLine_, static_cast<std::ptrdiff_t>(bytesPerLine_), n,
                                   static_cast<std::size_t>((lines - done) * bytesPerLine_));
      if (got <= 0) return false;
      done += got;
      row_ += got;
    }
    // libjpeg raises an error when a decompression is finished before its last row, so a caller
    // that took only part of the unit must not reach finish.
    if (d_->nextRow() >= height_) d_->finish();
  } catch (IgcException* e) {
    throw new IgcTiffEx_DecompressFailed(file_->fileName(), IgcTiffHere, e);
  }
  return true;
}

// Encoding.

void IgcTiffCompressorJPEG::setupEncode() {
  photometric_ = dir_->photometric.value();
  if (photometric_ == 3 || photometric_ == 4)
    IgcTiffError("JPEGSetupEncode", "PhotometricInterpretation %d not allowed for JPEG", photometric_);
  if (photometric_ == 6)
    ycbcrSampling(dir_, h_, v_);
  else
    h_ = v_ = 1;
  // libjpeg accepts factors from 1 to 4. This check must come before the ones below, which divide
  // by 8 * v_ and 8 * h_ and would otherwise meet zero.
  if (h_ < 1 || h_ > 4 || v_ < 1 || v_ > 4) IgcTiffError("JPEGSetupEncode", "Improper JPEG sampling factors");
  if (dir_->bits() != 8) IgcTiffError("JPEGSetupEncode", "BitsPerSample %d not allowed for JPEG", dir_->bits());
  if (dir_->isTiled()) {
    // A coded block row spans 8 * v_ lines, 16 when v_ is 2, and a tile has to hold a whole number
    // of them.
    if (dir_->tileLength.uvalue() % static_cast<std::uint32_t>(8 * v_) != 0)
      IgcTiffError("JPEGSetupEncode", "JPEG tile height must be multiple of %d", 8 * v_);
    if (dir_->tileWidth.uvalue() % static_cast<std::uint32_t>(8 * h_) != 0)
      IgcTiffError("JPEGSetupEncode", "JPEG tile width must be multiple of %d", 8 * h_);
  } else if (dir_->rowsPerStripValue() < dir_->imageLength.uvalue() &&
             dir_->rowsPerStripValue() % static_cast<std::uint32_t>(8 * v_) != 0) {
    // Applies only when the image has more than one strip. With v_ at 2, 24 rows per strip is
    // refused for a 100-row image (24 % 16 is 8) but accepted for a 24-row one.
    IgcTiffError("JPEGSetupEncode", "RowsPerStrip must be multiple of %d for JPEG", 8 * v_);
  }
  if (dir_->planarSeparate()) IgcTiffError("JPEGSetupEncode", "Separate planes not supported for JPEG");
  quality_ = file_->jpegQuality();
  // Mode 3 keeps the tables in JPEGTables and out of the streams; mode 0 makes each stream
  // complete in itself.
  tablesMode_ = file_->jpegTilesIncludeTables() ? 0 : 3;
  bytesPerLine_ = unitRowSize();
}

bool IgcTiffCompressorJPEG::preEncode() {
  // row_ has to be set before unitSize, which derives the last strip's height from it. Strip 1 at
  // 64 rows per strip starts at row 64. The lower limit of 1 avoids a modulo by zero, and the
  // product is clamped to fit 32 bits.
  row_ = 0;
  if (!dir_->isTiled() && strip_ >= 0)
    row_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t(strip_ % std::max(1, dir_->stripsPerImage())) * dir_->rowsPerStripValue(),
                               0x7FFFFFFF));
  std::int64_t width, height;
  unitSize(width, height);
  // JPEG stores width and height in 16 bits each.
  if (width > 65535 || height > 65535) IgcTiffError("JPEGPreEncode", "Strip/tile too large for JPEG");
  if (!dir_->isTiled()) bytesPerLine_ = dir_->scanlineSize();
  height_ = height;
  try {
    c_ = std::make_unique<IgcJpegCompressor>(new TiffJpegDst(&raw_, &rawCc_));
    const int components = dir_->samples();
    // With photometric 6 the caller supplies RGB rows and libjpeg converts them, mirroring
    // preDecode, which hands RGB back.
    c_->setImage(static_cast<int>(width), static_cast<int>(height), components, photometric_ == 6 ? JCS_RGB : JCS_UNKNOWN);
    jpeg_compress_struct* ci = c_->cinfo();
    if (photometric_ == 6) c_->setLumaSampling(h_, v_);
    ci->write_JFIF_header = FALSE;
    ci->write_Adobe_marker = FALSE;
    c_->setQuality(quality_, false);
    if (tablesMode_ == 3) {
      shareTables();
    } else {
      // Optimized Huffman tables are computed from one unit's data, so they are possible only when
      // the stream carries its own tables.
      ci->optimize_coding = TRUE;
    }
    // The argument is false when sharing: libjpeg's write-all-tables option would clear the marks
    // set by shareTables and put the tables back into the stream.
    c_->start(tablesMode_ != 3);
  } catch (IgcTiffEx_OldErrorWrapper*) {
    throw;
  } catch (IgcException* e) {
    throw new IgcTiffEx_WriteFailed(file_->fileName(), IgcTiffHere, e);
  }
  return true;
}

void IgcTiffCompressorJPEG::shareTables() {
  jpeg_compress_struct* ci = c_->cinfo();
  const bool ycbcr = photometric_ == 6;
  // Held over both the test and the store, so that two coders on one directory cannot both find
  // the field absent and write it.
  IgcMutexLock lock(dir_->jpegTablesLock());
  if (!dir_->jpegTables.present()) {
    // Table 0 of each kind, and the chroma tables 1 for YCbCr.
    if (!ycbcr) {
      // A table marked as sent is left out by libjpeg. Without chroma, set 1 is not used, so only
      // set 0 goes into the field.
      if (ci->quant_tbl_ptrs[1]) ci->quant_tbl_ptrs[1]->sent_table = TRUE;
      if (ci->dc_huff_tbl_ptrs[1]) ci->dc_huff_tbl_ptrs[1]->sent_table = TRUE;
      if (ci->ac_huff_tbl_ptrs[1]) ci->ac_huff_tbl_ptrs[1]->sent_table = TRUE;
    }
    // This goes through the same destination as image data, so the tables land at the front of
    // raw_ with their length in rawCc_. They must be stored in the field before start reuses the
    // buffer.
    c_->writeTables();
    if (rawCc_ <= 0 || rawCc_ > 0x7FFFFFFF) IgcTiffError("TIFFjpeg_tables_dest", "No space for JPEGTables");
    dir_->jpegTables.setBytes(static_cast<int>(rawCc_), raw_.data());
    madeTables_ = true;
    rawCc_ = 0;
  }
  // Every stream of the directory leaves its tables to JPEGTables.
  jpeg_suppress_tables(ci, TRUE);
}

bool IgcTiffCompressorJPEG::encode(const unsigned char* data, std::int64_t size) {
  if (bytesPerLine_ <= 0) return false;
  std::int64_t lines = size / bytesPerLine_;
  if (size % bytesPerLine_ != 0) IgcTiffWarn(file_->fileName(), "fractional scanline discarded");
  // Never writes past the unit's height: with 36 rows in all, 30 written and 10 offered, only 6
  // are taken and the rest are ignored.
  lines = std::min(lines, height_ - c_->cinfo()->next_scanline);
  try {
    c_->writeRows(data, static_cast<std::ptrdiff_t>(bytesPerLine_), static_cast<int>(std::max<std::int64_t>(0, lines)));
  } catch (IgcException* e) {
    throw new IgcTiffEx_WriteFailed(file_->fileName(), IgcTiffHere, e);
  }
  row_ += static_cast<std::int32_t>(std::max<std::int64_t>(0, lines));
  return true;
}

bool IgcTiffCompressorJPEG::postEncode() {
  try {
    // Finishing flushes the last bytes and sets rawCc_ through termDestination, and may still grow
    // raw_. For both reasons rawCp_ is computed only afterwards; it then points just past the
    // stream's end.
    c_->finish();
  } catch (IgcException* e) {
    throw new IgcTiffEx_WriteFailed(file_->fileName(), IgcTiffHere, e);
  }
  rawCp_ = raw_.data() + rawCc_;
  return true;
}
