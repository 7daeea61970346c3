/*
 * Supports TIFF tests from two sides: Builder assembles a stream byte by byte in either byte
 * order, and decodeFile turns a file on disk into plain pixel buffers that tests can compare. With
 * Builder, data goes in first, because a directory entry holds the offset that data() returned;
 * dir() then appends the directory and setFirst() points the header at it. decodeImage reads
 * strips or tiles through IgcTiffDir and lays both out the same way, so differently organised
 * files can be compared directly. errorText and Waiter cover failures and request completion.
 */
#pragma once
// Fixtures of the TIFF tests: peer tools run at test time, hand-built TIFF
// streams, and whole images decoded through the library.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "Igc/IgcException.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcPathName.h"

namespace IgcTiffTest {

using PictavoTest::readFile;
using PictavoTest::TempDir;
using PictavoTest::writeFile;

inline int run(const std::string& command, std::string* out = nullptr) { return PictavoTest::runCommand(command, out); }

inline std::string convert() { return "/usr/bin/convert-im6.q16"; }

using FilePtr = IgcSmartPointer<IgcFileRaw>;
using TiffPtr = IgcSmartPointer<IgcTiff>;

inline FilePtr openFile(const std::string& path, int mode = IgcFileRaw::ModeRead) {
  return IgcFileRaw::open(IgcPathName(path.c_str()), mode);
}

inline TiffPtr openTiff(const FilePtr& f, bool lenient = false) { return TiffPtr(new IgcTiff(f.get(), 0, lenient)); }

// The text of a caught engine exception (released), or "" when f did not throw.
template <class F>
std::string errorText(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    // The whole cause chain is copied into t, outermost first, as in "A <- B", before e is given
    // up.
    std::string t = e->description();
    for (IgcException* c = e->causePtr(); c; c = c->causePtr()) t += std::string(" <- ") + c->description();
    IgcExceptionPtr released(e);
    return t;
  }
  return "";
}

