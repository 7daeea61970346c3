/*
 * Decodes the first image of a GIF stream into rasters, a strip of rows per call. The constructor
 * parses everything up to the compressed data, settles the palette and transparency, and leaves an
 * LZW decoder ready at the first sub-block; readRows then pulls colour indices through decodeRow,
 * nextIndex and nextCode and maps them to colours. filePos_ is the one read cursor: reads pass it
 * explicitly, so each step must advance it by exactly what it consumed. Interlaced images break
 * the streaming pattern, since their rows arrive out of order: they are decoded whole at
 * construction and later served from memory.
 */
#include "IgcFf/IgcFfGifDecompressor.h"

#include <algorithm>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

// One entry for each value a 12-bit code can take, the widest code GIF allows, so a code read from
// the stream can index the tables directly.
constexpr int kTableSize = 4096;

unsigned le16(const unsigned char* p) { return unsigned{p[0]} | (unsigned{p[1]} << 8); }

IgcString pathOf(IgcFileRaw* f) { return f ? f->path().text() : IgcString(); }

}  // namespace

IgcFfGifDecompressor::IgcFfGifDecompressor(IgcFileRaw* file, const IgcBag* options) {
  const bool doAlpha = IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true);
  setDoAlpha(doAlpha);
  setFileDepth(8);
  setFile(file);
  IgcFfFileBuffered__::create(in_, rawFile(), 0, IgcFfFileBuffered__::kWindowSize);

  // Three bytes of signature, three of version and the seven-byte screen descriptor, whose flags
  // are h[10]. A file too short for these is reported as not being a GIF.
  unsigned char h[13];
  try {
    in_->read(h, 13, 0);
  } catch (IgcException* e) {
    throw new IgcFfEx_GifNotGif(pathOf(rawFile()).c_str(), IgcFfHere, e);
  }
  if (std::memcmp(h, "GIF", 3) != 0) throw new IgcFfEx_GifNotGif(pathOf(rawFile()).c_str(), IgcFfHere);
  if (std::memcmp(h + 3, "87a", 3) != 0 && std::memcmp(h + 3, "89a", 3) != 0)
    throw new IgcFfEx_GifUnsupported("Unknown GIF version", IgcFfHere);
  filePos_ = 13;
  IrsRas table;
  // The low three flag bits give the table size as a power of two: 0 means 2 entries and 7 means
  // 256.
  if (h[10] & 0x80) table = readColorTable(2 << (h[10] & 7));
  setPixelType(IrsDefaultPixelType());

  // Walks the blocks before the first image. A byte that is none of the three introducers is
  // stepped over.
  for (;;) {
    const unsigned char b = readByte();
    if (b == ';') corrupt();  // no image in the file
    if (b == '!') skipLabelled();
    if (b == ',') break;
  }
  unsigned char d[9];
  try {
    in_->read(d, 9, filePos_);
  } catch (IgcException* e) {
    throw new IgcFfEx_GifNotGif(pathOf(rawFile()).c_str(), IgcFfHere, e);
  }
  filePos_ += 9;
  // The size is the image's own, not that of the logical screen; the image's offset on that
  // screen, in d[0] to d[3], is not used.
  width_ = static_cast<std::int32_t>(le16(d + 4));
  height_ = static_cast<std::int32_t>(le16(d + 6));
  interlaced_ = (d[8] & 0x40) != 0;
  bag()->put(new IgcBagItem_bool(IgcKey_GifIsInterlaced::id(), interlaced_));
  // A local table replaces the global one. It lies between the descriptor and the minimum code
  // size, so it must be read here for the next byte to be the right one.
  if (d[8] & 0x80) table = readColorTable(2 << (d[8] & 7));
  minCodeSize_ = readByte();
  // Codes start one bit wider than this value, so 11 already gives the full 12 bits: clear code
  // 2048, end code 2049 and first free entry 2050 still fit in the table.
  if (minCodeSize_ < 2 || minCodeSize_ > 11) corrupt();
  setDim(width_, height_);
  setFileDepth(8);
  setFileFormat(kGif);

  prefix_.assign(kTableSize, 0);
  suffix_.assign(kTableSize, 0);
  stack_.assign(kTableSize + 1, 0);
  startDecoder();

  if (interlaced_) {
    const std::int64_t pixels = std::int64_t{width_} * height_;
    // Tested before the allocation, as the file's header alone decides its size. The product is
    // 64-bit because two 16-bit sides can overflow an int.
    if (pixels > kMaxInterlacedPixels) throw new IgcFfEx_GifUnsupported("Interlaced image too large", IgcFfHere);
    auto whole = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(pixels));
    for (int y = 0; y < height_; ++y) decodeRow(whole->data() + std::size_t{static_cast<std::size_t>(y)} * width_, width_);
    image_ = std::move(whole);
    outRow_ = 0;
    // The stored rows are grouped by pass. For height 10, pass 1 holds rows 0 and 8, pass 2 row 4,
    // pass 3 rows 2 and 6 and pass 4 the odd rows, so the starts are 2, 3 and 5.
    pass2Start_ = (height_ + 7) / 8;
    pass3Start_ = pass2Start_ + (height_ + 3) / 8;
    pass4Start_ = pass3Start_ + (height_ + 1) / 4;
  }

  // The lookups cover every byte an index can be; entries the table lacks
  // are black and opaque.
  auto colors = std::make_shared<std::vector<std::uint8_t>>(3 * 256, 0);
  if (!table.isEmpty()) {
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(table);
    const int n = std::min(table.rect().x1, 256);
    for (int i = 0; i < n; ++i) std::memcpy(colors->data() + 3 * i, acc.ptr() + i * acc.pixelInc(), 3);
    acc.end();
  }
  colors_ = colors;
  const bool hasAlpha = transIndex_ >= 0;
  setHasAlpha(hasAlpha);
  if (doAlpha && hasAlpha) {
    auto alpha = std::make_shared<std::vector<std::uint8_t>>(256, 255);
    // Transparency is all or nothing: one index gets alpha 0 and the others keep 255.
    if (transIndex_ < 256) (*alpha)[static_cast<std::size_t>(transIndex_)] = 0;
    alpha_ = alpha;
  }
  if (!table.isEmpty()) setColorMap(table);
  if (hasAlpha) {
    const std::uint8_t* c = colors_->data() + 3 * transIndex_;
    setTransIndexColor((c[0] << 16) | (c[1] << 8) | c[2]);
  }
  // For a streamed image this is the first sub-block, just past the minimum code size. readRows
  // returns here to decode again from the top.
  dataStart_ = filePos_;
  setDoInterlace(interlaced_);
  setTransIndex(transIndex_);
  finish();
}

