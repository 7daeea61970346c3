#include "IgcFf/Jpeg/IgcJpegCompressor.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// libjpeg's natural order of zigzag index k.
constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
}  // namespace

IgcJpegCompressor::IgcJpegCompressor(IgcJpegDst* dst) : IgcJpegObject("JPEG compressor used after an error") {
  IgcSmartPointer<IgcJpegDst> hold(dst);
  std::memset(&cinfo_, 0, sizeof cinfo_);
  create(&cinfo_, [&] { jpeg_create_compress(&cinfo_); });
  dst->install(&cinfo_);
}

IgcJpegCompressor::~IgcJpegCompressor() { destroy(); }

void IgcJpegCompressor::detach() noexcept {
  for (IgcJpegDst* d; (d = IgcJpegDst::of(cinfo_.dest)) && d->installed();) IgcJpegDst::uninstall(&cinfo_);
}

void IgcJpegCompressor::setImage(int width, int height, int components, J_COLOR_SPACE inSpace) {
  guarded([&] {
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
    if (!cinfo_.optimize_coding && !cinfo_.progressive_mode && !cinfo_.arith_code && !cinfo_.scan_info)
      writeCombinedTables();
  });
}

// Runs inside the guard of start(): one DQT segment with every table the
// components use, one DHT segment with their DC and AC tables, each table
// then marked sent so that libjpeg writes it no more.
void IgcJpegCompressor::writeCombinedTables() {
  JQUANT_TBL* qt[NUM_QUANT_TBLS] = {};
  int nq = 0;
  JHUFF_TBL* ht[2 * NUM_HUFF_TBLS] = {};
  int hclass[2 * NUM_HUFF_TBLS] = {};
  int nh = 0;
  for (int ci = 0; ci < cinfo_.num_components; ++ci) {
    const jpeg_component_info& c = cinfo_.comp_info[ci];
    if (c.quant_tbl_no < 0 || c.quant_tbl_no >= NUM_QUANT_TBLS || !cinfo_.quant_tbl_ptrs[c.quant_tbl_no])
      ERREXIT1(&cinfo_, JERR_NO_QUANT_TABLE, c.quant_tbl_no);
    JQUANT_TBL* q = cinfo_.quant_tbl_ptrs[c.quant_tbl_no];
    if (!q->sent_table && std::find(qt, qt + nq, q) == qt + nq) qt[nq++] = q;
    for (int ac = 0; ac < 2; ++ac) {
      const int no = ac ? c.ac_tbl_no : c.dc_tbl_no;
      JHUFF_TBL* h = no < 0 || no >= NUM_HUFF_TBLS ? nullptr : (ac ? cinfo_.ac_huff_tbl_ptrs : cinfo_.dc_huff_tbl_ptrs)[no];
      if (!h) ERREXIT1(&cinfo_, JERR_NO_HUFF_TABLE, no + (ac ? 16 : 0));
      if (!h->sent_table && std::find(ht, ht + nh, h) == ht + nh) {
        hclass[nh] = no + (ac ? 16 : 0);
        ht[nh++] = h;
      }
    }
  }
  std::uint8_t buf[4 * 129 + 4 * (17 + 256)];
  if (nq > 0) {
    std::size_t n = 0;
    for (int i = 0; i < nq; ++i) {
      int no = 0;
      while (cinfo_.quant_tbl_ptrs[no] != qt[i]) ++no;
      const bool wide = std::any_of(qt[i]->quantval, qt[i]->quantval + 64, [](UINT16 v) { return v > 255; });
      buf[n++] = static_cast<std::uint8_t>(no + (wide ? 16 : 0));
      for (int k = 0; k < 64; ++k) {
        const unsigned v = qt[i]->quantval[kNatural[k]];
        if (wide) buf[n++] = static_cast<std::uint8_t>(v >> 8);
        buf[n++] = static_cast<std::uint8_t>(v);
      }
    }
    jpeg_write_marker(&cinfo_, 0xDB, buf, static_cast<unsigned>(n));
    for (int i = 0; i < nq; ++i) qt[i]->sent_table = TRUE;
  }
  if (nh > 0) {
    std::size_t n = 0;
    for (int i = 0; i < nh; ++i) {
      buf[n++] = static_cast<std::uint8_t>(hclass[i]);
      int count = 0;
      for (int k = 1; k <= 16; ++k) {
        buf[n++] = ht[i]->bits[k];
        count += ht[i]->bits[k];
      }
      count = std::min(count, 256);
      std::memcpy(buf + n, ht[i]->huffval, static_cast<std::size_t>(count));
      n += static_cast<std::size_t>(count);
    }
    jpeg_write_marker(&cinfo_, 0xC4, buf, static_cast<unsigned>(n));
    for (int i = 0; i < nh; ++i) ht[i]->sent_table = TRUE;
  }
}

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

void IgcJpegCompressor::finish() {
  guarded([&] { jpeg_finish_compress(&cinfo_); });
}

void IgcJpegCompressor::suppressTables(bool suppress) {
  guarded([&] { jpeg_suppress_tables(&cinfo_, suppress ? TRUE : FALSE); });
}

void IgcJpegCompressor::setProgressive() {
  guarded([&] { jpeg_simple_progression(&cinfo_); });
}

void IgcJpegCompressor::writeTables() {
  guarded([&] { jpeg_write_tables(&cinfo_); });
}