// A receiver that lets a test wait until its request has been disposed of.
class Waiter : public IgcIoReceiver {
 public:
  void requestDone(IgcIoRequest*) override {}
  void requestIssued(IgcIoRequest*) override {}
  void dispose(IgcIoRequest*) override {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
    // Notifying under the lock keeps a waiter from returning and destroying cv_ while this call
    // still uses it.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The predicate covers a dispose that came before the wait. done_ is not reset, so one Waiter
    // serves one request.
    cv_.wait(l, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// A decoded image: plane by plane (one plane when contiguous), rows packed.
struct Image {
  std::int64_t rowBytes = 0;
  int rows = 0;
  int planes = 1;
  // Row y of plane p starts at (p * rows + y) * rowBytes.
  std::vector<unsigned char> bytes;
};

inline Image decodeImage(IgcTiffDir* d) {
  Image img;
  int planes = d->planarSeparate() ? d->samples() : 1;
  std::uint32_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
  // A separate plane holds one sample per pixel, a contiguous one holds them all: 8-bit RGB gives
  // 8 or 24 bits.
  std::int64_t pixelBits = static_cast<std::int64_t>(d->bits()) * (planes == 1 ? d->samples() : 1);
  // Rows round up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
  img.rowBytes = (pixelBits * w + 7) / 8;
  img.rows = static_cast<int>(h);
  img.planes = planes;
  img.bytes.assign(static_cast<std::size_t>(img.rowBytes * h * planes), 0);
  if (d->isTiled()) {
    std::uint32_t tw = d->tileWidth.uvalue(), tl = d->tileLength.uvalue();
    std::int64_t tileRow = d->tileRowSize();
    std::vector<unsigned char> tile(static_cast<std::size_t>(d->tileSize()));
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < h; y += tl)
        for (std::uint32_t x = 0; x < w; x += tw) {
          int t = d->computeTile(x, y, 0, p);
          d->readTile(t, tile.data(), static_cast<std::int64_t>(tile.size()), 0);
          // Exact only when a tile starts on a byte boundary, which TIFF's tile widths, multiples
          // of 16, ensure at any bit depth.
          std::int64_t xb = pixelBits * x / 8;
          // Drops the padding of the right-hand tiles: 8-bit gray 40 wide with 32-wide tiles
          // copies 32 bytes, then 8.
          std::int64_t n = std::min<std::int64_t>(tileRow, img.rowBytes - xb);
          for (std::uint32_t r = 0; r < tl && y + r < h; ++r)
            std::memcpy(&img.bytes[static_cast<std::size_t>((p * static_cast<std::int64_t>(h) + y + r) * img.rowBytes + xb)],
                        &tile[static_cast<std::size_t>(r * tileRow)], static_cast<std::size_t>(n));
        }
  } else {
    std::uint32_t rps = d->rowsPerStripValue();
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < h; y += rps) {
        // The last row is inclusive: 10 rows in strips of 4 give 0-3, 4-7 and 8-9. The sum is
        // 64-bit because a huge rows-per-strip value would wrap in 32.
        std::uint32_t last = std::min<std::uint64_t>(static_cast<std::uint64_t>(y) + rps, h) - 1;
        std::int64_t at = (p * static_cast<std::int64_t>(h) + y) * img.rowBytes;
        d->readSubStrip(y, last, &img.bytes[static_cast<std::size_t>(at)],
                        static_cast<std::int64_t>(img.bytes.size()) - at, p);
      }
  }
  return img;
}

// Every directory of a file, decoded.
inline std::vector<Image> decodeFile(const std::string& path) {
  // Declared before t, so the file reference outlives the TIFF object built on it.
  FilePtr f = openFile(path);
  TiffPtr t = openTiff(f);
  std::vector<Image> images;
  for (int i = 0; i < t->directoryCount(); ++i) images.push_back(decodeImage(t->directory(i, 0)));
  return images;
}

// A hand-built little- or big-endian TIFF stream.
class Builder {
 public:
  explicit Builder(bool bigEndian = false) : be_(bigEndian) {
    // The explicit length keeps the embedded zero bytes. Bytes 4 to 7, the first directory's
    // offset, stay 0 until setFirst.
    bytes_ = be_ ? std::string("MM\0\x2a\0\0\0\0", 8) : std::string("II\x2a\0\0\0\0\0", 8);
  }
  void put16(std::string& s, std::uint16_t v) const {
    if (be_) {
      s += char(v >> 8);
      s += char(v);
    } else {
      s += char(v);
      s += char(v >> 8);
    }
  }
  void put32(std::string& s, std::uint32_t v) const {
    if (be_) {
      put16(s, std::uint16_t(v >> 16));
      put16(s, std::uint16_t(v));
    } else {
      put16(s, std::uint16_t(v));
      put16(s, std::uint16_t(v >> 16));
    }
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  // Appends data (even-aligned); its offset.
  std::uint32_t data(const std::string& d) {
    // Padding comes before the offset is taken: after 3 bytes at offset 8, the next data starts at
    // 12, not 11.
    if (bytes_.size() & 1) bytes_ += '\0';
    std::uint32_t at = size();
    bytes_ += d;
    return at;
  }
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // value: inline value (SHORT in the low half) or offset
  };
  // Appends a directory; its offset. The next pointer is 0 (patch with link).
  std::uint32_t dir(const std::vector<Entry>& entries, std::uint32_t next = 0) {
    if (bytes_.size() & 1) bytes_ += '\0';
    std::uint32_t at = size();
    put16(bytes_, static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      put16(bytes_, e.tag);
      put16(bytes_, e.type);
      put32(bytes_, e.count);
      // A lone SHORT fills the first two bytes of the value field. Written with put32, a
      // big-endian 8 would be 00 00 00 08 and read back as 0.
      if (e.type == 3 && e.count == 1) {
        put16(bytes_, static_cast<std::uint16_t>(e.value));
        put16(bytes_, 0);
      } else {
        put32(bytes_, e.value);
      }
    }
    // This pointer sits at at + 2 + 12 * entries.size(), the position to give patch32 when
    // chaining directories.
    put32(bytes_, next);
    return at;
  }
  void setFirst(std::uint32_t off) {
    std::string s;
    put32(s, off);
    bytes_.replace(4, 4, s);
  }
  // Overwrites in place, so offsets already handed out stay valid; at + 4 must not pass size(), or
  // the stream would grow or replace would throw.
  void patch32(std::uint32_t at, std::uint32_t v) {
    std::string s;
    put32(s, v);
    bytes_.replace(at, 4, s);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  bool be_;
  std::string bytes_;
};

// A small 8-bit gray image of width x height, one strip, uncompressed.
inline std::string grayTiff(int width, int height, std::vector<Builder::Entry> extra = {}) {
  Builder b;
  std::string pixels(static_cast<std::size_t>(width * height), '\0');
  // Values wrap modulo 256: pixel 37 holds 259 - 256 = 3.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
  std::uint32_t at = b.data(pixels);
  // Width and height are written as SHORT, so each must be below 65536.
  std::vector<Builder::Entry> e = {{256, 3, 1, std::uint32_t(width)}, {257, 3, 1, std::uint32_t(height)},
                                   {258, 3, 1, 8},  {259, 3, 1, 1},  {262, 3, 1, 1},
                                   {273, 4, 1, at}, {277, 3, 1, 1},  {278, 3, 1, std::uint32_t(height)},
                                   {279, 4, 1, std::uint32_t(pixels.size())}};
  e.insert(e.end(), extra.begin(), extra.end());
  // TIFF wants ascending tags, and extra may hold any. An extra entry is added, not substituted:
  // repeating a tag from the list above leaves both, in unspecified order.
  std::sort(e.begin(), e.end(), [](const Builder::Entry& a, const Builder::Entry& c) { return a.tag < c.tag; });
  b.setFirst(b.dir(e));
  return b.bytes();
}

}  // namespace IgcTiffTest