// The copy can carry on from the same row as the source: tables, stack and bit position are
// duplicated, while the lookups and a decoded interlaced image are shared through their pointers.
IgcFfGifDecompressor::IgcFfGifDecompressor(const IgcFfGifDecompressor& o)
    : IgcFfGif(o),
      lastByte_(o.lastByte_),
      lastBit_(o.lastBit_),
      curBit_(o.curBit_),
      done_(o.done_),
      minCodeSize_(o.minCodeSize_),
      clearCode_(o.clearCode_),
      endCode_(o.endCode_),
      codeSize_(o.codeSize_),
      nextCode_(o.nextCode_),
      codeLimit_(o.codeLimit_),
      fresh_(o.fresh_),
      oldCode_(o.oldCode_),
      firstCode_(o.firstCode_),
      prefix_(o.prefix_),
      suffix_(o.suffix_),
      stack_(o.stack_),
      stackDepth_(o.stackDepth_),
      interlaced_(o.interlaced_),
      image_(o.image_),
      width_(o.width_),
      height_(o.height_),
      rowsDone_(o.rowsDone_),
      pass2Start_(o.pass2Start_),
      pass3Start_(o.pass3Start_),
      pass4Start_(o.pass4Start_),
      outRow_(o.outRow_),
      filePos_(o.filePos_),
      dataStart_(o.dataStart_),
      colors_(o.colors_),
      alpha_(o.alpha_),
      transIndex_(o.transIndex_) {
  // Includes the unread tail of the current sub-block, which the next code may need.
  std::memcpy(bits_, o.bits_, sizeof bits_);
  // The same file through a window of its own.
  IgcFfFileBuffered__::create(in_, rawFile(), o.in_->start(), IgcFfFileBuffered__::kWindowSize);
}

