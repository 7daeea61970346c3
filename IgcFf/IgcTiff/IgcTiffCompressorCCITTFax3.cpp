/*
 * Decodes and encodes black-and-white fax rows, in the one-dimensional run form and in the
 * two-dimensional form coded against the row above. Decoding works on lists of changing positions:
 * decode1D or decode2D fills cur_, and decodeRows paints it and swaps it into ref_ for the next
 * row. Encoding works on packed pixels: encode1D and encode2D find the changes with findDiff and
 * send codes through putBits. preDecode or preEncode must come first, as they set the row size,
 * bit order and reference row. mode_ and group4() decide on EOL framing and alignment.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressorCCITTFax3.h"

#include <algorithm>
#include <cstring>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

namespace {

// The code sits in the low length bits of bits, its first bit highest: {0x7, 4, 2} is 0111, a run
// of 2.
struct Code {
  std::uint16_t bits;
  std::uint8_t length;
  std::int16_t run;
};

// T.4 terminating (0-63) and make-up codes.
constexpr Code kWhite[] = {
    {0x35, 8, 0}, {0x7, 6, 1}, {0x7, 4, 2}, {0x8, 4, 3}, {0xB, 4, 4}, {0xC, 4, 5}, {0xE, 4, 6}, {0xF, 4, 7},
    {0x13, 5, 8}, {0x14, 5, 9}, {0x7, 5, 10}, {0x8, 5, 11}, {0x8, 6, 12}, {0x3, 6, 13}, {0x34, 6, 14},
    {0x35, 6, 15}, {0x2A, 6, 16}, {0x2B, 6, 17}, {0x27, 7, 18}, {0xC, 7, 19}, {0x8, 7, 20}, {0x17, 7, 21},
    {0x3, 7, 22}, {0x4, 7, 23}, {0x28, 7, 24}, {0x2B, 7, 25}, {0x13, 7, 26}, {0x24, 7, 27}, {0x18, 7, 28},
    {0x2, 8, 29}, {0x3, 8, 30}, {0x1A, 8, 31}, {0x1B, 8, 32}, {0x12, 8, 33}, {0x13, 8, 34}, {0x14, 8, 35},
    {0x15, 8, 36}, {0x16, 8, 37}, {0x17, 8, 38}, {0x28, 8, 39}, {0x29, 8, 40}, {0x2A, 8, 41}, {0x2B, 8, 42},
    {0x2C, 8, 43}, {0x2D, 8, 44}, {0x4, 8, 45}, {0x5, 8, 46}, {0xA, 8, 47}, {0xB, 8, 48}, {0x52, 8, 49},
    {0x53, 8, 50}, {0x54, 8, 51}, {0x55, 8, 52}, {0x24, 8, 53}, {0x25, 8, 54}, {0x58, 8, 55}, {0x59, 8, 56},
    {0x5A, 8, 57}, {0x5B, 8, 58}, {0x4A, 8, 59}, {0x4B, 8, 60}, {0x32, 8, 61}, {0x33, 8, 62}, {0x34, 8, 63},
    {0x1B, 5, 64}, {0x12, 5, 128}, {0x17, 6, 192}, {0x37, 7, 256}, {0x36, 8, 320}, {0x37, 8, 384},
    {0x64, 8, 448}, {0x65, 8, 512}, {0x68, 8, 576}, {0x67, 8, 640}, {0xCC, 9, 704}, {0xCD, 9, 768},
    {0xD2, 9, 832}, {0xD3, 9, 896}, {0xD4, 9, 960}, {0xD5, 9, 1024}, {0xD6, 9, 1088}, {0xD7, 9, 1152},
    {0xD8, 9, 1216}, {0xD9, 9, 1280}, {0xDA, 9, 1344}, {0xDB, 9, 1408}, {0x98, 9, 1472}, {0x99, 9, 1536},
    {0x9A, 9, 1600}, {0x18, 6, 1664}, {0x9B, 9, 1728},
};
// putRun indexes both colour tables by position, so their order matters: entry n is run n up to
// 63, and entry 63 + m is the make-up code for 64 * m, which puts 128 at entry 65.
constexpr Code kBlack[] = {
    {0x37, 10, 0}, {0x2, 3, 1}, {0x3, 2, 2}, {0x2, 2, 3}, {0x3, 3, 4}, {0x3, 4, 5}, {0x2, 4, 6}, {0x3, 5, 7},
    {0x5, 6, 8}, {0x4, 6, 9}, {0x4, 7, 10}, {0x5, 7, 11}, {0x7, 7, 12}, {0x4, 8, 13}, {0x7, 8, 14},
    {0x18, 9, 15}, {0x17, 10, 16}, {0x18, 10, 17}, {0x8, 10, 18}, {0x67, 11, 19}, {0x68, 11, 20},
    {0x6C, 11, 21}, {0x37, 11, 22}, {0x28, 11, 23}, {0x17, 11, 24}, {0x18, 11, 25}, {0xCA, 12, 26},
    {0xCB, 12, 27}, {0xCC, 12, 28}, {0xCD, 12, 29}, {0x68, 12, 30}, {0x69, 12, 31}, {0x6A, 12, 32},
    {0x6B, 12, 33}, {0xD2, 12, 34}, {0xD3, 12, 35}, {0xD4, 12, 36}, {0xD5, 12, 37}, {0xD6, 12, 38},
    {0xD7, 12, 39}, {0x6C, 12, 40}, {0x6D, 12, 41}, {0xDA, 12, 42}, {0xDB, 12, 43}, {0x54, 12, 44},
    {0x55, 12, 45}, {0x56, 12, 46}, {0x57, 12, 47}, {0x64, 12, 48}, {0x65, 12, 49}, {0x52, 12, 50},
    {0x53, 12, 51}, {0x24, 12, 52}, {0x37, 12, 53}, {0x38, 12, 54}, {0x27, 12, 55}, {0x28, 12, 56},
    {0x58, 12, 57}, {0x59, 12, 58}, {0x2B, 12, 59}, {0x2C, 12, 60}, {0x5A, 12, 61}, {0x66, 12, 62},
    {0x67, 12, 63}, {0xF, 10, 64}, {0xC8, 12, 128}, {0xC9, 12, 192}, {0x5B, 12, 256}, {0x33, 12, 320},
    {0x34, 12, 384}, {0x35, 12, 448}, {0x6C, 13, 512}, {0x6D, 13, 576}, {0x4A, 13, 640}, {0x4B, 13, 704},
    {0x4C, 13, 768}, {0x4D, 13, 832}, {0x72, 13, 896}, {0x73, 13, 960}, {0x74, 13, 1024}, {0x75, 13, 1088},
    {0x76, 13, 1152}, {0x77, 13, 1216}, {0x52, 13, 1280}, {0x53, 13, 1344}, {0x54, 13, 1408},
    {0x55, 13, 1472}, {0x5A, 13, 1536}, {0x5B, 13, 1600}, {0x64, 13, 1664}, {0x65, 13, 1728},
};
// Make-up codes 1792 to 2560, shared by both colours.
constexpr Code kExtended[] = {
    {0x8, 11, 1792}, {0xC, 11, 1856}, {0xD, 11, 1920}, {0x12, 12, 1984}, {0x13, 12, 2048}, {0x14, 12, 2112},
    {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304}, {0x1C, 12, 2368}, {0x1D, 12, 2432},
    {0x1E, 12, 2496}, {0x1F, 12, 2560},
};

// The longest run code has 13 bits, so one look-up of this width settles any code.
constexpr int kLookBits = 13;
constexpr std::int16_t kInvalid = -1;
constexpr std::int16_t kEolRun = -2;

struct Entry {
  std::int16_t run;
  std::uint8_t length;
};

struct RunTable {
  Entry e[1 << kLookBits];
};

// Every index that begins with the code gets its entry, so the bits after it do not matter. The
// 4-bit code 0111 fills 512 slots from 0xE00 on.
void fill(RunTable& t, const Code& c) {
  int shift = kLookBits - c.length;
  for (int i = 0; i < (1 << shift); ++i) t.e[(c.bits << shift) | i] = Entry{c.run, c.length};
}

const RunTable& runTable(bool black) {
  // Built on the first call; C++ runs this initialiser once even if several threads arrive
  // together. Slots that no code fills stay kInvalid.
  static const RunTable* tables = [] {
    static RunTable t[2];
    for (auto& table : t)
      for (auto& e : table.e) e = Entry{kInvalid, 0};
    for (const Code& c : kWhite) fill(t[0], c);
    for (const Code& c : kBlack) fill(t[1], c);
    for (const Code& c : kExtended) {
      fill(t[0], c);
      fill(t[1], c);
    }
    for (auto& table : t) fill(table, Code{1, 12, kEolRun});  // EOL
    return t;
  }();
  return tables[black ? 1 : 0];
}

// Two-dimensional mode codes.
enum Mode : std::int8_t { kBad = -1, kPass, kHoriz, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kExt };
struct ModeEntry {
  std::int8_t mode;
  std::uint8_t length;
};
// Uses the same prefix filling with 7-bit indexes: put(2, 6, kVL2) fills slots 4 and 5.
const ModeEntry* modeTable() {
  static const ModeEntry* table = [] {
    static ModeEntry t[128];
    for (auto& e : t) e = ModeEntry{kBad, 0};
    auto put = [](int bits, int len, Mode m) {
      int shift = 7 - len;
      for (int i = 0; i < (1 << shift); ++i) t[(bits << shift) | i] = ModeEntry{m, static_cast<std::uint8_t>(len)};
    };
    put(1, 1, kV0);
    put(3, 3, kVR1);
    put(2, 3, kVL1);
    put(1, 3, kHoriz);
    put(1, 4, kPass);
    put(3, 6, kVR2);
    put(2, 6, kVL2);
    put(3, 7, kVR3);
    put(2, 7, kVL3);
    put(1, 7, kExt);
    return t;
  }();
  return table;
}

// The first position at or after bs (below be) whose bit is not color.
int findDiff(const unsigned char* row, int bs, int be, int color) noexcept {
  if (bs >= be) return be;
  // XOR with this value turns pixels of the given colour into zeros, so the first one bit left
  // marks the answer.
  const unsigned char skip = color ? 0xFF : 0x00;
  int pos = bs;
  if (int bit = pos & 7) {
    unsigned v = static_cast<unsigned char>(row[pos >> 3] ^ skip);
    v = (v << bit) & 0xFF;  // the bits from pos on, at the top of the byte
    // The count covers 32 bits, of which 24 lie above the byte: v = 0x10 gives 27 - 24 = 3. The
    // min matters because padding bits after the row may differ too.
    if (v) return std::min(pos + __builtin_clz(v) - 24, be);
    pos += 8 - bit;
  }
  // Eight bytes at a time while they lie inside the row.
  const int bytes = (be + 7) >> 3;
  const std::uint64_t skip64 = color ? ~std::uint64_t(0) : 0;
  while ((pos >> 3) + 8 <= bytes) {
    std::uint64_t w;
    std::memcpy(&w, row + (pos >> 3), 8);
    w ^= skip64;
    // Swapping the bytes brings the leftmost pixels to the top of the word, so leading zeros count
    // pixels from the left.
    if (w) return std::min(pos + __builtin_clzll(__builtin_bswap64(w)), be);
    pos += 64;
  }
  while (pos < be) {
    unsigned v = static_cast<unsigned char>(row[pos >> 3] ^ skip);
    if (v) return std::min(pos + __builtin_clz(v) - 24, be);
    pos += 8;
  }
  return be;
}

int pixel(const unsigned char* row, int x) noexcept { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// to is exclusive, and bits are only ever set, so the row must start out white. From 3 to 6 the
// masks are 0x1F and 0xFC, which together give 0x1C: pixels 3, 4 and 5.
void setBlack(unsigned char* row, int from, int to) noexcept {
  if (from >= to) return;
  int fb = from >> 3, tb = (to - 1) >> 3;
  unsigned char first = static_cast<unsigned char>(0xFF >> (from & 7));
  unsigned char last = static_cast<unsigned char>(0xFF << (7 - ((to - 1) & 7)));
  if (fb == tb) {
    row[fb] |= first & last;
    return;
  }
  row[fb] |= first;
  if (tb > fb + 1) std::memset(row + fb + 1, 0xFF, static_cast<std::size_t>(tb - fb - 1));
  row[tb] |= last;
}

}  // namespace

// State.

void IgcTiffCompressorCCITTFax3::setupState() {
  if (dir_->bits() != 1) IgcTiffError("Fax3SetupState", "Bits/sample must be 1 for Group 3/4 encoding/decoding");
  std::int64_t pixels = dir_->isTiled() ? dir_->tileWidth.uvalue() : dir_->imageWidth.uvalue();
  // The upper limit also keeps sums of positions and runs far from int overflow.
  if (pixels <= 0 || pixels > (1 << 24))
    IgcTiffError("Fax3SetupState", "%s: No space for Fax3 state block", file_->fileName());
  rowPixels_ = static_cast<int>(pixels);
  rowBytes_ = unitRowSize();
  if (rowBytes_ < (rowPixels_ + 7) / 8) rowBytes_ = (rowPixels_ + 7) / 8;
  // Outside Group 4, two-dimensional rows need EOLs, because the bit after each EOL tells how the
  // next row is coded.
  twoD_ = group4() || (!(mode_ & kNoEol) && (dir_->t4Options.value() & 1));
  fillBits_ = (dir_->t4Options.value() & 4) != 0;
  // Each byte passes through this table as it is read or written, so the raw buffer itself keeps
  // the file's fill order.
  order_ = bitOrderTable(fillOrderReversed());
  // Three entries equal to the width stand for an all-white row: no changing elements, only the
  // sentinels that decode2D leaves out of its count.
  ref_.assign(3, rowPixels_);
  cur_.clear();
  cur_.reserve(static_cast<std::size_t>(rowPixels_) + 4);
}

// Decoding.

__attribute__((always_inline)) inline int IgcTiffCompressorCCITTFax3::peekBits(int n) {
  // The next unread bit is bit 63 of bitBuf_, and new bytes go in below those already held. Once
  // the data runs out, missing bits read as zeros and bitCount_ stays below n, so callers have to
  // compare the two. n must be at least 1.
  if (bitCount_ < n) {
    while (bitCount_ <= 56 && rawCc_ > 0) {
      bitBuf_ |= static_cast<std::uint64_t>(order_[*rawCp_++]) << (56 - bitCount_);
      bitCount_ += 8;
      --rawCc_;
    }
  }
  return static_cast<int>(bitBuf_ >> (64 - n));
}

// Does not check that n bits are held. At the end of the data bitCount_ can drop below zero, which
// is why atEnd tests for <= 0.
void IgcTiffCompressorCCITTFax3::skipBits(int n) noexcept {
  bitBuf_ <<= n;
  bitCount_ -= n;
}

bool IgcTiffCompressorCCITTFax3::preDecode() {
  setupState();
  bitBuf_ = 0;
  bitCount_ = 0;
  ref_.assign(3, rowPixels_);
  nextIs2D_ = group4();
  if (!(mode_ & kNoEol)) {
    // The first row is expected to follow an EOL. In mixed data the bit after it is 1 for a
    // one-dimensional row and 0 for a two-dimensional one.
    if (syncToEol() && twoD_) {
      nextIs2D_ = peekBits(1) == 0;
      skipBits(1);
    }
  }
  return true;
}

bool IgcTiffCompressorCCITTFax3::atEnd() const noexcept { return bitCount_ <= 0 && rawCc_ == 0; }

// Skips to just past the next EOL (eleven or more zeros, then a one).
bool IgcTiffCompressorCCITTFax3::syncToEol() {
  int zeros = 0;
  for (;;) {
    peekBits(1);
    // Running out of data is not an error here; the callers then just read no tag bit.
    if (bitCount_ <= 0) return false;
    int b = static_cast<int>(bitBuf_ >> 63);
    skipBits(1);
    if (b == 0) {
      ++zeros;
    } else {
      if (zeros >= 11) return true;
      zeros = 0;
    }
  }
}

void IgcTiffCompressorCCITTFax3::badCode(const char* what, int x) {
  if (std::strcmp(what, "2D") == 0)
    IgcTiffError("Fax3Decode2D", "%s: Bad 2D code word at scanline %d", file_->fileName(), row_);
  IgcTiffError("Fax3Decode1D", "%s: Bad code word at scanline %d (x %d)", file_->fileName(), row_, x);
}

// A run of one colour: make-up codes then a terminating code. -1 at an EOL.
int IgcTiffCompressorCCITTFax3::decodeRun(bool black, int from, const char* mode) {
  const RunTable& t = runTable(black);
  // Codes add up until one below 64 ends the run: 200 arrives as 192 and then 8.
  int run = 0;
  for (;;) {
    int look = peekBits(kLookBits);
    const Entry& e = t.e[look];
    if (e.run == kInvalid) {
      // Zeros supplied past the end can look like a bad code, so a shortage of bits is reported as
      // a premature end instead.
      if (atEnd() || bitCount_ < kLookBits) {
        if (group4() || twoD_) IgcTiffError("Fax3Decode2D", "%s: Premature EOF at scanline %d", file_->fileName(), row_);
        IgcTiffError(" Fax3Decode", "Premature end of file in decoding FAX 3 data");
      }
      badCode("1D", run);
    }
    // The match used bits that are not in the data.
    if (e.length > bitCount_) {
      if (group4() || twoD_) IgcTiffError("Fax3Decode2D", "%s: Premature EOF at scanline %d", file_->fileName(), row_);
      IgcTiffError(" Fax3Decode", "Premature end of file in decoding FAX 3 data");
    }
    // The EOL is left unread, so that syncToEol finds it when decodeRows moves to the next row.
    if (e.run == kEolRun) return -1;
    skipBits(e.length);
    run += e.run;
    // Make-up codes past the row: no sum of them is a run of this row.
    if (run > rowPixels_ - from) badCode(mode, from + run);
    if (e.run < 64) return run;
  }
}

// Stores the end of each run, starting with white, so even entries are where black begins. A
// 10-pixel row of 3 white, 5 black and 2 white gives 3, 8, 10; a row that begins with black gives
// 0 first.
void IgcTiffCompressorCCITTFax3::decode1D(std::vector<int>& changes) {
  changes.clear();
  int a0 = 0;
  bool black = false;
  while (a0 < rowPixels_) {
    int run = decodeRun(black, a0, "1D");
    if (run < 0) {
      IgcTiffWarn("Fax3Decode1D", "%s: Premature EOL at scanline %d (x %d)", file_->fileName(), row_, a0);
      // Closes the open black run where it began, so the rest of the row stays white.
      if (black) changes.push_back(a0);
      return;
    }
    a0 += run;
    changes.push_back(a0);
    black = !black;
  }
}

// Reads literal pixels, told apart by the zeros before the next one bit. Up to 4 zeros mean that
// many white pixels and a black one, 5 mean five white pixels, and 6 to 10 leave the mode after 0
// to 4 white pixels. Only changes of colour are stored, and a0 and black are updated for decode2D
// to go on from.
void IgcTiffCompressorCCITTFax3::decodeUncompressed(std::vector<int>& changes, int& a0, bool& black) {
  int pos = std::max(a0, 0);
  bool color = black;  // colour of the pixel at pos
  auto emit = [&](bool c, int n) {
    if (n <= 0) return;
    if (c != color) {
      changes.push_back(pos);
      color = c;
    }
    pos += n;
    if (pos > rowPixels_)
      IgcTiffError("Fax3Decode2D", "%s: Bad uncompressed code word at scanline %d", file_->fileName(), row_);
  };
  for (;;) {
    int look = peekBits(12);
    if (bitCount_ <= 0) IgcTiffError("Fax3Decode2D", "%s: Premature EOF at scanline %d", file_->fileName(), row_);
    // look fills 12 of 32 bits, so 20 leading zeros do not count: 0x080 has 24, which makes 4.
    int zeros = look == 0 ? 12 : __builtin_clz(static_cast<unsigned>(look)) - 20;
    if (zeros < 5) {
      skipBits(zeros + 1);
      emit(false, zeros);
      emit(true, 1);
    } else if (zeros == 5) {
      skipBits(6);
      emit(false, 5);
    } else if (zeros <= 10) {
      skipBits(zeros + 1);
      emit(false, zeros - 6);
      bool next = peekBits(1) != 0;
      skipBits(1);
      // The bit after the exit code gives the colour to continue with. A change is stored only if
      // it differs, which keeps the list alternating.
      if (next != color) {
        changes.push_back(pos);
        color = next;
      }
      a0 = pos;
      black = color;
      return;
    } else {
      IgcTiffError("Fax3Decode2D", "%s: Bad uncompressed code word at scanline %d", file_->fileName(), row_);
    }
  }
}

void IgcTiffCompressorCCITTFax3::decode2D(std::vector<int>& changes) {
  changes.clear();
  const ModeEntry* modes = modeTable();
  const int width = rowPixels_;
  const int m = static_cast<int>(ref_.size()) - 3;  // changing elements of the reference row
  const int* ref = ref_.data();
  // Stands for an imaginary white pixel before the row, so a reference change at position 0 still
  // lies to the right of a0.
  int a0 = -1;
  bool black = false;
  int bi = 0;
  while (a0 < width) {
    // b1: the first changing element above, right of a0, of the colour opposite to a0's.
    int i = std::max(bi - 1, 0);
    // Even entries of ref_ turn black and odd ones white, so parity picks the colour and the
    // search moves in steps of two. It restarts one entry back, because a change coded to the left
    // of b1 can leave the previous entry still ahead of a0.
    if ((i & 1) != (black ? 1 : 0)) ++i;
    while (i < m && ref[i] <= a0) i += 2;
    bi = i;
    int b1 = i < m ? ref[i] : width;
    int b2 = i + 1 < m ? ref[i + 1] : width;
    int look = peekBits(7);
    const ModeEntry& e = modes[look];
    if (e.mode == kBad || e.length > bitCount_) {
      if (atEnd() || bitCount_ < 7) IgcTiffError("Fax3Decode2D", "%s: Premature EOF at scanline %d", file_->fileName(), row_);
      // Seven zeros may be the start of an EOL, and 12 bits decide it. As in decodeRun, the EOL
      // stays unread.
      if (look == 0 && (peekBits(12) == 1)) {
        IgcTiffWarn("Fax3Decode2D", "%s: Premature EOL at scanline %d (x %d)", file_->fileName(), row_, std::max(a0, 0));
        if (black) changes.push_back(std::max(a0, 0));
        return;
      }
      badCode("2D", a0);
    }
    skipBits(e.length);
    switch (e.mode) {
      case kPass:
        if (b2 > width) badCode("2D", a0);
        // The colour stays the same and nothing is stored: the current run simply continues past
        // b2.
        a0 = b2;
        break;
      case kHoriz: {
        // Runs are measured from pixel 0 when a0 is still -1.
        int start = std::max(a0, 0);
        int r1 = decodeRun(black, start, "2D");
        int r2 = r1 < 0 ? -1 : decodeRun(!black, start + r1, "2D");
        if (r1 < 0 || r2 < 0) {
          IgcTiffWarn("Fax3Decode2D", "%s: Premature EOL at scanline %d (x %d)", file_->fileName(), row_, start);
          if (black) changes.push_back(start);
          return;
        }
        int a1 = start + r1, a2 = a1 + r2;
        if (a2 > width) badCode("2D", a0);
        changes.push_back(a1);
        changes.push_back(a2);
        a0 = a2;
        break;
      }
      case kExt:
        if ((peekBits(3) & 7) != 7) badCode("2D", a0);
        skipBits(3);
        decodeUncompressed(changes, a0, black);
        break;
      default: {
        // Indexed by mode; the first two places belong to pass and horizontal and are not used
        // here. With b1 = 40, kVL2 puts the change at 38.
        static constexpr int kShift[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
        int a1 = b1 + kShift[e.mode];
        // Changes may not move backwards, but a1 equal to a0 is allowed and means a run of length
        // zero.
        if (a1 < 0 || a1 > width || a1 < a0) badCode("2D", a0);
        changes.push_back(a1);
        a0 = a1;
        black = !black;
        break;
      }
    }
  }
}

bool IgcTiffCompressorCCITTFax3::decodeRows(unsigned char* buffer, std::int64_t size) {
  // Everything starts white, since setBlack only adds black pixels.
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  const unsigned char* start = rawCp_;
  for (unsigned char* row = buffer; size >= rowBytes_ && rowBytes_ > 0; size -= rowBytes_, row += rowBytes_) {
    if (group4() || (twoD_ && nextIs2D_))
      decode2D(cur_);
    else
      decode1D(cur_);
    // Entries pair up as start and end of a black run; an odd one left over means black reaches
    // the right edge.
    for (std::size_t k = 0; k + 1 < cur_.size(); k += 2) setBlack(row, cur_[k], std::min(cur_[k + 1], rowPixels_));
    if (cur_.size() & 1) setBlack(row, cur_.back(), rowPixels_);
    // The row becomes the reference of the next.
    cur_.push_back(rowPixels_);
    // Three widths close the list, matching the 3 that decode2D takes off its size.
    cur_.push_back(rowPixels_);
    cur_.push_back(rowPixels_);
    ref_.swap(cur_);
    if (!(mode_ & kNoEol)) {
      // Consumes the EOL in front of the next row, along with anything left of a row that was cut
      // short, so decoding picks up again there.
      if (syncToEol() && twoD_) {
        nextIs2D_ = peekBits(1) == 0;
        skipBits(1);
      }
    }
    if (mode_ & (kByteAlign | kWordAlign)) {
      // Bytes taken minus bits still buffered gives the bits used. After 3 bytes with 5 bits left,
      // 19 are used, so 5 are dropped for byte alignment or 13 for word alignment.
      std::int64_t used = (rawCp_ - start) * 8 - bitCount_;
      int unit = (mode_ & kWordAlign) ? 16 : 8;
      int drop = static_cast<int>((unit - used % unit) % unit);
      peekBits(16);
      skipBits(std::min(drop, std::max(bitCount_, 0)));
    }
    ++row_;
  }
  return true;
}

// Encoding.

bool IgcTiffCompressorCCITTFax3::preEncode() {
  setupState();
  outBuf_ = 0;
  outBits_ = 0;
  // Fill and word alignment are counted from where this unit begins, not from the start of the
  // buffer.
  outStart_ = rawCc_;
  refRow_.assign(static_cast<std::size_t>(rowBytes_), 0);
  if (twoD_ && !group4()) {
    double v = dir_->yResolution.value();
    if (dir_->resolutionUnit.value() == 3) v = v * 0.3937 * 0.39370078740157477;
    // One row in maxK_ is one-dimensional, and k_ counts the two-dimensional rows still to come
    // before the next such row.
    maxK_ = v > 150 ? 4 : 2;
    k_ = maxK_ - 1;
  } else {
    maxK_ = k_ = 0;
  }
  nextIs2D_ = false;
  return true;
}

// Whole bytes leave through order_, and up to 7 bits wait in outBuf_ for the next call. The buffer
// is not checked here, so flushData must have made room. length must be below 32.
void IgcTiffCompressorCCITTFax3::putBits(unsigned bits, int length) {
  outBuf_ = (outBuf_ << length) | (bits & ((1u << length) - 1));
  outBits_ += length;
  while (outBits_ >= 8) {
    outBits_ -= 8;
    *rawCp_++ = order_[(outBuf_ >> outBits_) & 0xFF];
  }
  rawCc_ = rawCp_ - raw_.data();
}

void IgcTiffCompressorCCITTFax3::putRun(int run, bool black) {
  const Code* t = black ? kBlack : kWhite;
  // Stops below 2624, so m is at most 40 and the kExtended index at most 12. A run of 3000 becomes
  // 2560, then 384 (m = 6), then 56.
  while (run >= 2624) {
    putBits(kExtended[12].bits, kExtended[12].length);  // 2560
    run -= 2560;
  }
  if (run >= 64) {
    int m = run / 64;
    const Code& c = m <= 27 ? t[63 + m] : kExtended[m - 28];
    putBits(c.bits, c.length);
    run -= m * 64;
  }
  // The terminating code is sent even for 0, because it is what ends the run: 64 is a make-up code
  // followed by the code for 0.
  putBits(t[run].bits, t[run].length);
}

void IgcTiffCompressorCCITTFax3::putEol() {
  if (fillBits_) {
    // A 12-bit EOL ends on a byte boundary if it starts 4 bits into a byte. At bit 10 the pad is
    // 2, and the EOL takes bits 12 to 23.
    std::int64_t pos = (rawCc_ - outStart_) * 8 + outBits_;
    // The EOL ends on a byte boundary.
    int pad = static_cast<int>(((4 - pos % 8) + 8) % 8);
    if (pad) putBits(0, pad);
  }
  putBits(1, 12);
}

// Colours alternate from white, so a row whose first pixel is black begins with a white run of 0.
void IgcTiffCompressorCCITTFax3::encode1D(const unsigned char* row) {
  int a0 = 0;
  bool black = false;
  while (a0 < rowPixels_) {
    int a1 = findDiff(row, a0, rowPixels_, black ? 1 : 0);
    putRun(a1 - a0, black);
    a0 = a1;
    black = !black;
  }
}

void IgcTiffCompressorCCITTFax3::encode2D(const unsigned char* bp, const unsigned char* rp) {
  const int bits = rowPixels_;
  int a0 = 0;
  int a1 = pixel(bp, 0) ? 0 : findDiff(bp, 0, bits, 0);
  int b1 = pixel(rp, 0) ? 0 : findDiff(rp, 0, bits, 0);
  for (;;) {
    int b2 = b1 < bits ? findDiff(rp, b1, bits, pixel(rp, b1)) : bits;
    // When b2 lies left of a1, a whole run of the reference row passes with no change below it,
    // and pass mode skips it.
    if (b2 >= a1) {
      int d = b1 - a1;
      if (d < -3 || d > 3) {
        int a2 = a1 < bits ? findDiff(bp, a1, bits, pixel(bp, a1)) : bits;
        putBits(1, 3);  // horizontal
        // If a0 and a1 are both 0, the row begins with black, yet the pair must still open with an
        // empty white run. The pixel at a0 alone would give the wrong colour.
        if (a0 + a1 == 0 || pixel(bp, a0) == 0) {
          putRun(a1 - a0, false);
          putRun(a2 - a1, true);
        } else {
          putRun(a1 - a0, true);
          putRun(a2 - a1, false);
        }
        a0 = a2;
      } else {
        // Indexed by b1 - a1 + 3. A change 2 to the right of b1 gives d = -2 and entry 1, the code
        // 000011 that modeTable reads as kVR2.
        static constexpr Code kV[7] = {{3, 7, 0}, {3, 6, 0}, {3, 3, 0}, {1, 1, 0}, {2, 3, 0}, {2, 6, 0}, {2, 7, 0}};
        putBits(kV[d + 3].bits, kV[d + 3].length);
        a0 = a1;
      }
    } else {
      putBits(1, 4);  // pass
      a0 = b2;
    }
    if (a0 >= bits) break;
    int color = pixel(bp, a0);
    a1 = findDiff(bp, a0, bits, color);
    // b1 has to be a change to the opposite colour, right of a0. The first search finds reference
    // pixels of the current colour, the second the point where they end.
    b1 = findDiff(rp, a0, bits, !color);
    b1 = findDiff(rp, b1, bits, color);
  }
}

bool IgcTiffCompressorCCITTFax3::encodeRows(const unsigned char* data, std::int64_t size) {
  if (rowBytes_ <= 0) return false;
  // A last piece shorter than a row is not encoded.
  for (std::int64_t at = 0; at + rowBytes_ <= size; at += rowBytes_) {
    const unsigned char* row = data + at;
    // Worst case: about 2 codes of at most 25 bits per pixel pair, plus framing.
    flushData(rowBytes_ * 8 + 64);
    // Group 4 rows have no EOL and are coded against the row before, the first against the white
    // refRow_ from preEncode.
    if (group4()) {
      encode2D(row, refRow_.data());
      std::memcpy(refRow_.data(), row, static_cast<std::size_t>(rowBytes_));
      continue;
    }
    bool twoDRow = twoD_ && nextIs2D_;
    if (!(mode_ & kNoEol)) {
      putEol();
      // The tag bit that decodeRows reads after an EOL: 1 for a one-dimensional row, 0 for a
      // two-dimensional one.
      if (twoD_) putBits(twoDRow ? 0 : 1, 1);
    }
    if (twoD_) {
      if (!twoDRow) {
        encode1D(row);
        nextIs2D_ = true;
      } else {
        encode2D(row, refRow_.data());
        --k_;
      }
      // With maxK_ = 4, one one-dimensional row is followed by three two-dimensional ones. After
      // the third the reference is not copied, as the next row does without it.
      if (k_ == 0) {
        nextIs2D_ = false;
        k_ = maxK_ - 1;
      } else {
        std::memcpy(refRow_.data(), row, static_cast<std::size_t>(rowBytes_));
      }
    } else {
      encode1D(row);
    }
    if (mode_ & (kByteAlign | kWordAlign)) {
      if (outBits_ > 0) putBits(0, 8 - outBits_);
      // Word alignment adds a zero byte when the unit has an odd number of bytes so far.
      if ((mode_ & kWordAlign) && ((rawCc_ - outStart_) & 1)) putBits(0, 8);
    }
  }
  return true;
}

void IgcTiffCompressorCCITTFax3::flushBits() {
  if (outBits_ > 0) putBits(0, 8 - outBits_);
}

bool IgcTiffCompressorCCITTFax3::postEncode() {
  // encodeRows reserves room for its rows only, so the closing codes ask for their own.
  flushData(16);
  if (group4()) {
    // Two EOL codes in a row mark the end of Group 4 data. flushBits then fills the last byte with
    // zeros.
    putBits(1, 12);
    putBits(1, 12);
  }
  flushBits();
  return true;
}
