/*
 * Drives libjpeg's compressor and rewrites its output on the way to the destination. Calls go in
 * the order setImage, the settings, start, writeRows, finish, with libjpeg work run inside
 * guarded(). start() puts a Tap between libjpeg and the real destination; the Tap parses the
 * marker stream and joins neighbouring quantization table segments, and likewise Huffman table
 * segments, into one segment. Scan data and other segments pass through with their contents
 * unchanged.
 */
#include "IgcFf/Jpeg/IgcJpegCompressor.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>

IgcJpegCompressor::IgcJpegCompressor(IgcJpegDst* dst) : IgcJpegObject("JPEG compressor used after an error") {
  IgcSmartPointer<IgcJpegDst> hold(dst);
  // Zeroed first, so that dest and the other pointers are null, not garbage, until libjpeg or
  // install() sets them.
  std::memset(&cinfo_, 0, sizeof cinfo_);
  create(&cinfo_, [&] { jpeg_create_compress(&cinfo_); });
  dst->install(&cinfo_);
}

IgcJpegCompressor::~IgcJpegCompressor() { destroy(); }

void IgcJpegCompressor::detach() noexcept {
  // The Tap comes out first, so that the loop sees the real destination. The loop then uninstalls
  // until no installed one is left.
  if (cinfo_.dest == &tap_.pub) cinfo_.dest = tap_.out;
  for (IgcJpegDst* d; (d = IgcJpegDst::of(cinfo_.dest)) && d->installed();) IgcJpegDst::uninstall(&cinfo_);
}

void IgcJpegCompressor::setImage(int width, int height, int components, J_COLOR_SPACE inSpace) {
  guarded([&] {
    // Checked before the casts, since -1 would turn into a width of 4294967295. jpeg_set_defaults
    // needs the colour space and component count set above it, and it resets quality and sampling,
    // so those come after setImage.
    if (width <= 0 || height <= 0) ERREXIT(&cinfo_, JERR_EMPTY_IMAGE);
    cinfo_.image_width = static_cast<JDIMENSION>(width);
    cinfo_.image_height = static_cast<JDIMENSION>(height);
    cinfo_.input_components = components;
    cinfo_.in_color_space = inSpace;
    jpeg_set_defaults(&cinfo_);
  });
}

void IgcJpegCompressor::setQuality(int quality, bool forceBaseline) {
  guarded([&] { jpeg_set_quality(&cinfo_, quality, forceBaseline ? TRUE : FALSE); });
}

// The other components are set to 1x1, so (2, 2) means 4:2:0 and (2, 1) means 4:2:2. Before
// setImage there are no components and the call does nothing.
void IgcJpegCompressor::setLumaSampling(int h, int v) noexcept {
  if (cinfo_.num_components < 1) return;
  cinfo_.comp_info[0].h_samp_factor = h;
  cinfo_.comp_info[0].v_samp_factor = v;
  for (int i = 1; i < cinfo_.num_components; ++i) cinfo_.comp_info[i].h_samp_factor = cinfo_.comp_info[i].v_samp_factor = 1;
}

void IgcJpegCompressor::start() { start(true); }

void IgcJpegCompressor::start(bool writeAllTables) {
  guarded([&] {
    jpeg_start_compress(&cinfo_, writeAllTables ? TRUE : FALSE);
    // Installed after jpeg_start_compress, which has by then initialized the real destination and
    // written the SOI and application markers straight to it. That is why the Tap's own
    // init_destination is empty.
    tap_.install(&cinfo_);
  });
}

void IgcJpegCompressor::Tap::install(j_compress_ptr cinfo) noexcept {
  out = cinfo->dest;
  pub.next_output_byte = buf;
  pub.free_in_buffer = sizeof buf;
  pub.init_destination = [](j_compress_ptr) {};
  pub.empty_output_buffer = emptyEntry;
  pub.term_destination = termEntry;
  state = Between;  // after the SOI and the application markers
  pendingCode = 0;
  pendingBytes = 0;
  cinfo->dest = &pub;
}

