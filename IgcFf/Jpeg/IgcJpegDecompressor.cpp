/*
 * Drives libjpeg's decompressor and adds colour spaces that libjpeg does not know. The order is
 * readHeader, then the settings, start, and readRows or skipRows up to finish. For its own spaces
 * libjpeg writes straight into the caller's rows; for the engine's spaces it delivers raw samples
 * into row_, which IgcJpegColor then converts. ICC profile chunks are gathered while markers are
 * read. A decoder can be rebuilt at a given row from a restart point, by decoding again from the
 * start of the stream.
 */
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using S = IgcJpegColorSpace;

const char* const kBufferRefusal = "Illegal operation attempted on encoded buffer";

// Returns false when the source has nothing more to give, whether it refuses to refill or refills
// with no bytes.
bool readByte(j_decompress_ptr cinfo, int& b) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && (!(*src->fill_input_buffer)(cinfo) || src->bytes_in_buffer == 0)) return false;
  b = *src->next_input_byte++;
  --src->bytes_in_buffer;
  return true;
}

}  // namespace

IgcJpegDecompressor::IgcJpegDecompressor(IgcJpegSrc* src) : IgcJpegObject("JPEG decompressor used after an error") {
  IgcSmartPointer<IgcJpegSrc> hold(src);
  std::memset(&cinfo_, 0, sizeof cinfo_);
  create(&cinfo_, [&] { jpeg_create_decompress(&cinfo_); });
  // The memory manager exists only once jpeg_create_decompress has run, so the limit is set after
  // it.
  cinfo_.mem->max_memory_to_use = kMaxMemory;
  // app2Processor is a plain callback and finds its object through this pointer.
  cinfo_.client_data = this;
  src->install(&cinfo_);
  jpeg_set_marker_processor(&cinfo_, JPEG_APP0 + 2, app2Processor);
}

IgcJpegDecompressor::~IgcJpegDecompressor() { destroy(); }

void IgcJpegDecompressor::detach() noexcept {
  warnings_ = cinfo_.err->num_warnings;
  IgcJpegSrc::uninstall(&cinfo_);
}

