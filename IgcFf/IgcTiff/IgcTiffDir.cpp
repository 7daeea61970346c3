/*
 * Keeps one TIFF directory in memory: it parses the entries into tag fields, writes them back,
 * derives strip and tile geometry, and moves pixel data to and from the file. read() fills the
 * fields and checks required tags; write() stores the entry block and links it into the chain. A
 * transfer checks the strip or tile mode, looks up the unit's place in the offset and byte count
 * tags, then copies raw bytes or runs an IgcTiffCompressor. stripCount() and tileCount() also
 * cache the units per plane, which the plane arithmetic elsewhere relies on. Storing whole units
 * is serialised by dataLock_.
 */
#include "IgcFf/IgcTiff/IgcTiffDir.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcLogEvent.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"

namespace {

// In the tile size tags this value is taken as the full image extent. rowsPerStripValue() also
// returns it for a RowsPerStrip of 0, which puts the whole image in one strip.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

// Division rounded up, as in up(10, 4) = 3. A zero on either side gives 0, so a missing size
// cannot cause a division by zero.
std::int64_t up(std::int64_t a, std::int64_t b) noexcept { return a == 0 || b == 0 ? 0 : (a + b - 1) / b; }

// Sizes from a file's fields (widths, lengths, bits and samples up to 2^32
// each) are products that may pass 64 bits: they saturate at kHuge, which
// is far above any unit this library reads or writes, and which a sum of
// two or a product with a small factor still holds. Factors of 0 or less give 0.
constexpr std::int64_t kHuge = std::int64_t(1) << 60;
std::int64_t mul(std::int64_t a, std::int64_t b) noexcept {
  if (a <= 0 || b <= 0) return 0;
  // The limit is tested by division before multiplying, so the product cannot overflow: for 2^40
  // and 2^30, 2^40 exceeds 2^60 / 2^30 = 2^30 and the result is kHuge.
  return a > kHuge / b ? kHuge : std::min(a * b, kHuge);
}
std::int64_t add(std::int64_t a, std::int64_t b) noexcept { return std::min(a + b, kHuge); }
// The bytes of a row of width pixels of samples samples of bits bits each.
std::int64_t rowBytes(std::int64_t bits, std::int64_t width, std::int64_t samples) noexcept {
  // Rows are padded to whole bytes: 10 pixels of one 1-bit sample are 10 bits and take 2 bytes.
  std::int64_t b = mul(mul(bits, width), samples);
  return b == 0 ? 0 : (b + 7) / 8;
}

// Reverses the multi-byte units of n values of a TIFF type in place.
void swapByType(int type, unsigned char* p, std::int64_t size) noexcept {
  // The size of the piece to reverse, not of the value: a rational is two 4-byte numbers, and
  // reversing all 8 bytes at once would exchange numerator and denominator.
  int unit = 0;
  switch (type) {
    case kTiffShort:
    case kTiffSShort: unit = 2; break;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    case kTiffIfd:
    case kTiffRational:
    case kTiffSRational: unit = 4; break;
    case kTiffDouble: unit = 8; break;
    default: return;
  }
  for (std::int64_t i = 0; i + unit <= size; i += unit) std::reverse(p + i, p + i + unit);
}

// Reverses the bytes of each whole T of n bytes at p.
template <class T>
void swapEach(unsigned char* p, std::int64_t n, T (*reverse)(T)) noexcept {
  // The values go through memcpy because p need not be aligned for T. A tail shorter than one T is
  // left as it is.
  for (std::int64_t i = 0; i + static_cast<std::int64_t>(sizeof(T)) <= n; i += sizeof(T)) {
    T v;
    std::memcpy(&v, p + i, sizeof(T));
    v = reverse(v);
    std::memcpy(p + i, &v, sizeof(T));
  }
}

std::uint16_t swap16(std::uint16_t v) noexcept { return __builtin_bswap16(v); }
std::uint32_t swap32(std::uint32_t v) noexcept { return __builtin_bswap32(v); }
std::uint64_t swap64(std::uint64_t v) noexcept { return __builtin_bswap64(v); }

// Reverses the bytes of each 16-, 32- or 64-bit sample of n bytes (other sizes are left alone).
void swabUnits(void* data, std::int64_t n, int bits) noexcept {
  auto* p = static_cast<unsigned char*>(data);
  if (bits == 16) swapEach(p, n, swap16);
  if (bits == 32) swapEach(p, n, swap32);
  if (bits == 64) swapEach(p, n, swap64);
}

// Bits per sample a strip or tile of this library can hold.
bool validBits(int b) noexcept { return b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 32 || b == 64; }

}  // namespace

// Reader.

IgcTiffDirReader::IgcTiffDirReader(IgcTiffDir* dir, int count) : entries(static_cast<std::size_t>(count)), dir_(dir) {
  value_.reserve(512);
}

// Gives the byte size of an entry's value, or throws if it is zero, above 2 GB or reaches past the
// end of the stream. fetch() depends on this check before it sizes its buffer from numbers found
// in the file.
std::int64_t IgcTiffDirReader::checkedSize(const IgcTiffEntry& entry) const {
  int ts = IgcTiffTypeSize(entry.type);
  std::int64_t size = static_cast<std::int64_t>(ts) * entry.count;
  if (size <= 0 || size > 0x7FFFFFFF) throw new IgcTiffEx_BadTag(IgcTiffHere);
  // Values of up to 4 bytes sit in the entry itself, so their offset field is data and must not be
  // tested as a position.
  if (size > 4 && static_cast<std::int64_t>(entry.value.offset) + size > dir_->file()->streamSize())
    throw new IgcTiffEx_BadTag(IgcTiffHere);
  return size;
}

// Returns the value in host byte order. The pointer leads into value_, which every fetch reuses
// and may reallocate, so a caller must be done with one value before it fetches the next.
const unsigned char* IgcTiffDirReader::fetch(const IgcTiffEntry& entry) {
  std::int64_t size = checkedSize(entry);
  IgcTiff* file = dir_->file();
  if (value_.size() < static_cast<std::size_t>(size)) value_.resize(static_cast<std::size_t>(size));
  if (size > 4)
    file->readAt(entry.value.offset, value_.data(), size);
  else
    std::memcpy(value_.data(), entry.value.bytes, static_cast<std::size_t>(size));
  // Inline values need this as well, since read() leaves them in file order.
  if (file->swap()) swapByType(entry.type, value_.data(), size);
  return value_.data();
}

// Writer.