IgcFfGifDecompressor::~IgcFfGifDecompressor() = default;

// Does not return. Callers count on that: readByte would otherwise hand back an unset byte.
void IgcFfGifDecompressor::corrupt(IgcException* cause) const {
  throw new IgcFfEx_GifCorrupt(pathOf(rawFile()).c_str(), IgcFfHere, cause);
}

void IgcFfGifDecompressor::readBytes(void* dest, int count) {
  try {
    in_->read(dest, count, filePos_);
  } catch (IgcException* e) {
    corrupt(e);
  }
  filePos_ += count;
}

unsigned char IgcFfGifDecompressor::readByte() {
  unsigned char b;
  readBytes(&b, 1);
  return b;
}

IrsRas IgcFfGifDecompressor::readColorTable(int entries) {
  std::vector<unsigned char> raw(static_cast<std::size_t>(3 * entries));
  readBytes(raw.data(), 3 * entries);
  IrsRas t = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, entries, 1)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(t);
  for (int i = 0; i < entries; ++i) std::memcpy(acc.ptr() + i * acc.pixelInc(), &raw[3 * static_cast<std::size_t>(i)], 3);
  acc.end();
  return t;
}

void IgcFfGifDecompressor::skipSubBlocks() {
  for (;;) {
    const unsigned char n = readByte();
    if (n == 0) return;
    filePos_ += n;
  }
}

// Expects filePos_ at the label byte and leaves it after the whole extension. Along the way it
// picks up the transparent index from a graphic control block (249).
void IgcFfGifDecompressor::skipLabelled() {
  const unsigned char label = readByte();
  int size = 0;
  // A comment (254) goes straight into its sub-blocks, with no fixed header and so no size byte.
  if (label != 254) size = readByte();
  if (label == 249) {
    unsigned char g[4];
    try {
      in_->read(g, 4, filePos_);
    } catch (IgcException* e) {
      corrupt(e);
    }
    // Bit 0 says whether the index in g[3] counts. The read above did not move filePos_; the
    // addition of size below does.
    if (g[0] & 1) transIndex_ = g[3];
  }
  filePos_ += size;
  if (label == 1 || label == 255 || label == 254)
    skipSubBlocks();
  else
    readByte();  // the terminator, whatever its value
}

// Fills bits_ from offset 2, because the first two bytes hold what nextCode carried over. A count
// of 0 is the terminator that ends the image data.
int IgcFfGifDecompressor::readSubBlock() {
  const int count = readByte();
  if (count > 0) readBytes(bits_ + 2, count);
  return count;
}

// Needs minCodeSize_ set and filePos_ at the first sub-block. Setting lastByte_ to 2 and both bit
// counters to 0 makes the first refill in nextCode start reading at bit 16, just past the carry
// bytes.
void IgcFfGifDecompressor::startDecoder() {
  curBit_ = lastBit_ = 0;
  done_ = false;
  fresh_ = true;
  lastByte_ = 2;
  clearCode_ = 1 << minCodeSize_;
  endCode_ = clearCode_ + 1;
  resetCodes();
}