boolean IgcJpegCompressor::Tap::emptyEntry(j_compress_ptr cinfo) {
  Tap* t = reinterpret_cast<Tap*>(cinfo->dest);
  // libjpeg expects the whole buffer to be taken here, whatever free_in_buffer says. Returning
  // TRUE tells it that output was not suspended.
  t->feed(cinfo, t->buf, sizeof t->buf);
  t->pub.next_output_byte = t->buf;
  t->pub.free_in_buffer = sizeof t->buf;
  return TRUE;
}

// The end of the stream (its EOI has sent every joined segment on): what is
// left goes out and the destination is libjpeg's again.
void IgcJpegCompressor::Tap::termEntry(j_compress_ptr cinfo) {
  Tap* t = reinterpret_cast<Tap*>(cinfo->dest);
  t->feed(cinfo, t->buf, sizeof t->buf - t->pub.free_in_buffer);
  cinfo->dest = t->out;
  (*t->out->term_destination)(cinfo);
}

// A state machine over the JPEG stream. The state, length and remaining count are members, so a
// marker or segment may be split between two buffers.
void IgcJpegCompressor::Tap::feed(j_compress_ptr cinfo, const std::uint8_t* p, std::size_t n) {
  static const std::uint8_t kFF = 0xFF;
  std::size_t i = 0;
  while (i < n) {
    switch (state) {
      case Scan: {
        const void* ff = std::memchr(p + i, 0xFF, n - i);
        const std::size_t end = ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p) : n;
        emit(cinfo, p + i, end - i);
        i = end;
        if (ff) {
          ++i;
          state = ScanFF;
        }
        break;
      }
      case ScanFF: {
        const std::uint8_t b = p[i++];
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {  // a stuffed byte or a restart marker
          const std::uint8_t two[2] = {0xFF, b};
          emit(cinfo, two, 2);
          state = Scan;
        } else if (b == 0xFF) {
          // A repeated 0xFF is passed on, but the state stays, because this second one may still
          // begin a marker.
          emit(cinfo, &kFF, 1);
        } else {
          startMarker(cinfo, b);
        }
        break;
      }
      case Between: {
        const std::uint8_t b = p[i++];
        if (b == 0xFF)
          state = Code;
        else
          emit(cinfo, &b, 1);
        break;
      }
      case Code: {
        const std::uint8_t b = p[i++];
        // Further 0xFF bytes before a marker code are fill and are dropped.
        if (b != 0xFF) startMarker(cinfo, b);
        break;
      }
      case Length1:
        length = static_cast<std::size_t>(p[i++]) << 8;
        state = Length2;
        break;
      case Length2: {
        length |= p[i++];
        // The stored length counts its own two bytes.
        left = length >= 2 ? length - 2 : 0;
        joinBody = (code == 0xDB || code == 0xC4) && left <= sizeof pending;
        if (joinBody) {
          // A waiting segment goes out first if it is of the other kind or if the two do not fit
          // together. Two table segments of length 67 carry 65 bytes apiece and become one of
          // length 132.
          if (pendingCode != code || pendingBytes + left > sizeof pending) flushPending(cinfo);
          pendingCode = code;
        } else {
          // Waiting tables must precede this segment to keep the stream's order.
          flushPending(cinfo);
          const std::uint8_t head[4] = {0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
          emit(cinfo, head, 4);
        }
        state = left ? Body : code == 0xDA ? Scan : Between;
        break;
      }
      case Body: {
        const std::size_t k = std::min(left, n - i);
        if (joinBody) {
          std::memcpy(pending + pendingBytes, p + i, k);
          pendingBytes += k;
        } else {
          emit(cinfo, p + i, k);
        }
        i += k;
        left -= k;
        if (left == 0) state = code == 0xDA ? Scan : Between;
        break;
      }
    }
  }
}