void IgcTiffDirWriter::put(IgcTiffEntry& entry, int type, std::uint32_t count, const void* data) {
  // Type and count stay in host order here, and so does an outside offset; write() swaps them once
  // all entries are made. The value itself is put in file order at once.
  entry.type = static_cast<std::uint16_t>(type);
  entry.count = count;
  std::int64_t size = static_cast<std::int64_t>(IgcTiffTypeSize(type)) * count;
  IgcTiff* file = dir_->file();
  if (size <= 4) {
    // Clears all four bytes first, so that a shorter value, such as a single SHORT, leaves zeros
    // behind it.
    entry.value.offset = 0;
    if (size > 0) std::memcpy(entry.value.bytes, data, static_cast<std::size_t>(size));
    if (file->swap()) swapByType(type, entry.value.bytes, size);
    return;
  }
  // Swapping is done on a copy, because data belongs to the caller and must keep its host order.
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(data),
                                   static_cast<const unsigned char*>(data) + size);
  if (file->swap()) swapByType(type, bytes.data(), size);
  std::int64_t at = file->append(bytes.data(), size, 2);
  // Position 0 holds the file header and cannot be a value's place, so append() returning 0 is
  // taken as a failure.
  if (at == 0) throw new IgcEx_System(IgcSysErrno::last(), IgcTiffHere);
  entry.value.offset = static_cast<std::uint32_t>(at);
}

// Directory.

#define IGC_TIFF_INIT(tag, name, cls, ...) name(tag __VA_OPT__(, ) __VA_ARGS__),
IgcTiffDir::IgcTiffDir(IgcTiff* file) : IGC_TIFF_FIELDS(IGC_TIFF_INIT) file_(file) {
#undef IGC_TIFF_INIT
  // fields_ follows the order of IGC_TIFF_FIELDS. That list must be in ascending tag order,
  // because field() searches it by halves and writeEntries() emits entries in the same order,
  // which TIFF requires to be sorted.
  int i = 0;
#define IGC_TIFF_LIST(tag, name, cls, ...) fields_[i++] = &name;
  IGC_TIFF_FIELDS(IGC_TIFF_LIST)
#undef IGC_TIFF_LIST
}

IgcTiffDir::~IgcTiffDir() = default;

// Binary search over fields_; returns null for a tag that this class has no field for, which
// read() uses to skip unknown entries.
IgcTiffTag* IgcTiffDir::field(int tag) const noexcept {
  auto it = std::lower_bound(fields_, fields_ + kFieldCount, tag,
                             [](const IgcTiffTag* f, int t) { return f->tag() < t; });
  return it != fields_ + kFieldCount && (*it)->tag() == tag ? *it : nullptr;
}

const char* IgcTiffDir::fileName() const noexcept { return file_->fileName(); }

void IgcTiffDir::setAllChanged(bool on) noexcept {
  for (IgcTiffTag* f : fields_) f->setChanged(on);
}

int IgcTiffDir::changedCount() const noexcept {
  int n = 0;
  for (IgcTiffTag* f : fields_) n += f->changed();
  return n;
}

void IgcTiffDir::channelCountError(long count) const {
  char text[64];
  std::snprintf(text, sizeof text, "Cannot handle %ld-channel data", count);
  IgcTiffError(fileName(), "%s", text);
}

// Parses the directory at offset and returns the position of the next one, which is 0 at the end
// of a TIFF chain. With lenient set, missing size, offset and byte count tags are accepted, but
// bad entries and a missing colour map still throw.
std::uint32_t IgcTiffDir::read(std::uint32_t offset, bool lenient) {
  std::int64_t streamSize = file_->streamSize();
  // The sums are made in 64 bits, so an offset close to 4 GB cannot wrap round and pass the check.
  if (static_cast<std::int64_t>(offset) + 2 > streamSize) throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
  std::uint16_t count;
  file_->readAt(offset, &count, 2);
  if (file_->swap()) count = swap16(count);
  storedEntries_ = count;
  // The block is a 2-byte count, 12 bytes an entry and a 4-byte next pointer, so 10 entries need
  // 126 bytes from offset on.
  if (static_cast<std::int64_t>(offset) + 2 + 12 * static_cast<std::int64_t>(count) + 4 > streamSize)
    throw new IgcTiffEx_FileCorrupt(fileName(), IgcTiffHere);
  int used = count;
  if (count > kMaxTags) {
    IgcTiffWarn("readEntries", "TIFF Internal Error: MAX_TAGS limit (%d) exceeded", kMaxTags);
    used = kMaxTags;
  }
  IgcTiffDirReader reader(this, used);
  // The entries are read straight into the structs, so IgcTiffEntry must keep the 12-byte layout
  // of the file.
  if (used) file_->readAt(static_cast<std::int64_t>(offset) + 2, reader.entries.data(), 12 * used);
  for (IgcTiffEntry& e : reader.entries) {
    if (file_->swap()) {
      e.tag = swap16(e.tag);
      e.type = swap16(e.type);
      e.count = swap32(e.count);
      // The size test needs the type and count already swapped. Inline values stay in file order
      // for fetch(): a big-endian SHORT 8 is stored as 00 08 00 00, and swapping it as a LONG
      // would move it to the other half of the field.
      if (static_cast<std::int64_t>(IgcTiffTypeSize(e.type)) * e.count > 4) e.value.offset = swap32(e.value.offset);
    }
    IgcTiffTag* f = field(e.tag);
    // Skipped before the type is tested, so an unknown tag of an unusual type does not make the
    // directory unreadable.
    if (!f) continue;  // an unknown tag
    if (!f->acceptsType(e.type)) throw new IgcTiffEx_BadTag(IgcTiffHere);
    f->readEntry(reader, e);
    f->setPresent(true);
  }
  // A non-zero offset_ marks the directory as stored in the file; write() and checkWrite() act on
  // it.
  offset_ = offset;
  std::uint32_t next;
  // Uses the count from the file, not the limited one, since the pointer follows all stored
  // entries, even those that were ignored.
  file_->readAt(static_cast<std::int64_t>(offset) + 2 + 12 * static_cast<std::int64_t>(count), &next, 4);
  if (file_->swap()) next = swap32(next);

  if ((!imageWidth.present() || !imageLength.present()) && !lenient)
    throw new IgcTiffEx_RequiredTagMissing("\"Image Length\"", IgcTiffHere);
  if (tileWidth.present() && tileLength.present()) {
    // Called for its effects: it caches tilesPerImage_ and throws if the number of tiles does not
    // fit an int.
    tileCount();
    setTiled(true);
    if (!tileOffsets.present() && !lenient) throw new IgcTiffEx_RequiredTagMissing("\"Tile Offsets\"", IgcTiffHere);
    if (!tileByteCounts.present() && !lenient)
      throw new IgcTiffEx_RequiredTagMissing("\"Tile Byte Counts\"", IgcTiffHere);
  } else {
    // Must come before the loop below, because stripRows() uses the strips per plane cached here.
    int strips = stripCount();
    setTiled(false);
    if (!stripOffsets.present() && !lenient) throw new IgcTiffEx_RequiredTagMissing("\"Strip Offsets\"", IgcTiffHere);
    if (!stripByteCounts.present() && !lenient) {
      // Sizes can be worked out for uncompressed strips alone; the length of compressed data does
      // not follow from the geometry.
      if (compression.value() != 1) throw new IgcTiffEx_RequiredTagMissing("\"Strip Byte Counts\"", IgcTiffHere);
      // Made up from the geometry: the real rows of each strip, never past the file's end.
      std::vector<std::int32_t> counts(static_cast<std::size_t>(std::min(strips, stripOffsets.count())));
      std::int64_t line = scanlineSize();
      for (std::size_t s = 0; s < counts.size(); ++s) {
        std::int64_t n = mul(stripRows(static_cast<int>(s)), line);
        // Negative when the strip is said to start past the end of the file; the clamp then makes
        // its count 0.
        std::int64_t room = streamSize - static_cast<std::int64_t>(stripOffsets.uget(static_cast<int>(s)));
        n = std::clamp<std::int64_t>(std::min(n, room), 0, 0x7FFFFFFF);
        counts[s] = static_cast<std::int32_t>(n);
      }
      stripByteCounts.set(static_cast<int>(counts.size()), counts.data());
    }
  }
  // Photometric value 3 is palette colour, whose pixels are mere indices without a colour map, so
  // this holds for lenient reads too.
  if (photometric.value() == 3 && !colorMap.present())
    throw new IgcTiffEx_RequiredTagMissing("\"Colormap\"", IgcTiffHere);
  return next;
}