// Forgets the learned entries by moving nextCode_ back; the old table contents stay but are
// overwritten before a valid code reaches them.
void IgcFfGifDecompressor::resetCodes() {
  codeSize_ = minCodeSize_ + 1;
  nextCode_ = clearCode_ + 2;
  codeLimit_ = 2 * clearCode_;
  stackDepth_ = 0;
}

int IgcFfGifDecompressor::nextCode() {
  // A loop, since a sub-block may hold a single byte and a code can span several. After the data
  // has ended, each call answers with the end code.
  while (curBit_ + codeSize_ > lastBit_) {
    if (done_) return endCode_;
    bits_[0] = bits_[lastByte_ - 2];
    bits_[1] = bits_[lastByte_ - 1];
    const int count = readSubBlock();
    if (count == 0) {
      done_ = true;
      return endCode_;
    }
    lastByte_ = count + 2;
    // Rebases the position onto the two carried bytes. With lastBit_ 2056 and curBit_ 2050, six
    // bits are left, and the new position is 10, the first of the last six carried bits. At most
    // 11 bits can be left over, so two bytes suffice.
    curBit_ = curBit_ - lastBit_ + 16;
    lastBit_ = lastByte_ * 8;
  }
  const int at = curBit_ >> 3;
  // Three bytes cover the worst case: a shift of 7 plus a 12-bit code is 19 bits.
  const unsigned v = unsigned{bits_[at]} | (unsigned{bits_[at + 1]} << 8) | (unsigned{bits_[at + 2]} << 16);
  curBit_ += codeSize_;
  return static_cast<int>((v >> ((curBit_ - codeSize_) & 7)) & ((1u << codeSize_) - 1));
}

// A code stands for a run of indices that is found last index first. The run's first index is
// returned at once and the rest wait on the stack for the following calls.
int IgcFfGifDecompressor::nextIndex() {
  int code;
  if (fresh_) {
    fresh_ = false;
    code = clearCode_;
  } else {
    if (stackDepth_ > 0) return stack_[static_cast<std::size_t>(--stackDepth_)];
    code = nextCode();
  }
  if (code == clearCode_) {
    resetCodes();
    do code = nextCode();
    while (code == clearCode_);
    // Only a plain index may follow a clear code; the end code or a larger one is taken as index
    // 0.
    if (code > clearCode_) code = 0;
    oldCode_ = firstCode_ = code;
    return code;
  }
  if (code == endCode_) {
    // An explicit end code can come before the sub-blocks run out, so the remaining ones are
    // passed over to leave filePos_ behind the image data.
    if (!done_) {
      skipSubBlocks();
      done_ = true;
    }
    return 0;
  }
  int incode = code;
  // The code may name the entry about to be made: the previous run plus its own first index. With
  // clear code 4, codes 1 then 6 after a clear give 1, then 1 1, and entry 6 becomes prefix 1,
  // suffix 1. A code beyond that is damaged data and is remembered as 0.
  if (code >= nextCode_) {
    stack_[static_cast<std::size_t>(stackDepth_++)] = static_cast<std::uint8_t>(firstCode_);
    if (code > nextCode_) incode = 0;
    code = oldCode_;
  }
  while (code >= clearCode_) {
    // Every entry's prefix is a smaller code, so a chain is shorter than the
    // table; the bound holds whatever the tables hold.
    if (stackDepth_ >= kTableSize) corrupt();
    stack_[static_cast<std::size_t>(stackDepth_++)] = suffix_[static_cast<std::size_t>(code)];
    code = prefix_[static_cast<std::size_t>(code)];
  }
  firstCode_ = code;
  // When the table is full it stays as it is until the next clear code, and codes remain 12 bits
  // wide.
  if (nextCode_ < kTableSize) {
    prefix_[static_cast<std::size_t>(nextCode_)] = static_cast<std::uint16_t>(oldCode_);
    suffix_[static_cast<std::size_t>(nextCode_)] = static_cast<std::uint8_t>(firstCode_);
    ++nextCode_;
    if (nextCode_ >= codeLimit_ && codeSize_ < 12) {
      ++codeSize_;
      codeLimit_ *= 2;
    }
  }
  oldCode_ = incode;
  return firstCode_;
}