// SOI, EOI, TEM and the restart markers have no length field and go out at once, after waiting
// tables. The EOI is thus what empties pending at the end of the stream.
void IgcJpegCompressor::Tap::startMarker(j_compress_ptr cinfo, unsigned b) {
  if (b == 0xD8 || b == 0xD9 || b == 0x01 || (b >= 0xD0 && b <= 0xD7)) {  // markers without a length
    flushPending(cinfo);
    const std::uint8_t two[2] = {0xFF, static_cast<std::uint8_t>(b)};
    emit(cinfo, two, 2);
    state = Between;
    return;
  }
  code = b;
  state = Length1;
}

void IgcJpegCompressor::Tap::flushPending(j_compress_ptr cinfo) {
  if (pendingCode == 0) return;
  // The length field has two bytes and counts itself, so pending must not be larger than 65533
  // bytes.
  const std::size_t length = pendingBytes + 2;
  const std::uint8_t head[4] = {0xFF, static_cast<std::uint8_t>(pendingCode), static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length)};
  emit(cinfo, head, 4);
  emit(cinfo, pending, pendingBytes);
  pendingCode = 0;
  pendingBytes = 0;
}

// Into the installed destination, which finds itself through the object's
// dest while it runs.
void IgcJpegCompressor::Tap::emit(j_compress_ptr cinfo, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (out->free_in_buffer == 0) {
      cinfo->dest = out;
      const boolean more = (*out->empty_output_buffer)(cinfo);
      cinfo->dest = &pub;
      // The bytes have already been taken out of libjpeg's buffer and could not be delivered
      // again, so a destination that wants to suspend is an error.
      if (!more) ERREXIT(cinfo, JERR_CANT_SUSPEND);
    }
    const std::size_t k = std::min(n, out->free_in_buffer);
    std::memcpy(out->next_output_byte, p, k);
    out->next_output_byte += k;
    out->free_in_buffer -= k;
    p += k;
    n -= k;
  }
}

// Hands over up to 16 row pointers at a time. libjpeg accepts 0 rows once the image height is
// reached, and the loop must stop there or it would run forever.
void IgcJpegCompressor::writeRows(const std::uint8_t* src, std::ptrdiff_t stride, int rows) {
  guarded([&] {
    JSAMPROW ptrs[16];
    int done = 0;
    while (done < rows) {
      const int n = std::min(rows - done, 16);
      for (int i = 0; i < n; ++i) ptrs[i] = const_cast<JSAMPROW>(src + static_cast<std::ptrdiff_t>(done + i) * stride);
      const JDIMENSION got = jpeg_write_scanlines(&cinfo_, ptrs, static_cast<JDIMENSION>(n));
      if (got == 0) break;
      done += static_cast<int>(got);
    }
  });
}

void IgcJpegCompressor::writeMarker(int code, const std::uint8_t* data, std::size_t size) {
  guarded([&] {
    // 65535 less the two bytes of the length field. libjpeg takes markers after start() and before
    // the first row.
    if (size > 65533) ERREXIT(&cinfo_, JERR_BAD_LENGTH);
    jpeg_write_marker(&cinfo_, code, data, static_cast<unsigned>(size));
  });
}

// libjpeg raises an error if fewer rows than the image height were written. Its last step calls
// the Tap's termEntry.
void IgcJpegCompressor::finish() {
  guarded([&] { jpeg_finish_compress(&cinfo_); });
}

// start(true) marks the tables as unsent again, so suppressing them has an effect just with
// start(false).
void IgcJpegCompressor::suppressTables(bool suppress) {
  guarded([&] { jpeg_suppress_tables(&cinfo_, suppress ? TRUE : FALSE); });
}

// The scan script depends on the component count and colour space, so this goes after setImage and
// before start.
void IgcJpegCompressor::setProgressive() {
  guarded([&] { jpeg_simple_progression(&cinfo_); });
}

// Writes a stream that holds tables alone and marks them as sent; start(false) can then leave them
// out. It runs before start(), so the Tap is not involved.
void IgcJpegCompressor::writeTables() {
  guarded([&] { jpeg_write_tables(&cinfo_); });
}