// An estimate with room to spare, not the exact size: entries count 24 bytes instead of 12 and
// values count double. Ten present fields with 100 bytes of values give 2 + 240 + 200 = 442.
std::int64_t IgcTiffDir::directorySize() const {
  std::int64_t n = 0, values = 0;
  for (IgcTiffTag* f : fields_) {
    if (!f->present()) continue;
    ++n;
    values += f->valueSize();
  }
  return 2 + 24 * n + 2 * values;
}

void IgcTiffDir::writeEntries(IgcTiffDirWriter& writer, std::vector<IgcTiffEntry>& entries) {
  resolutionUnit.setPresent(true);
  if (isTiled()) {
    int n = tileCount();
    if (n > 0) {
      tileOffsets.at(n - 1);
      tileByteCounts.at(n - 1);
    }
    tileOffsets.setPresent(true);
    tileByteCounts.setPresent(true);
  } else {
    int n = stripCount();
    if (n > 0) {
      stripOffsets.at(n - 1);
      stripByteCounts.at(n - 1);
    }
    stripOffsets.setPresent(true);
    stripByteCounts.setPresent(true);
  }
  // Values too big for their entry are appended to the file by writeEntry() through the writer, so
  // when this loop ends the entries hold final offsets.
  for (IgcTiffTag* f : fields_) {
    if (!f->present() || f->neverWritten()) continue;
    if (entries.size() >= static_cast<std::size_t>(IgcTiffDirWriter::kMaxEntries)) break;
    IgcTiffEntry e;
    e.tag = f->tag();
    f->writeEntry(writer, e);
    entries.push_back(e);
  }
}

// Stores the directory and links it from previous, or from the file header when previous is null.
// Needs a writable file and both image size tags.
void IgcTiffDir::write(IgcTiffDir* previous) {
  if (!file_->isWritable()) throw new IgcTiffEx_NoPermission(fileName(), IgcTiffHere);
  if (!imageWidth.present() || !imageLength.present())
    throw new IgcTiffEx_RequiredTagMissing("\"Image Length\"", IgcTiffHere);
  // Makes the next checkWrite() test the required tags again, as the fields may be altered after
  // this call.
  setFlag(kCheckedForWrite, false);
  // An empty ExtraSamples would become an entry with a count of 0, which checkedSize() refuses on
  // reading.
  if (extraSamples.present() && extraSamples.count() == 0) extraSamples.setPresent(false);
  // A directory that is already in the file and has no changed field needs no new block.
  if (offset_ != 0 && changedCount() == 0) return;

  IgcTiffDirWriter writer(this);
  std::vector<IgcTiffEntry> entries;
  entries.reserve(IgcTiffDirWriter::kMaxEntries);
  writeEntries(writer, entries);
  bool swap = file_->swap();
  if (swap) {
    for (IgcTiffEntry& e : entries) {
      // Taken before type and count are swapped, since afterwards they no longer give the size.
      // Inline values are skipped because put() has them in file order already.
      bool outside = static_cast<std::int64_t>(IgcTiffTypeSize(e.type)) * e.count > 4;
      e.tag = swap16(e.tag);
      e.type = swap16(e.type);
      e.count = swap32(e.count);
      if (outside) e.value.offset = swap32(e.value.offset);
    }
  }
  std::uint16_t n = static_cast<std::uint16_t>(entries.size());
  // Filled with zeros, so the last four bytes make a next pointer of 0, which ends the chain until
  // another directory is linked here.
  std::vector<unsigned char> block(2 + 12 * entries.size() + 4, 0);
  std::uint16_t nFile = swap ? swap16(n) : n;
  std::memcpy(block.data(), &nFile, 2);
  if (n) std::memcpy(block.data() + 2, entries.data(), 12 * entries.size());
  if (offset_ != 0) {
    file_->writeAt(offset_, block.data(), static_cast<std::int64_t>(block.size()) - 4);  // keeps the next pointer
  } else {
    std::int64_t at = file_->append(block.data(), static_cast<std::int64_t>(block.size()), 2);
    if (at == 0) throw new IgcEx_System(IgcSysErrno::last(), IgcTiffHere);
    offset_ = static_cast<std::uint32_t>(at);
  }
  // Where the next pointer of this block lies, for a following directory to write its own offset
  // to: with offset 8 and 10 entries it is 8 + 2 + 120 = 130.
  nextPos_ = offset_ + 2 + 12u * n;
  setAllChanged(false);

  std::uint32_t link = swap ? swap32(offset_) : offset_;
  // Byte 4 of a TIFF header holds the offset of the first directory. The link is written last,
  // when the block it leads to is already in the file.
  if (!previous)
    file_->writeAt(4, &link, 4);
  else if (previous->nextPos_ != 0)
    file_->writeAt(previous->nextPos_, &link, 4);
}