// Every APP2 marker: ICC profile chunks are kept in file order, anything
// else is traced and skipped whole.
boolean IgcJpegDecompressor::app2Processor(j_decompress_ptr cinfo) {
  auto* self = static_cast<IgcJpegDecompressor*>(cinfo->client_data);
  int hi, lo;
  if (!readByte(cinfo, hi) || !readByte(cinfo, lo)) return TRUE;
  // The stored length counts its own two bytes. At least 14 must remain for the 12-byte ICC tag,
  // the chunk number and the chunk count. A source that runs dry still returns TRUE, as FALSE
  // would tell libjpeg to suspend.
  long length = ((hi << 8) | lo) - 2;
  if (length < 14) {
    TRACEMS1(cinfo, 1, IgcJpegMsgUnknownApp2, static_cast<unsigned>(length < 0 ? 0 : length));
    if (length > 0) (*cinfo->src->skip_input_data)(cinfo, length);
    return TRUE;
  }
  std::uint8_t head[14];
  for (std::uint8_t& b : head) {
    int v;
    if (!readByte(cinfo, v)) return TRUE;
    b = static_cast<std::uint8_t>(v);
  }
  static const std::uint8_t kIcc[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  if (std::memcmp(head, kIcc, 12) != 0) {
    TRACEMS1(cinfo, 1, IgcJpegMsgUnknownApp2, static_cast<unsigned>(length));
    (*cinfo->src->skip_input_data)(cinfo, length - 14);
    return TRUE;
  }
  TRACEMS2(cinfo, 1, IgcJpegMsgIccApp2, head[12], head[13]);
  self->iccSeen_ = true;
  // The failure is carried out of the handler in a flag and raised afterwards. The raising call
  // must not return, because the code after it uses the chunk that was not added.
  bool allocated = true;
  try {
    // The whole segment is kept, including the 14 leading bytes, so profile data begins at offset
    // 14 of a chunk.
    self->icc_.emplace_back(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  // No C++ exception may cross libjpeg's frames.
  if (!allocated) IgcJpegRaisePending(reinterpret_cast<j_common_ptr>(cinfo), new IgcEx_Alloc(IgcStaticNowhere()));
  std::uint8_t* out = self->icc_.back().data();
  std::memcpy(out, head, 14);
  for (long i = 14; i < length; ++i) {
    int v;
    if (!readByte(cinfo, v)) return TRUE;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return TRUE;
}

void IgcJpegDecompressor::readHeader() {
  guarded([&] { (void)jpeg_read_header(&cinfo_, TRUE); });
  // These overwrite earlier choices with what libjpeg found, so colour spaces must be set after
  // readHeader.
  jpegSpace_ = static_cast<S>(cinfo_.jpeg_color_space);
  outSpace_ = static_cast<S>(cinfo_.out_color_space);
}

// The limit 0xFFFF keeps markers whole. Must be called before the header is read. For APP2 libjpeg
// would replace app2Processor with its own saver, and ICC chunks would no longer be gathered.
void IgcJpegDecompressor::saveMarkers(int code) {
  guarded([&] { jpeg_save_markers(&cinfo_, code, 0xFFFF); });
}

// Passing FALSE lets a stream of tables alone through, and just that gives true. When an image
// header is found instead, jpegSpace_ and outSpace_ are not updated.
bool IgcJpegDecompressor::readTables() {
  return guarded([&] { return jpeg_read_header(&cinfo_, FALSE) == JPEG_HEADER_TABLES_ONLY; });
}

// Uses jpegSpace_ and not libjpeg's own field, so a colour space set by the caller counts.
bool IgcJpegDecompressor::adobeInverted() const noexcept {
  return cinfo_.saw_Adobe_marker && (jpegSpace_ == S::CMYK || jpegSpace_ == S::YCCK);
}

void IgcJpegDecompressor::start() {
  guarded([&] {
    // A need of 0 means the space has no fixed component count and is not compared.
    const int need = IgcJpegColor::requiredComponents(jpegSpace_);
    if (cinfo_.num_components < 1 || (need != 0 && cinfo_.num_components != need))
      ERREXIT(&cinfo_, JERR_BAD_J_COLORSPACE);
    // Only the engine's pairs: libjpeg's own additions (gray to RGB, RGB to
    // gray, ...) are refused as well.
    outComponents_ = IgcJpegColor::outputComponents(jpegSpace_, outSpace_, cinfo_.num_components);
    if (outComponents_ == 0) ERREXIT(&cinfo_, JERR_CONVERSION_NOTIMPL);
    if (IgcJpegColor::isEngineSpace(jpegSpace_)) {
      // Unknown to unknown makes libjpeg pass the samples through unconverted; readRows does the
      // conversion.
      cinfo_.jpeg_color_space = JCS_UNKNOWN;
      cinfo_.out_color_space = JCS_UNKNOWN;
    } else {
      cinfo_.jpeg_color_space = static_cast<J_COLOR_SPACE>(jpegSpace_);
      cinfo_.out_color_space = static_cast<J_COLOR_SPACE>(outSpace_);
    }
    cinfo_.do_fancy_upsampling = fancy_ ? TRUE : FALSE;
    // A denominator of 2 halves the output in both directions, so the output size is known after
    // jpeg_start_decompress.
    cinfo_.scale_num = 1;
    cinfo_.scale_denom = static_cast<unsigned>(scaleDenom_);
    if (fastDct_) cinfo_.dct_method = JDCT_IFAST;
    (void)jpeg_start_decompress(&cinfo_);
  });
  // The merged path's PhotoYCC rounding, where libjpeg would merge.
  const jpeg_component_info* c = cinfo_.comp_info;
  // Copies the conditions under which libjpeg joins upsampling and colour conversion: luma sampled
  // 2x1 or 2x2 with chroma at 1x1. It has to follow jpeg_start_decompress, which works out the
  // DCT_scaled_size values.
  merged_ = jpegSpace_ == S::PhotoYCC && outSpace_ == S::RGB && !fancy_ && cinfo_.num_components == 3 &&
            c[0].h_samp_factor == 2 && (c[0].v_samp_factor == 1 || c[0].v_samp_factor == 2) &&
            c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 &&
            c[2].v_samp_factor == 1 && c[0].DCT_scaled_size == c[1].DCT_scaled_size &&
            c[0].DCT_scaled_size == c[2].DCT_scaled_size;
  // Room for one row as libjpeg delivers it, before conversion: four samples a pixel for a colour
  // space with opacity, even if the caller gets three.
  if (IgcJpegColor::isEngineSpace(jpegSpace_))
    row_.resize(static_cast<std::size_t>(cinfo_.output_width) * static_cast<std::size_t>(cinfo_.output_components));
  started_ = true;
}

// Lets a caller confirm the output size and component count before reading; a mismatch, or a
// decoder not yet started, throws.
void IgcJpegDecompressor::expect(int width, int height, int components) const {
  checkAlive();
  if (!started_ || outputWidth() != width || outputHeight() != height || outComponents_ != components)
    IgcThrowLogicError(IgcNewWhere("IgcJpegDecompressor", __LINE__), kBufferRefusal);
}

int IgcJpegDecompressor::readRows(std::uint8_t* dst, std::ptrdiff_t stride, int rows, std::size_t dstBytes) {
  checkAlive();
  if (!started_) IgcThrowLogicError(IgcNewWhere("IgcJpegDecompressor", __LINE__), kBufferRefusal);
  // Asking for more than is left is allowed. At the end of the image the result is 0, before dst
  // is looked at.
  rows = std::min(rows, outputHeight() - nextRow());
  if (rows <= 0) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(cinfo_.output_width) * static_cast<std::size_t>(outComponents_);
  // Every row must fit, whichever way the rows run.
  const std::size_t span = static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(stride < 0 ? -stride : stride);
  // The last row needs just rowBytes, not a full stride. Ten rows of 300 bytes at stride 304 span
  // 2736 and need 3036 bytes. dstBytes is compared with rowBytes first, so the subtraction cannot
  // wrap around. A negative stride is refused.
  if (!dst || stride < 0 || static_cast<std::size_t>(stride) < rowBytes || dstBytes < rowBytes || span > dstBytes - rowBytes)
    IgcThrowLogicError(IgcNewWhere("IgcJpegDecompressor", __LINE__), kBufferRefusal);
  if (!IgcJpegColor::isEngineSpace(jpegSpace_)) {
    return guarded([&] {
      int done = 0;
      JSAMPROW ptrs[16];
      while (done < rows) {
        const int n = std::min(rows - done, 16);
        for (int i = 0; i < n; ++i) ptrs[i] = dst + static_cast<std::ptrdiff_t>(done + i) * stride;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo_, ptrs, static_cast<JDIMENSION>(n));
        // No progress ends the loop, and the caller gets the number of rows really read.
        if (got == 0) break;
        done += static_cast<int>(got);
      }
      return done;
    });
  }
  int done = 0;
  const int w = outputWidth();
  while (done < rows) {
    JSAMPROW p = row_.data();
    // One row at a time, since row_ holds one. Just the libjpeg call is guarded; the conversion
    // runs outside.
    const JDIMENSION got = guarded([&] { return jpeg_read_scanlines(&cinfo_, &p, 1); });
    if (got == 0) break;
    std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(done) * stride;
    // start() has refused other pairs, so where the output is not the converted space it equals
    // the stream's space, and row_ holds exactly rowBytes to copy.
    switch (jpegSpace_) {
      case S::PhotoYCC:
        if (outSpace_ == S::RGB)
          (merged_ ? IgcJpegColor::photoYccMergedToRgb : IgcJpegColor::photoYccToRgb)(row_.data(), out, w);
        else
          std::memcpy(out, row_.data(), rowBytes);
        break;
      case S::MonoOpacity:
        if (outSpace_ == S::Gray) IgcJpegColor::monoOpacityToGray(row_.data(), out, w);
        else std::memcpy(out, row_.data(), rowBytes);
        break;
      case S::PhotoYCCOpacity:
        if (outSpace_ == S::RGB) IgcJpegColor::photoYccOpacityToRgb(row_.data(), out, w);
        else std::memcpy(out, row_.data(), rowBytes);
        break;
      default:  // YCbCr with opacity
        if (outSpace_ == S::RGB) IgcJpegColor::ycbcrOpacityToRgb(row_.data(), out, w);
        else std::memcpy(out, row_.data(), rowBytes);
        break;
    }
    ++done;
  }
  return done;
}

// May skip fewer rows than asked, so callers must use the result, as resume() does.
int IgcJpegDecompressor::skipRows(int rows) {
  checkAlive();
  rows = std::min(rows, outputHeight() - nextRow());
  if (rows <= 0) return 0;
  return guarded([&] { return static_cast<int>(jpeg_skip_scanlines(&cinfo_, static_cast<JDIMENSION>(rows))); });
}

void IgcJpegDecompressor::finish() {
  guarded([&] {
    // libjpeg refuses to finish before the last row: skip what is left.
    if (cinfo_.output_scanline < cinfo_.output_height)
      (void)jpeg_skip_scanlines(&cinfo_, cinfo_.output_height - cinfo_.output_scanline);
    (void)jpeg_finish_decompress(&cinfo_);
  });
}

// Records the next row and the settings that resume() has to set again to get the same pixels.
IgcJpegRestartPoint IgcJpegDecompressor::restartPoint() const noexcept {
  return IgcJpegRestartPoint{nextRow(), jpegSpace_, outSpace_, fancy_, scaleDenom_, fastDct_};
}

// src must deliver the stream from its beginning, because the header is read again and the earlier
// rows are skipped. With point.row at 500 the next readRows gives row 500, counted from 0.
std::unique_ptr<IgcJpegDecompressor> IgcJpegDecompressor::resume(IgcJpegSrc* src, const IgcJpegRestartPoint& point,
                                                                LibraryErrorThrower thrower) {
  auto d = std::make_unique<IgcJpegDecompressor>(src);
  // Set before readHeader, so that the thrower is in place for errors in the header.
  d->setLibraryErrorThrower(thrower);
  d->readHeader();
  // Must follow readHeader, which sets both spaces from the stream, and precede start, which uses
  // them.
  d->setJpegColorSpace(point.jpegSpace);
  d->setOutputColorSpace(point.outSpace);
  d->setFancyUpsampling(point.fancyUpsampling);
  d->setScaleDenom(point.scaleDenom);
  d->setFastDct(point.fastDct);
  d->start();
  int left = point.row;
  while (left > 0) {
    const int n = d->skipRows(left);
    // Stops when there is no progress, for instance when the point lies beyond the end of the
    // image.
    if (n <= 0) break;
    left -= n;
  }
  return d;
}

// An estimate from the image's dimensions, not a measurement; 0 once the libjpeg object is no
// longer alive.
std::size_t IgcJpegDecompressor::totalSpace() const noexcept {
  if (!alive()) return 0;
  // Fixed structures and tables, then per component one iMCU row of samples
  // (two with context rows), then the output rows of one row group.
  std::size_t total = 16384;
  const int maxV = std::max(1, cinfo_.max_v_samp_factor);
  for (int i = 0; i < cinfo_.num_components; ++i) {
    const jpeg_component_info& c = cinfo_.comp_info[i];
    // A component 80 blocks wide with vertical factor 2 counts 80 * 8 * 2 * 8 = 10240 bytes, or
    // 30720 with fancy upsampling.
    total += static_cast<std::size_t>(c.width_in_blocks) * DCTSIZE * static_cast<std::size_t>(c.v_samp_factor) * DCTSIZE *
             (fancy_ ? 3 : 1);
  }
  total += static_cast<std::size_t>(std::max<JDIMENSION>(cinfo_.output_width, cinfo_.image_width)) *
           static_cast<std::size_t>(std::max(1, cinfo_.num_components)) * static_cast<std::size_t>(maxV);
  if (cinfo_.progressive_mode) {
    // The whole coefficient image stays in memory.
    for (int i = 0; i < cinfo_.num_components; ++i) {
      const jpeg_component_info& c = cinfo_.comp_info[i];
      // A block holds 64 two-byte coefficients, so 80 by 60 blocks add 614400 bytes.
      total += static_cast<std::size_t>(c.width_in_blocks) * c.height_in_blocks * sizeof(JBLOCK);
    }
  }
  return total + row_.size();
}