void IgcFfGifDecompressor::decodeRow(unsigned char* out, int count) {
  for (int x = 0; x < count; ++x) {
    if (done_ && stackDepth_ == 0 && !fresh_) {
      // The data has ended: every further index is 0.
      std::memset(out + x, 0, static_cast<std::size_t>(count - x));
      return;
    }
    const int i = nextIndex();
    // Minimum code sizes above 8 allow plain indices that do not fit a byte; these become 0.
    out[x] = static_cast<unsigned char>(i < 256 ? i : 0);
  }
}

IrsRas IgcFfGifDecompressor::readRows() {
  const bool alpha = hasAlpha() && doAlpha() && alpha_;
  // Calling again after the last row starts a new pass over the image. An interlaced one needs no
  // decoder restart because its indices are in memory.
  if (rowsDone_ >= height_) {
    filePos_ = dataStart_;
    rowsDone_ = 0;
    outRow_ = 0;
    if (!interlaced_) startDecoder();
  }
  const int n = std::min(rowsPerCall_, height_ - rowsDone_);
  const IrsPixelType type = pixelType();
  // Straight into the codec's type when it is RGB or BGR, else through RGB.
  const bool direct = type == IrsPixelType(Irs::RGB) || type == IrsPixelType(Irs::BGR);
  const bool bgr = type == IrsPixelType(Irs::BGR);
  IrsRas ras;
  // The strip keeps its place in the image: its rectangle begins at rowsDone_, so successive
  // strips follow on without overlap.
  IrsCreateRas(ras, IrsRasSpec(direct ? type : IrsPixelType(Irs::RGB), IgcRect(0, rowsDone_, width_, rowsDone_ + n)),
               alpha, false);
  if (n > 0 && width_ > 0) {
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(ras);
    IrsBufAlphaWriteAccess<unsigned char> alp;
    if (alpha) alp.openWhole(ras);
    std::vector<unsigned char> row(interlaced_ ? 0 : static_cast<std::size_t>(width_));
    const std::uint8_t* colors = colors_->data();
    const std::uint8_t* alphas = alpha ? alpha_->data() : nullptr;
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    for (int y = 0; y < n; ++y) {
      const unsigned char* idx;
      if (interlaced_) {
        // Maps an output row to its stored row. With height 10, row 6 is the second of pass 3, so
        // 6 / 4 + 3 gives stored row 4.
        int stored;
        if (outRow_ % 8 == 0)
          stored = outRow_ / 8;
        else if (outRow_ % 8 == 4)
          stored = outRow_ / 8 + pass2Start_;
        else if (outRow_ % 4 == 2)
          stored = outRow_ / 4 + pass3Start_;
        else
          stored = outRow_ / 2 + pass4Start_;
        ++outRow_;
        idx = image_->data() + static_cast<std::size_t>(stored) * static_cast<std::size_t>(width_);
      } else {
        decodeRow(row.data(), width_);
        idx = row.data();
      }
      unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
      const int inc = acc.pixelInc();
      for (int x = 0; x < width_; ++x, p += inc) {
        const std::uint8_t* c = colors + 3 * idx[x];
        p[r] = c[0];
        p[1] = c[1];
        p[b] = c[2];
      }
      if (alphas) {
        unsigned char* a = alp.ptr() + static_cast<std::ptrdiff_t>(y) * alp.rowInc();
        for (int x = 0; x < width_; ++x) a[x * alp.pixelInc()] = alphas[idx[x]];
      }
    }
    if (alpha) alp.end();
    acc.end();
  }
  rowsDone_ += n;
  if (!direct) ras.changePixelType(type);
  return ras;
}