// Returns the position where data may start if the directory is placed at position, using the
// generous estimate of directorySize(). It also runs the write checks and sets the layout, so the
// size tags must be filled in before.
std::int64_t IgcTiffDir::reserveSpace(std::int64_t position) {
  if (!(flags() & kCheckedForWrite) && !offset_) setTiled(tileWidth.present() && tileLength.present());
  checkWrite(isTiled());
  if (isTiled()) {
    int n = tileCount();
    if (n > 0) {
      if (tileOffsets.at(n - 1) == 0) tileOffsets.setAt(n - 1, 0);
      if (tileByteCounts.at(n - 1) == 0) tileByteCounts.setAt(n - 1, 0);
    }
  } else {
    int n = stripCount();
    if (n > 0) {
      if (stripOffsets.at(n - 1) == 0) stripOffsets.setAt(n - 1, 0);
      if (stripByteCounts.at(n - 1) == 0) stripByteCounts.setAt(n - 1, 0);
    }
  }
  resolutionUnit.setPresent(true);
  // JPEG tables that are still to come are stood in for by 1000 zero bytes while the size is
  // taken, and removed again afterwards so that they are not written as real tables.
  bool measureTables = !file_->jpegTilesIncludeTables() && !jpegTables.present();
  if (measureTables) {
    static const unsigned char kZeros[1000] = {};
    jpegTables.setBytes(1000, kZeros);
  }
  std::int64_t end = position + directorySize();
  if (measureTables) {
    jpegTables.set(nullptr);
    jpegTables.setPresent(false);
  }
  return end;
}

// Geometry.

std::uint32_t IgcTiffDir::rowsPerStripValue() const noexcept {
  // A stored 0 becomes the largest value, which also keeps the divisions and remainders by this
  // result defined.
  std::uint32_t r = rowsPerStrip.uvalue();
  return r == 0 ? kAll : r;
}

// Returns the strips of all planes but caches those of one plane. With 100 rows, 32 rows a strip
// and 3 separate planes, stripsPerImage_ becomes 4 and the result is 12.
int IgcTiffDir::stripCount() {
  std::uint32_t length = imageLength.uvalue(), r = rowsPerStripValue();
  std::int64_t n = length == 0 ? 0 : (!rowsPerStrip.present() || length <= r) ? 1 : up(length, r);
  // Tested before the count is narrowed to int, and again after the planes are multiplied in.
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Strip count", n, IgcTiffHere);
  if (stripsPerImage_ != n) stripsPerImage_ = static_cast<int>(n);  // no write when unchanged: writers share it
  if (planarSeparate()) n *= std::max(0, samples());
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Strip count", n, IgcTiffHere);
  return static_cast<int>(n);
}

// Counts tiles as stripCount() does strips: one plane is cached, all planes are returned. An image
// of 1000 x 600 in tiles of 256 x 256 has 4 across and 3 down, so 12 a plane.
int IgcTiffDir::tileCount() {
  std::int64_t tw = tileWidth.uvalue() == kAll ? imageWidth.uvalue() : tileWidth.uvalue();
  std::int64_t tl = tileLength.uvalue() == kAll ? imageLength.uvalue() : tileLength.uvalue();
  std::int64_t td = tileDepth.uvalue() == kAll ? imageDepth.uvalue() : tileDepth.uvalue();
  std::int64_t n = 0;
  // Edge tiles are stored whole, so each direction rounds up. A tile size of 0 leaves the count at
  // 0, and unit checks then refuse any tile number.
  if (tw && tl && td) n = mul(mul(up(imageWidth.uvalue(), tw), up(imageLength.uvalue(), tl)), up(imageDepth.uvalue(), td));
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Tile count", n, IgcTiffHere);
  if (tilesPerImage_ != n) tilesPerImage_ = static_cast<int>(n);  // no write when unchanged: writers share it
  if (planarSeparate()) n *= std::max(0, samples());
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError("Tile count", n, IgcTiffHere);
  return static_cast<int>(n);
}

// The real rows of a strip, which are fewer for the last one of a plane. With 100 rows, 32 a strip
// and 4 strips a plane, strip 7 is the fourth of plane 1, starts at row 96 and has 4 rows.
std::uint32_t IgcTiffDir::stripRows(int strip) const noexcept {
  std::uint32_t r = rowsPerStripValue(), length = imageLength.uvalue();
  if (r >= length) return length;
  // Keeps the remainder defined while no strips have been counted yet.
  int perImage = std::max(1, stripsPerImage_);
  std::uint32_t inPlane = static_cast<std::uint32_t>(strip % perImage);
  std::uint64_t first = static_cast<std::uint64_t>(inPlane) * r;
  if (first >= length) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, length - first));
}

// Row 70 at 32 rows a strip is strip 2; in plane 1 of 4 strips each it is strip 6. The row is not
// checked against the image here: callers compare the result with stripCount(). stripsPerImage_
// must be up to date for separate planes.
int IgcTiffDir::computeStrip(std::uint32_t row, int sample) const {
  std::int64_t s = row / rowsPerStripValue();
  if (planarSeparate()) {
    if (sample < 0 || sample >= samples()) throw new IgcTiffEx_RangeError("Sample number", sample, IgcTiffHere);
    s += static_cast<std::int64_t>(sample) * stripsPerImage_;
  }
  return static_cast<int>(std::min<std::int64_t>(s, 0x7FFFFFFF));
}

int IgcTiffDir::computeTile(std::uint32_t x, std::uint32_t y, std::uint32_t z, int sample) const {
  std::int64_t tw = tileWidth.uvalue() == kAll ? imageWidth.uvalue() : tileWidth.uvalue();
  std::int64_t tl = tileLength.uvalue() == kAll ? imageLength.uvalue() : tileLength.uvalue();
  std::int64_t td = tileDepth.uvalue() == kAll ? imageDepth.uvalue() : tileDepth.uvalue();
  if (!tw || !tl || !td) return 1;
  std::int64_t across = up(imageWidth.uvalue(), tw), down = up(imageLength.uvalue(), tl),
               deep = up(imageDepth.uvalue(), td);
  // A flat image has a single layer, so whatever z the caller passes is ignored.
  if (imageDepth.value() == 1) z = 0;
  std::int64_t t;
  // Separate planes follow one another whole. With 4 x 3 tiles of 256 a plane, x 300 and y 500 lie
  // in column 1 of row 1, so sample 2 gives 24 + 4 + 1 = 29.
  if (planarSeparate())
    t = across * down * deep * sample + across * down * (z / td) + across * (y / tl) + x / tw;
  else
    t = across * down * (z / td) + across * (y / tl) + x / tw + sample;
  // Clamped before narrowing, so a far-off coordinate yields a number that the callers' range
  // checks refuse instead of one that wraps to a valid tile.
  return static_cast<int>(std::clamp<std::int64_t>(t, -1, 0x7FFFFFFF));
}

// Byte place of a pixel within its own tile, for samples of whole bytes. In a 256-wide tile with
// three 8-bit samples, x 300 and y 257 become 44 and 1, so the result is (44 + 256) * 3 = 900.
std::int64_t IgcTiffDir::tileByteOffset(std::uint32_t x, std::uint32_t y) const noexcept {
  std::int64_t tw = tileWidth.uvalue(), tl = tileLength.uvalue();
  if (!tw || !tl) return 0;
  std::int64_t per = planarSeparate() ? bits() / 8 : mul(samples(), bits() / 8);
  return mul(per, add(x % tw, mul(tw, y % tl)));
}

// Bytes of one image row as stored in a strip; with separate planes a row holds one sample a
// pixel.
std::int64_t IgcTiffDir::scanlineSize() const noexcept {
  return rowBytes(bits(), imageWidth.uvalue(), planarSeparate() ? 1 : samples());
}

std::int64_t IgcTiffDir::tileRowSize() const noexcept {
  if (!tileWidth.present() || !tileLength.present()) return 0;
  return rowBytes(bits(), tileWidth.uvalue(), planarSeparate() ? 1 : samples());
}

// YCbCr (6) in contiguous form is stored in subsampled blocks, so its units are smaller than rows
// times row size. JPEG (7) is excepted and sized as full pixels.
bool IgcTiffDir::subsampledUnits() const noexcept {
  return !planarSeparate() && photometric.value() == 6 && compression.value() != 7;
}

std::int64_t IgcTiffDir::subsampledSize(std::int64_t width, std::int64_t rows) const noexcept {
  std::int64_t h = defaultSubsampling_[0], v = defaultSubsampling_[1];
  if (yCbCrSubSampling.count() >= 2) {
    h = yCbCrSubSampling.get(0);
    v = yCbCrSubSampling.get(1);
  }
  if (h <= 0 || v <= 0) return 0;
  // Whole h x v blocks: h * v luma samples and two chroma samples each.
  std::int64_t s = mul(rowBytes(bits(), mul(h, up(width, h)), 1), mul(v, up(rows, v)));
  // Each h x v block adds two chroma samples to its luma. For 101 x 50 pixels of 8 bits at 2 x 2,
  // luma is 102 * 50 = 5100 bytes and chroma 2 * 1275, so 7650 in all.
  return add(s, mul(2, s / (h * v)));
}

std::int64_t IgcTiffDir::vStripSize(std::int64_t rows) const noexcept {
  if (subsampledUnits()) return subsampledSize(imageWidth.uvalue(), rows);
  return mul(rows, scanlineSize());
}

std::int64_t IgcTiffDir::vTileSize(std::int64_t rows) const noexcept {
  if (!tileWidth.present() || !tileLength.present() || tileDepth.value() == 0) return 0;
  if (subsampledUnits()) return mul(subsampledSize(tileWidth.uvalue(), rows), tileDepth.uvalue());
  return mul(mul(rows, tileRowSize()), tileDepth.uvalue());
}

// Checks.

void IgcTiffDir::checkRead(bool tiles) const {
  if (isTiled() != tiles) {
    if (tiles) throw new IgcTiffEx_NotTiled(IgcTiffHere);
    throw new IgcTiffEx_NotStrips(IgcTiffHere);
  }
  // Values a file may hold but no strip or tile of this library can.
  if (!validBits(bits())) throw new IgcTiffEx_RangeError("Bits per sample", bits(), IgcTiffHere);
  if (samples() < 1) throw new IgcTiffEx_RangeError("Samples per pixel", samples(), IgcTiffHere);
}

// Guards all writing. The layout is compared on each call, but the required tags are tested just
// once, until write() clears kCheckedForWrite.
void IgcTiffDir::checkWrite(bool tiles) {
  if (!file_->isWritable())
    throw new IgcTiffEx_WriteFailed(fileName(), IgcTiffHere, new IgcTiffEx_NoPermission(fileName(), IgcTiffHere));
  // A directory not yet in the file takes its layout from the tile tags when it is first checked;
  // a stored one keeps the layout it has.
  if (!(flags() & kCheckedForWrite) && !offset_) setTiled(tileWidth.present() && tileLength.present());
  if (isTiled() != tiles) {
    if (tiles) throw new IgcTiffEx_NotTiled(IgcTiffHere);
    throw new IgcTiffEx_NotStrips(IgcTiffHere);
  }
  if (flags() & kCheckedForWrite) return;
  if (!imageWidth.present() || !imageLength.present())
    throw new IgcTiffEx_RequiredTagMissing("\"Image width\"", IgcTiffHere);
  setFlag(kCheckedForWrite, true);
}

std::int64_t IgcTiffDir::unitBytes(bool tiled, int unit) const noexcept {
  return tiled ? tileByteCounts.uget(unit) : stripByteCounts.uget(unit);
}

void IgcTiffDir::checkUnitInFile(bool tiled, int unit, const char* what) const {
  std::int64_t off = tiled ? tileOffsets.uget(unit) : stripOffsets.uget(unit);
  std::int64_t n = unitBytes(tiled, unit);
  if (off + n > file_->streamSize()) throw new IgcTiffEx_RangeError(what, n, IgcTiffHere);
}

// Reading.

std::int64_t IgcTiffDir::readRawSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, void* buffer,
                                         std::int64_t maximum, int sample) {
  checkRead(false);
  int strip = computeStrip(firstRow, sample);
  if (strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  std::uint32_t length = imageLength.uvalue();
  // A length of 0 does not get this far: stripCount() is then 0 and the check above throws, so
  // length - 1 cannot wrap.
  if (lastRow >= length) lastRow = length - 1;
  std::int64_t rows = lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
  std::int64_t line = scanlineSize();
  // Bytes of the strip before firstRow: at 32 rows a strip, row 70 is preceded by 6 rows of its
  // strip.
  std::int64_t skip = mul(firstRow % rowsPerStripValue(), line);
  std::int64_t count = unitBytes(false, strip);
  std::int64_t n = compression.value() == 1 ? mul(line, rows) : count;
  if (maximum != -1) n = std::min(n, maximum);
  // Never past the strip's data or the file's end.
  if (compression.value() == 1 && count > 0) n = std::min(n, std::max<std::int64_t>(0, count - skip));
  std::int64_t at = static_cast<std::int64_t>(stripOffsets.uget(strip)) + skip;
  if (n < 0 || at + n > file_->streamSize()) throw new IgcTiffEx_RangeError("Strip byte count", count, IgcTiffHere);
  file_->readAt(at, buffer, n);
  swabSamples(buffer, n);
  return n;
}

// Copies the stored bytes as they are, without decoding or swapping, and at most the unit's byte
// count. The whole unit must lie in the file even when n asks for less.
void IgcTiffDir::readRawStripBytes(int strip, void* buffer, std::int64_t n) {
  checkUnitInFile(false, strip, "Strip byte count");
  file_->readAt(stripOffsets.uget(strip), buffer, std::min(n, unitBytes(false, strip)));
}

void IgcTiffDir::readRawTileBytes(int tile, void* buffer, std::int64_t n) {
  checkUnitInFile(true, tile, "Tile byte count");
  file_->readAt(tileOffsets.uget(tile), buffer, std::min(n, unitBytes(true, tile)));
}

std::int64_t IgcTiffDir::readEncodedStrip(int strip, void* buffer, std::int64_t maximum) {
  checkRead(false);
  if (strip < 0 || strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip", strip, IgcTiffHere);
  std::int64_t size = vStripSize(stripRows(strip));
  if (maximum != -1) size = std::min(size, maximum);
  // The size comes from fields of the file, so it is limited before any decoding starts.
  if (size > kMaxUnitBytes) throw new IgcTiffEx_RangeError("Strip size", size, IgcTiffHere);
  std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newDecoder(this));
  if (c) {
    c->startReadStrip(strip);
    // The last argument is the plane: strips of one plane are numbered together, so strip 6 at 4 a
    // plane belongs to plane 1.
    if (!c->decodeStrip(static_cast<unsigned char*>(buffer), size, strip / std::max(1, stripsPerImage_)))
      throw new IgcTiffEx_DecompressFailed(fileName(), IgcTiffHere);
    // Some decoders already give samples in host order; swapping those again would undo it.
    if (!c->deliversHostOrder()) swabSamples(buffer, size);
    return size;
  }
  std::int64_t at = stripOffsets.uget(strip);
  if (at + size > file_->streamSize()) throw new IgcTiffEx_RangeError("Strip byte count", unitBytes(false, strip), IgcTiffHere);
  file_->readAt(at, buffer, size);
  return size;
}

std::int64_t IgcTiffDir::readSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, void* buffer, std::int64_t maximum,
                                      int sample) {
  if (compression.value() == 1) return readRawSubStrip(firstRow, lastRow, buffer, maximum, sample);
  checkRead(false);
  int strip = computeStrip(firstRow, sample);
  if (strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  std::uint32_t length = imageLength.uvalue();
  if (lastRow >= length) lastRow = length - 1;
  std::int64_t rows = lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
  std::uint32_t stripRowsN = stripRows(strip);
  if (rows == stripRowsN) return readEncodedStrip(strip, buffer, maximum);
  static std::atomic<bool> warned{false};
  // The atomic exchange lets one caller through, so the warning appears at most once in a process,
  // even with several reading threads.
  if (!warned.exchange(true) && IgcLogWants(2))
    IgcLogString_::post("IgcTiffDir::readSubStrip: It is extremely inefficient to read compressed sub strips",
                        IgcTiffHere, 2);
  std::int64_t whole = vStripSize(stripRowsN);
  if (whole > kMaxUnitBytes) throw new IgcTiffEx_RangeError("Strip size", whole, IgcTiffHere);
  std::vector<unsigned char> temp(static_cast<std::size_t>(whole));
  // Compressed rows cannot be reached directly, so the whole strip is decoded to a temporary
  // buffer and the wanted rows are copied out.
  readEncodedStrip(strip, temp.data(), whole);
  std::int64_t line = scanlineSize();
  std::int64_t skip = mul(firstRow % rowsPerStripValue(), line);
  std::int64_t n = std::min(mul(rows, line), std::max<std::int64_t>(0, whole - skip));
  if (maximum != -1) n = std::min(n, maximum);
  std::memcpy(buffer, temp.data() + skip, static_cast<std::size_t>(n));
  return n;
}

std::int64_t IgcTiffDir::readTile(int tile, void* buffer, std::int64_t maximum, std::int64_t skip) {
  if (compression.value() == 1) return readRawTile(tile, buffer, maximum, skip);
  return readEncodedTile(tile, buffer, maximum);
}

std::int64_t IgcTiffDir::readRawTile(int tile, void* buffer, std::int64_t maximum, std::int64_t skip) {
  checkRead(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  std::int64_t count = unitBytes(true, tile);
  // Uncompressed data never fills more than the tile itself.
  if (compression.value() == 1) count = std::min(count, tileSize());
  if (skip < 0 || skip > count) throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  std::int64_t n = count - skip;
  // Here 0 as well as -1 means no limit, unlike the strip methods, where a maximum of 0 reads
  // nothing.
  if (maximum > 0) n = std::min(n, maximum);
  std::int64_t at = static_cast<std::int64_t>(tileOffsets.uget(tile)) + skip;
  if (at + n > file_->streamSize()) throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  file_->readAt(at, buffer, n);
  swabSamples(buffer, n);
  return n;
}

std::int64_t IgcTiffDir::readEncodedTile(int tile, void* buffer, std::int64_t maximum) {
  checkRead(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  std::int64_t size = tileSize();
  if (maximum != -1) size = std::min(size, maximum);
  if (size > kMaxUnitBytes) throw new IgcTiffEx_RangeError("Tile size", size, IgcTiffHere);
  std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newDecoder(this));
  // Without a decoder the tile is read raw, and readRawTile() does the byte swapping itself.
  if (!c) return readRawTile(tile, buffer, size, 0);
  c->startReadTile(tile);
  if (!c->decodeTile(static_cast<unsigned char*>(buffer), size, tile / std::max(1, tilesPerImage_)))
    throw new IgcTiffEx_DecompressFailed(fileName(), IgcTiffHere);
  if (!c->deliversHostOrder()) swabSamples(buffer, size);
  return size;
}

// Writing.

void IgcTiffDir::writeStrip(int strip, const void* data, std::int64_t length) {
  if (compression.value() == 1)
    writeRawStrip(strip, data, length);
  else
    writeEncodedStrip(strip, data, length);
}

void IgcTiffDir::writeTile(int tile, const void* data, std::int64_t length) {
  if (compression.value() == 1)
    writeRawTile(tile, data, length);
  else
    writeEncodedTile(tile, data, length);
}

void IgcTiffDir::storeUnit(bool tiled, int unit, const void* data, std::int64_t n, std::int64_t alignment) {
  IgcTiffTagIntArray& offsets = tiled ? tileOffsets : stripOffsets;
  IgcTiffTagIntArray& counts = tiled ? tileByteCounts : stripByteCounts;
  if (n > 0x7FFFFFFF) throw new IgcTiffEx_RangeError(tiled ? "Tile byte count" : "Strip byte count", n, IgcTiffHere);
  // Held from the lookup to the new count, so that two threads storing units cannot mix up the
  // place and size of one. Encoding happens before this and outside the lock.
  IgcMutexLock lock(dataLock_);
  std::int64_t off = offsets.uget(unit), reserved = counts.uget(unit);
  // Data that fits goes over the old area; larger data is appended and the old area is left
  // unused. As the count then shrinks to n, 900 bytes stored in a 1000-byte area leave room for
  // 900 next time, not 1000.
  if (off != 0 && n <= reserved) {
    // A reserved (preallocated or earlier) area that holds the data.
    file_->writeAt(off, data, n);
  } else {
    off = file_->append(data, n, alignment);
    // Offsets above 2 GB turn negative in the signed array, so they have to be read back through
    // uget().
    offsets.setAt(unit, static_cast<std::int32_t>(off));
  }
  counts.setAt(unit, static_cast<std::int32_t>(n));
}

void IgcTiffDir::writeRawStrip(int strip, const void* data, std::int64_t length) {
  checkWrite(false);
  if (strip < 0 || strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  IgcMutexLock lock(dataLock_);
  std::int64_t off = stripOffsets.uget(strip), count = stripByteCounts.uget(strip);
  if (off != 0) {
    // Unlike storeUnit(), raw data longer than the existing area is refused, not moved to the end
    // of the file.
    if (count > 0 && length > count) throw new IgcTiffEx_RangeError("Strip byte count", length, IgcTiffHere);
    file_->writeAt(off, data, length);
  } else {
    stripOffsets.setAt(strip, static_cast<std::int32_t>(file_->append(data, length, 0)));
  }
  // An existing count is kept even if this write was shorter, so the reserved size stays known.
  if (count == 0) stripByteCounts.setAt(strip, static_cast<std::int32_t>(length));
}

void IgcTiffDir::writeRawTile(int tile, const void* data, std::int64_t length) {
  checkWrite(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  IgcMutexLock lock(dataLock_);
  std::int64_t off = tileOffsets.uget(tile), count = tileByteCounts.uget(tile);
  if (off != 0) {
    if (count > 0 && length > count) throw new IgcTiffEx_RangeError("Tile byte count", length, IgcTiffHere);
    file_->writeAt(off, data, length);
  } else {
    // Raw tiles are appended at the file's alignment, whereas raw strips and encoded units pass 0.
    tileOffsets.setAt(tile, static_cast<std::int32_t>(file_->append(data, length, file_->alignment())));
  }
  if (count == 0) tileByteCounts.setAt(tile, static_cast<std::int32_t>(length));
}

namespace {

std::vector<unsigned char> encodeUnit(IgcTiffDir* dir, bool tiled, int unit, const void* data, std::int64_t length,
                                      int perImage) {
  std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newEncoder(dir));
  if (!c) throw new IgcTiffEx_Unsupported("Encoding with this compression", IgcTiffHere);
  // The compressor needs this order: buffer, current unit, preEncode, encode, postEncode, and
  // takeRawData last. postEncode may still add bytes; the LZW encoder, for one, writes its last
  // code and end marker there.
  c->setupWriteBuffer();
  if (tiled)
    c->setCurrentTile(unit);
  else
    c->setCurrentStrip(unit);
  const auto* p = static_cast<const unsigned char*>(data);
  // The chain stops at the first step that fails, so no later step works on a half-finished unit.
  bool ok = c->preEncode() && (tiled ? c->encodeTile(p, length, unit / std::max(1, perImage))
                                     : c->encodeStrip(p, length, unit / std::max(1, perImage))) &&
            c->postEncode();
  if (!ok) throw new IgcTiffEx_WriteFailed(dir->fileName(), IgcTiffHere);
  // Bits are reversed here unless the compressor puts them in the file's fill order itself; doing
  // both would restore the wrong order.
  const bool reverse = c->fillOrderReversed() && !c->ordersBits();
  std::vector<unsigned char> out = c->takeRawData();
  if (reverse) IgcTiffCompressor::reverseBits(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

}  // namespace

// Returns the encoded bytes without placing them in the file. Together with storeEncodedStrip()
// this lets the slow part run outside dataLock_.
std::vector<unsigned char> IgcTiffDir::encodeStrip(int strip, const void* data, std::int64_t length) {
  checkWrite(false);
  if (strip < 0 || strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip", strip, IgcTiffHere);
  return encodeUnit(this, false, strip, data, length, stripsPerImage_);
}

std::vector<unsigned char> IgcTiffDir::encodeTile(int tile, const void* data, std::int64_t length) {
  checkWrite(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  // Data beyond one tile is ignored.
  return encodeUnit(this, true, tile, data, std::min(length, tileSize()), tilesPerImage_);
}

void IgcTiffDir::storeEncodedStrip(int strip, const void* data, std::int64_t n) {
  checkWrite(false);
  if (strip < 0 || strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip", strip, IgcTiffHere);
  storeUnit(false, strip, data, n, 0);
}

void IgcTiffDir::storeEncodedTile(int tile, const void* data, std::int64_t n) {
  checkWrite(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  storeUnit(true, tile, data, n, 0);
}

void IgcTiffDir::writeEncodedStrip(int strip, const void* data, std::int64_t length) {
  const std::vector<unsigned char> bytes = encodeStrip(strip, data, length);
  storeEncodedStrip(strip, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void IgcTiffDir::writeEncodedTile(int tile, const void* data, std::int64_t length) {
  const std::vector<unsigned char> bytes = encodeTile(tile, data, length);
  storeEncodedTile(tile, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void IgcTiffDir::writeRawSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, const void* data,
                                  std::int64_t maximum, int sample) {
  checkWrite(false);
  int strip = computeStrip(firstRow, sample);
  if (strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  std::int64_t off = stripOffsets.uget(strip), count = stripByteCounts.uget(strip);
  // Part of a strip can be written only into an area that already exists, since appending it would
  // leave the place of the other rows undefined. preallocateData() provides such areas.
  if (off == 0 || count == 0)
    throw new IgcTiffEx_WriteFailed(fileName(), IgcTiffHere,
                                    new IgcTiffEx_Unsupported("Append raw sub-strip to image", IgcTiffHere));
  std::uint32_t length = imageLength.uvalue();
  if (lastRow >= length) lastRow = length - 1;
  std::int64_t rows = lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
  std::int64_t line = scanlineSize();
  std::int64_t skip = mul(firstRow % rowsPerStripValue(), line);
  // Cut to the strip's own area, so rows asked for beyond it cannot overwrite the next strip.
  std::int64_t n = std::min(mul(line, rows), std::max<std::int64_t>(0, count - skip));
  if (maximum != -1) n = std::min(n, maximum);
  file_->writeAt(off + skip, data, n);
}

// Gives every unit without an offset an area from position on and returns the first free position
// after them. Three strips of 1000 bytes from 5000 on get 5000, 6000 and 7000, and the result is
// 8000. Only the tags change; nothing is written to the file.
std::int64_t IgcTiffDir::preallocateData(std::int64_t position) {
  bool tiled = isTiled();
  int n = tiled ? tileCount() : stripCount();
  IgcTiffTagIntArray& offsets = tiled ? tileOffsets : stripOffsets;
  IgcTiffTagIntArray& counts = tiled ? tileByteCounts : stripByteCounts;
  // The uncompressed size of a whole unit (a strip of RowsPerStrip rows, never more than the image's).
  std::int64_t s = tiled ? tileSize() : vStripSize(std::min(rowsPerStripValue(), imageLength.uvalue()));
  if (s > 0x7FFFFFFF) throw new IgcTiffEx_RangeError(tiled ? "Tile size" : "Strip size", s, IgcTiffHere);
  for (int i = 0; i < n; ++i) {
    // Units that already have a place keep it and use up no space here.
    if (offsets.get(i) != 0) continue;
    offsets.setAt(i, static_cast<std::int32_t>(position));
    counts.setAt(i, static_cast<std::int32_t>(s));
    position += s;
  }
  return position;
}

void IgcTiffDir::swabSamples(void* data, std::int64_t n) const noexcept {
  if (!swabDecodedSamples() || !file_->swap()) return;
  swabUnits(data, n, bits());
}

// Asynchronous transfers.

namespace {

// Reverses the 16-, 32- or 64-bit samples of a finished read into host order.
class IgcTiffReadReceiver : public IgcIoReceiver {
 public:
  explicit IgcTiffReadReceiver(int bits) noexcept : bits_(bits) {}
  void requestDone(IgcIoRequest* request) override {
    IgcIoRequestState s = request->state();
    if (s == IgcIoRequestState::Done) {
      auto* p = static_cast<unsigned char*>(request->rawData());
      // The bytes really transferred, which may be fewer than were asked for.
      std::int64_t n = request->transferBytes();
      if (!p) return;
      swabUnits(p, n, bits_);
    } else if (static_cast<int>(s) < 4 || static_cast<int>(s) > 9) {
      IgcPostException(new IgcIoEx_BadEnum(IgcTiffHere));
    }
  }
  void requestIssued(IgcIoRequest*) override {}
  // The receiver frees itself here, so it must be created with new and not be used by its creator
  // once attached.
  void dispose(IgcIoRequest*) override { delete this; }

 private:
  int bits_;
};

void addSwapReceiver(IgcTiffDir* dir, IgcIoRequest* request) {
  int b = dir->bits();
  if ((b == 16 || b == 32 || b == 64) && dir->file()->swap()) {
    auto* r = new IgcTiffReadReceiver(b);
    try {
      request->attachReceiver(r);
    } catch (...) {
      // If attaching fails, no request will call dispose(), so the receiver is freed here.
      delete r;
      throw;
    }
  }
}

}  // namespace

// Starts the read and returns; the request's buffer must stay valid until it is done. The request
// is shortened if it asks for more than the tile holds after skip.
void IgcTiffDir::issueTileRead(int tile, IgcIoRequest* request, std::int64_t skip) {
  checkRead(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  std::int64_t count = unitBytes(true, tile);
  if (skip < 0 || skip > count) throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  if (request->length() > count - skip) request->setLength(static_cast<std::int32_t>(count - skip));
  std::int64_t at = static_cast<std::int64_t>(tileOffsets.uget(tile)) + skip;
  if (at + request->length() > file_->streamSize()) throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  request->setOffset(at);
  // Attached before the request is issued, since the read could otherwise finish before its
  // samples can be swapped.
  addSwapReceiver(this, request);
  file_->issueRead(request);
}

void IgcTiffDir::issueSubStripRead(std::uint32_t firstRow, std::uint32_t lastRow, IgcIoRequest* request, int sample) {
  checkRead(false);
  int strip = computeStrip(firstRow, sample);
  if (strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  std::uint32_t length = imageLength.uvalue();
  if (lastRow >= length) lastRow = length - 1;
  std::int64_t rows = lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
  std::int64_t line = scanlineSize();
  std::int64_t n = compression.value() == 1 ? mul(line, rows) : unitBytes(false, strip);
  // A longer request is cut to the wanted rows; a shorter one is left alone.
  if (request->length() > n) request->setLength(static_cast<std::int32_t>(n));
  std::int64_t at = static_cast<std::int64_t>(stripOffsets.uget(strip)) + mul(firstRow % rowsPerStripValue(), line);
  if (at + request->length() > file_->streamSize())
    throw new IgcTiffEx_RangeError("Strip byte count", unitBytes(false, strip), IgcTiffHere);
  request->setOffset(at);
  addSwapReceiver(this, request);
  file_->issueRead(request);
}

void IgcTiffDir::issueTileWrite(int tile, IgcIoRequest* request) {
  checkWrite(true);
  if (tile < 0 || tile >= tileCount()) throw new IgcTiffEx_RangeError("Tile number", tile, IgcTiffHere);
  // Covers both the test for an offset and the recording of a new one; without it two writers of a
  // new tile could each append their own copy.
  IgcMutexLock lock(dataLock_);
  std::int64_t off = tileOffsets.uget(tile), count = tileByteCounts.uget(tile);
  if (off != 0) {
    if (count > 0 && request->length() > count)
      throw new IgcTiffEx_RangeError("Tile byte count", request->length(), IgcTiffHere);
    request->setOffset(off);
    file_->issueWrite(request);
  } else {
    // The place is fixed when the append is issued, so offset and count are recorded at once, not
    // when the data has arrived.
    std::int64_t at = file_->issueAppend(request, file_->alignment());
    tileOffsets.setAt(tile, static_cast<std::int32_t>(at));
    tileByteCounts.setAt(tile, request->length());
  }
}

void IgcTiffDir::issueSubStripWrite(std::uint32_t firstRow, std::uint32_t lastRow, IgcIoRequest* request, int sample) {
  checkWrite(false);
  int strip = computeStrip(firstRow, sample);
  if (strip >= stripCount()) throw new IgcTiffEx_RangeError("Strip number", strip, IgcTiffHere);
  std::int64_t off = stripOffsets.uget(strip), count = stripByteCounts.uget(strip);
  // As in writeRawSubStrip(), the strip must have its area already.
  if (off == 0 || count == 0)
    throw new IgcTiffEx_Unsupported("Append raw sub-strip to image: must preallocate strip data.", IgcTiffHere);
  std::uint32_t length = imageLength.uvalue();
  if (lastRow >= length) lastRow = length - 1;
  std::int64_t rows = lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
  std::int64_t line = scanlineSize();
  std::int64_t skip = mul(firstRow % rowsPerStripValue(), line);
  std::int64_t n = std::min(mul(line, rows), std::max<std::int64_t>(0, count - skip));
  // Keeps the transfer within the chosen rows and the strip's area: at skip 600 in a 1000-byte
  // strip, at most 400 bytes are written.
  if (request->length() > n) request->setLength(static_cast<std::int32_t>(n));
  request->setOffset(off + skip);
  file_->issueWrite(request);
}
