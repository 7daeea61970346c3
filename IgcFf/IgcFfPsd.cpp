/*
 * Reads and writes Photoshop files as horizontal bands of rows. On load, open() parses the header,
 * walks the sections in file order and works out where each channel's rows begin; readRows() then
 * fetches, decodes and interleaves a band on demand. On save, create() lays down the header,
 * resources and an empty layer section, and writeRows() stores planes at fixed positions after
 * them. Both directions share the geometry fields and channelStart_, so open() or create() must
 * have run before rows are moved. Metadata such as paths, profile and alpha settings passes
 * through the property bag.
 */
#include "IgcFf/IgcFfPsd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfFileBuffered__.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "IgcIo/IgcIoException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr int kHeaderSize = 26;
// The largest single read handed to the file.
constexpr std::int64_t kReadPiece = std::int64_t{1} << 30;

// File numbers are big-endian: bytes 01 02 give 258. Each byte is widened to unsigned before the
// shift, so a high top byte in be32 cannot run into the sign bit of an int.
unsigned be16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// fmt must hold exactly one %lld to match value. The exception is thrown as a pointer from new,
// which is why the handlers here catch IgcException*. Text beyond 63 characters is cut.
[[noreturn]] void unsupported(const char* fmt, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  throw new IgcFfPsdEx_Unsupported(text, IgcFfHere);
}

bool hasContour(const IgcPath& path) { return path.body()->contourCount() > 0; }

// Both ends are included and a NaN fails. The 0 that the save code uses for a missing flatness
// falls outside, so an absent value is not stored.
bool flatnessInRange(double f) { return f >= 0.2 && f <= 100; }

// A read cursor over the file through the shared buffered reader: every
// request is checked against the file's length there.
class Cursor {
 public:
  Cursor(IgcFfFileBuffered__* in, std::int64_t pos) : in_(in), pos_(pos) {}
  unsigned u16() {
    unsigned char b[2];
    in_->read(b, 2, pos_);
    pos_ += 2;
    return be16(b);
  }
  std::uint32_t u32() {
    unsigned char b[4];
    in_->read(b, 4, pos_);
    pos_ += 4;
    return be32(b);
  }
  // Moves n bytes on; a position past the file's end fails at once, so
  // sums of lengths from the file never grow without bound.
  void skip(std::int64_t n) {
    // The remaining length is compared with n, rather than pos_ + n with the length, so a huge n
    // cannot overflow the sum. A skip that lands exactly on the file's end is allowed.
    if (n < 0 || n > in_->length() - pos_) {
      unsigned char b;
      in_->read(&b, 1, in_->length());  // raises the file's end-of-file error
    }
    pos_ += n;
  }
  std::int64_t pos() const { return pos_; }

 private:
  IgcFfFileBuffered__* in_;
  std::int64_t pos_;
};

}  // namespace

// Asks for 28 bytes although only the first four are compared, so a file too short for that read
// is refused even with the right signature. The read's exception is taken over by drop and becomes
// a plain false.
bool IgcFfPsd::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    unsigned char head[28];
    file->read(head, sizeof head, 0);
    return std::memcmp(head, "8BPS", 4) == 0;
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

// Puts the flag in the bag at once; open() and create() replace it. isCompressed() answers from
// the bag and not from compressed_, so both have to be kept in step.
IgcFfPsd::IgcFfPsd() { bag()->put(new IgcBagItem_bool(IgcKey_PsdCompressed::id(), false)); }

IgcFfPsd::~IgcFfPsd() = default;

bool IgcFfPsd::isCompressed() const { return IgcBagValueOr<bool>(bag(), IgcKey_PsdCompressed::id(), false); }

void IgcFfPsd::throwEndOfFile() const {
  IgcString path = rawFile()->path().text();
  throw new IgcIoEx_Unexpected_EndOfFile(path.c_str(), IgcFfHere);
}

// The order follows the file: each section's length has to be read to find the next one.
// readHeader() comes first because path scaling needs width_ and height_, and buildRowTable()
// needs the channel count and row size.
void IgcFfPsd::open(IgcFileRaw* file, const IgcBag* options) {
  setFile(file);
  setDoAlpha(IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true));
  readHeader();

  IgcSmartPointer<IgcFfFileBuffered__> in;
  IgcFfFileBuffered__::create(in, rawFile(), 0);
  Cursor at(in.get(), kHeaderSize);
  // The argument is evaluated before skip() runs, so the four length bytes are already behind the
  // cursor when the section's own bytes are skipped.
  at.skip(at.u32());  // colour mode data
  const std::int64_t resourceLength = at.u32();
  const std::int64_t resourceStart = at.pos();
  // Skipping before parsing checks that the whole section lies in the file, so readResources() is
  // not started on a length that runs past the end. The layer section below is handled the same
  // way.
  at.skip(resourceLength);
  if (resourceLength > 0) readResources(resourceStart, resourceLength);
  const std::int64_t layerLength = at.u32();
  const std::int64_t layerStart = at.pos();
  at.skip(layerLength);
  hasLayerSection_ = layerLength > 0;
  if (hasLayerSection_) walkLayers(layerStart, layerLength);
  const int compression = static_cast<int>(at.u16());
  compressed_ = compression == 1;
  bag()->put(new IgcBagItem_bool(IgcKey_PsdCompressed::id(), compressed_));
  buildRowTable(at.pos(), compression);
  finish();
}

// Checks everything in local variables first and assigns the fields only at the end, so a rejected
// header leaves the geometry fields as they were. A failed read is reported as "not a PSD", with
// the read's exception passed along as the cause.
void IgcFfPsd::readHeader() {
  unsigned char h[kHeaderSize];
  IgcFileRaw* f = rawFile();
  try {
    f->read(h, kHeaderSize, 0);
  } catch (IgcException* e) {
    IgcString path = f->path().text();
    throw new IgcFfPsdEx_NotPsd(path.c_str(), IgcFfHere, e);
  }
  if (std::memcmp(h, "8BPS", 4) != 0 || be16(h + 4) != 1) {
    IgcString path = f->path().text();
    throw new IgcFfPsdEx_NotPsd(path.c_str(), IgcFfHere);
  }
  const int channels = static_cast<int>(be16(h + 12));
  const std::uint32_t height = be32(h + 14), width = be32(h + 18);
  const int depth = static_cast<int>(be16(h + 22));
  const int mode = static_cast<int>(be16(h + 24));
  if (depth != 1 && depth != 8 && depth != 16) unsupported("Photoshop pixel depth: %lld", depth);

  IrsPixelType type;
  switch (mode) {
    case 0:  // bitmap: one bit (or one byte) a pixel, set means black
      type = Irs::WB;
      if (depth == 16) unsupported("Photoshop pixel depth: %lld", depth);
      break;
    case 1:
      type = depth == 8 ? IrsPixelType(Irs::BW) : IrsPixelType(Irs::BW16);
      break;
    case 3:
      // Eight-bit RGB takes the library's default pixel type, which may be in BGR order;
      // readRows() checks for that and reverses the components.
      type = depth == 16 ? IrsPixelType(Irs::RGB16) : IrsPixelType(IrsDefaultPixelType());
      break;
    case 4:
      type = depth == 16 ? IrsPixelType(Irs::CMYK16) : IrsPixelType(Irs::CMYK);
      break;
    case 2:
      throw new IgcFfPsdEx_Unsupported("Photoshop pixel type: Indexed color", IgcFfHere);
    case 7:
      throw new IgcFfPsdEx_Unsupported("Photoshop pixel type: Multichannel", IgcFfHere);
    case 8:
      throw new IgcFfPsdEx_Unsupported("Photoshop pixel type: Duotone", IgcFfHere);
    case 9:
      throw new IgcFfPsdEx_Unsupported("Photoshop pixel type: Lab color", IgcFfHere);
    default:
      throw new IgcFfPsdEx_Unsupported("Photoshop pixel type: Unknown", IgcFfHere);
  }
  // One bit a sample is decoded only as a single bitmap channel.
  if (depth == 1 && (mode != 0 || channels != 1)) unsupported("Photoshop pixel depth: %lld", depth);
  // These limits keep later arithmetic and indexing in range: the sides fit the 32-bit fields, and
  // the channel count fits readRows()' arrays of kMaxChannels entries. At least the type's colour
  // channels must be present; any beyond them count as alpha, so RGB with 5 channels has 2.
  if (width < 1 || width > kMaxSide) unsupported("Photoshop image width: %lld", width);
  if (height < 1 || height > kMaxSide) unsupported("Photoshop image height: %lld", height);
  const int colour = type.numColorComponents();
  if (channels > kMaxChannels || channels < colour) unsupported("Photoshop channel count: %lld", channels);

  channels_ = channels;
  colorChannels_ = colour;
  bitsPerChannel_ = depth;
  width_ = static_cast<std::int32_t>(width);
  height_ = static_cast<std::int32_t>(height);
  // Rounds up to whole bytes, computed in 64 bits. Ten pixels at depth 1 give 17 / 8 = 2 bytes; at
  // depth 16 they give 167 / 8 = 20.
  bytesPerRow_ = static_cast<std::int32_t>((std::int64_t{width_} * depth + 7) / 8);
  setPixelType(type);
  setNumAlphaChannels(channels - colour);
  setFileDepth(depth * channels);
  setHasAlpha(channels > colour);
  setDim(width_, height_);
  setFileFormat(kPsd);
}

// Copies the resources the image needs into the bag. Items that are absent or hold only default
// values are left out, so a key's presence tells callers that the file carried something. Paths
// are scaled by width_ and height_, which readHeader() must have set.
void IgcFfPsd::readResources(std::int64_t start, std::int64_t length) {
  IgcSmartPointer<IgcFfPhotoshopResourceReader> res(
      new IgcFfBinaryFilePhotoshopResourceReader(rawFile(), length, start));
  double h = 0, v = 0;
  res->resolution(h, v);
  setDpi(h, v);
  bag()->put(new IgcBagItem_int(IgcKey_ImagePathCount::id(), res->pathCount_));
  const IgcPath clip = res->clipPath();
  if (hasContour(clip)) {
    bag()->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(),
                                      IgcFfPhotoshopPathDenormalize(clip, width_, height_)));
    // Flatness is stored only along with a clip path, and only when in range.
    if (flatnessInRange(res->clipPathFlatness_))
      bag()->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), res->clipPathFlatness_));
  }
  IgcPath paths[IgcFfPhotoshopResourceReader::embeddedPathCount];
  res->embeddedPaths(paths);
  static const int keys[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                             IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                             IgcKey_ImageEmbeddedPath5::id()};
  for (int i = 0; i < IgcFfPhotoshopResourceReader::embeddedPathCount; ++i)
    if (hasContour(paths[i]))
      bag()->put(new IgcBagItem_IgcPath(keys[i], IgcFfPhotoshopPathDenormalize(paths[i], width_, height_)));
  IgcSmartPointer<IgcBufBase> iptc = res->iptcRecord();
  if (iptc) bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_PhotoshopIptcRecord::id(), iptc));
  const alphaChannelParams a = res->alphaChannel();
  // An empty name, a zero colorIndicates and an opacity of 101 together count as "nothing set";
  // any one that differs gets the whole record stored. createFromProps() applies the same test.
  if (a.name[0] != 0 || a.colorIndicates != 0 || a.opacity != 101)
    bag()->put(new IgcBagItem_alphaChannelParameters(IgcKey_ImageAlphaChannelParams::id(), a));
  if (res->iccProfile_) bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), res->iccProfile_));
}

// Steps over every layer record and its channel data without decoding them. The only result kept
// is whether there are layers, but a length that leads past the file's end makes a skip throw, and
// so fails open().
void IgcFfPsd::walkLayers(std::int64_t start, std::int64_t length) {
  IgcSmartPointer<IgcFfFileBuffered__> in;
  IgcFfFileBuffered__::create(in, rawFile(), 0);
  Cursor at(in.get(), start);
  int count = 0;
  if (length >= 4 && at.u32() > 0) {
    // The count is a signed 16-bit number whose sign is dropped: FFFE reads as -2 and gives 2
    // layers. Without the cast it would be taken as 65534.
    count = static_cast<std::int16_t>(at.u16());
    count = count < 0 ? -count : count;
  }
  // The records, then per layer and channel a compression word heading
  // the channel's data (whose length includes the word). The lengths are
  // read again from the records rather than kept.
  const std::int64_t records = at.pos();
  // This first pass moves "at" past all the records, to the point where the first layer's channel
  // data begins. Each channel takes 6 bytes in a record, a 2-byte id and a 4-byte length, so 4
  // channels skip 24 bytes.
  for (int l = 0; l < count; ++l) {
    at.skip(16);
    at.skip(std::int64_t{at.u16()} * 6);
    at.skip(12);
    at.skip(at.u32());
  }
  // The second pass runs two cursors over one buffered reader: rec rereads the channel lengths
  // from the records while "at" moves through the data they describe. Layers and channels must be
  // taken in the same order in both places.
  Cursor rec(in.get(), records);
  for (int l = 0; l < count; ++l) {
    rec.skip(16);
    const unsigned n = rec.u16();
    for (unsigned c = 0; c < n; ++c) {
      rec.skip(2);
      const std::int64_t bytes = rec.u32();
      // A length below 2 has no room for the compression word, so only the stated 0 or 1 bytes are
      // passed over.
      if (bytes >= 2) {
        at.u16();
        at.skip(bytes - 2);
      } else {
        at.skip(bytes);
      }
    }
    rec.skip(12);
    rec.skip(rec.u32());
  }
  bag()->put(new IgcBagItem_bool(IgcKey_ImageHasLayers::id(), count != 0));
}

// Finds where the pixels of each channel start. Compressed data opens with a 2-byte count for
// every row of every channel, channel after channel, and a row's start is the running sum of the
// counts before it. With 3 channels of 100 rows the table takes 600 bytes and the first row begins
// at dataStart + 600.
void IgcFfPsd::buildRowTable(std::int64_t dataStart, int compression) {
  const std::int64_t rows = std::int64_t{channels_} * height_;
  if (compression != 1) {
    setRawLayout(dataStart);
    return;
  }
  // The counts must lie in the file before any room is made for them.
  if (rows * 2 > rawFile()->size() - dataStart) throwEndOfFile();
  std::vector<unsigned char> raw(static_cast<std::size_t>(rows * 2));
  rawFile()->read(raw.data(), static_cast<int>(raw.size()), dataStart);
  rowCounts_.resize(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) rowCounts_[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(be16(&raw[2 * i]));
  rowStarts_.resize(static_cast<std::size_t>(rows));
  std::int64_t at = dataStart + rows * 2;
  for (int c = 0; c < channels_; ++c) {
    channelStart_[c] = at;
    for (int y = 0; y < height_; ++y) {
      // Row y of channel c sits at c * height_ + y; readRows() uses the same formula, so the two
      // must change together.
      const std::size_t i = static_cast<std::size_t>(c) * height_ + y;
      rowStarts_[i] = at;
      at += rowCounts_[i];
    }
  }
}

void IgcFfPsd::setRawLayout(std::int64_t dataStart) {
  rowCounts_.clear();  // every row holds bytesPerRow_ bytes
  rowStarts_.clear();
  // Planes follow one another with no gaps: rows of 10 bytes and a height of 5 put the channels at
  // dataStart, + 50 and + 100. The product is formed in 64 bits because a plane's offset can
  // exceed an int.
  for (int c = 0; c < channels_; ++c) channelStart_[c] = dataStart + c * std::int64_t{bytesPerRow_} * height_;
}

// Fills exactly bytesPerRow_ bytes of row. For raw data count is not consulted, so src must hold a
// full row.
void IgcFfPsd::decodeRow(const unsigned char* src, std::int64_t count, unsigned char* row) const {
  const std::int64_t out = bytesPerRow_;
  if (!compressed_) {
    std::memcpy(row, src, static_cast<std::size_t>(out));
    return;
  }
  // PackBits, bounded by the row's count on input and its bytes on output;
  // what the data leaves unfilled is zero.
  std::int64_t i = 0, o = 0;
  while (i < count && o < out) {
    // A control byte of 0 or more copies the next n + 1 bytes, a negative one repeats the next
    // byte 1 - n times, and -128 does nothing. FE 41 02 10 20 30 gives 41 41 41 10 20 30.
    const int n = static_cast<signed char>(src[i++]);
    if (n >= 0) {
      const std::int64_t take = std::min<std::int64_t>({n + 1, count - i, out - o});
      std::memcpy(row + o, src + i, static_cast<std::size_t>(take));
      // Moves by the full run even if take was cut short; i may then pass count, which ends the
      // loop.
      i += n + 1;
      o += take;
    } else if (n != -128) {
      if (i >= count) break;
      const std::int64_t take = std::min<std::int64_t>(1 - n, out - o);
      std::memset(row + o, src[i++], static_cast<std::size_t>(take));
      o += take;
    }
  }
  if (o < out) std::memset(row + o, 0, static_cast<std::size_t>(out - o));
}

namespace {

// Spreads one decoded row of a channel over the samples at p, p + inc, ...
void spreadRow(const unsigned char* row, int width, int bits, unsigned char* p, std::ptrdiff_t inc) {
  if (bits == 1) {
    // The leftmost pixel is the highest bit: x = 10 reads row[1] shifted right by 5. A set bit
    // becomes 255 and a clear one 0, so one-bit files end up with byte samples like the 8-bit
    // ones.
    for (int x = 0; x < width; ++x, p += inc) *p = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
  } else {
    for (int x = 0; x < width; ++x, p += inc) *p = row[x];
  }
}

// Joins each big-endian byte pair into a native sample. The bit count is unnamed because it exists
// only to let fillPlane() call either overload in the same way.
void spreadRow(const unsigned char* row, int width, int, unsigned short* p, std::ptrdiff_t inc) {
  for (int x = 0; x < width; ++x, p += inc)
    *p = static_cast<unsigned short>((unsigned{row[2 * x]} << 8) | row[2 * x + 1]);
}

// Writes one decoded plane into an interleaved raster. The sample type selects the spreadRow()
// overload, and component is the offset of the channel within a pixel; alpha goes through its own
// access class with component 0.
template <class T, class Access>
void fillPlane(const IrsRas& ras, int component, int rows, int width, int bits, const unsigned char* rowsData,
               std::int64_t rowBytes) {
  Access acc;
  acc.openWhole(ras);
  T* line = acc.ptr() + component;
  for (int y = 0; y < rows; ++y, line += acc.rowInc())
    spreadRow(rowsData + y * rowBytes, width, bits, line, acc.pixelInc());
  acc.end();
}

}  // namespace

// Returns rows y0 up to but not including y1, clamped to the image, so a range wholly outside
// gives an empty raster. It works in two stages: locate and check every channel's band, then read,
// decode and spread them one at a time.
IrsRas IgcFfPsd::readRows(int y0, int y1, IgcSmartPointer<IgcAllocator> allocator) {
  y1 = std::clamp(y1, 0, height_);
  y0 = std::clamp(y0, 0, y1);
  const int rows = y1 - y0;
  const IrsPixelType type = pixelType();
  const bool alpha = hasAlpha() && doAlpha();
  const bool sixteen = bitsPerChannel_ == 16;
  const bool reversed = type == IrsPixelType(Irs::BGR) || type == IrsPixelType(Irs::BGR16);
  // At most one alpha channel is read, the first after the colours; further channels in the file
  // are left alone.
  const int readChannels = colorChannels_ + (alpha ? 1 : 0);
  IgcFileRaw* f = rawFile();
  // Where each channel's band lies; all of it must be in the file before
  // the raster or any buffer is made.
  std::int64_t bandPos[kMaxChannels], bandBytes[kMaxChannels];
  auto countOf = [&](int ch, int y) -> std::int64_t {
    return compressed_ ? rowCounts_[static_cast<std::size_t>(ch) * height_ + y] : bytesPerRow_;
  };
  for (int ch = 0; ch < readChannels; ++ch) {
    std::int64_t pos = channelStart_[ch] + std::int64_t{y0} * bytesPerRow_, bytes = std::int64_t{rows} * bytesPerRow_;
    if (compressed_) {
      const std::size_t first = static_cast<std::size_t>(ch) * height_ + y0;
      // With y0 equal to height_ the band is empty and the index may lie past the table's end for
      // the last channel, so the channel's start stands in.
      pos = y0 < height_ ? rowStarts_[first] : channelStart_[ch];
      // A channel's rows lie back to back, so the band ends where its last row does. Starts 600,
      // 610, 625 with counts 10, 15, 5 and rows 1 to 2 give pos 610 and 625 + 5 - 610 = 20 bytes.
      bytes = rows == 0 ? 0 : rowStarts_[first + rows - 1] + rowCounts_[first + rows - 1] - pos;
    }
    if (bytes > f->size() - pos) throwEndOfFile();
    bandPos[ch] = pos;
    bandBytes[ch] = bytes;
  }
  IrsRas ras;
  IrsCreateRas(ras, IrsRasSpec(type, IgcRect(0, y0, width_, y1)), alpha, false, allocator);
  if (rows == 0) return ras;
  std::vector<unsigned char> stored, decoded(static_cast<std::size_t>(rows) * bytesPerRow_);
  for (int ch = 0; ch < readChannels; ++ch) {
    const std::int64_t pos = bandPos[ch], bytes = bandBytes[ch];
    stored.resize(static_cast<std::size_t>(bytes));
    for (std::int64_t done = 0; done < bytes;) {
      // Pieces of at most 2^30 bytes keep the length within the int that read() is given, however
      // large the band is.
      const std::int64_t n = std::min(kReadPiece, bytes - done);
      f->read(stored.data() + done, static_cast<int>(n), pos + done);
      done += n;
    }
    const unsigned char* src = stored.data();
    for (int y = y0; y < y1; ++y) {
      decodeRow(src, countOf(ch, y), &decoded[static_cast<std::size_t>(y - y0) * bytesPerRow_]);
      // Compressed rows differ in length, so src moves by each row's own count, while the decoded
      // rows keep a fixed stride of bytesPerRow_.
      src += countOf(ch, y);
    }
    if (ch == colorChannels_) {
      if (sixteen)
        fillPlane<unsigned short, IrsBufAlphaWriteAccess<unsigned short>>(ras, 0, rows, width_, bitsPerChannel_,
                                                                          decoded.data(), bytesPerRow_);
      else
        fillPlane<unsigned char, IrsBufAlphaWriteAccess<unsigned char>>(ras, 0, rows, width_, bitsPerChannel_,
                                                                        decoded.data(), bytesPerRow_);
    } else {
      // The file stores red first. For a BGR raster channel 0 goes to component 2, channel 1 stays
      // in the middle and channel 2 goes to component 0.
      const int component = reversed ? colorChannels_ - 1 - ch : ch;
      if (sixteen)
        fillPlane<unsigned short, IrsBufWriteAccess<unsigned short>>(ras, component, rows, width_, bitsPerChannel_,
                                                                     decoded.data(), bytesPerRow_);
      else
        fillPlane<unsigned char, IrsBufWriteAccess<unsigned char>>(ras, component, rows, width_, bitsPerChannel_,
                                                                   decoded.data(), bytesPerRow_);
    }
  }
  // Inverts once all the planes are in place; writeRows() applies the same inversion before
  // storing, so a load and a save cancel out.
  if (type == IrsPixelType(Irs::CMYK) || type == IrsPixelType(Irs::CMYK16)) IgcFfInvertCmyk(ras);
  ras.setPremultiplied(true);
  return ras;
}

// Reduces the requested type to one that create() can store. The premultiplied form is chosen
// first, so the later comparisons need to name only premultiplied types. BGR and BGR16 stay as
// they are, and types of other colour groups pass through for create() to reject.
void IgcFfPsd::mapSavePixelType(IrsPixelType& type) {
  // Types without a partner (indexed, generic) keep their own form.
  if (!type.isPremultiplied() && type.premultPartner().id() != Irs::NoPixelTypeId) type.togglePremultiplied();
  const bool sixteen = type.dataType() == IgcDtBit16Id;
  switch (type.colorGroup()) {
    case Irs::CG_RGB:
      if (sixteen) {
        if (type != IrsPixelType(Irs::BGR16)) type = Irs::RGB16;
      } else if (type != IrsPixelType(Irs::BGR)) {
        type = Irs::RGB;
      }
      break;
    case Irs::CG_CMYK:
      type = sixteen ? Irs::CMYK16 : Irs::CMYK;
      break;
    case Irs::CG_Mono:
      type = sixteen ? Irs::BW16 : Irs::BW;
      break;
    default:
      break;
  }
}

// Fills the bag from the source's properties and then calls create(), which takes the paths, alpha
// settings, original type and profile from the bag. The puts therefore have to come before that
// call.
void IgcFfPsd::createFromProps(IgcFileRaw* file, const IgcBag* source) {
  bag()->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), IgcFfImageProps::originalPixelType(source)));
  const IgcPath clip = IgcFfImageProps::clipPath(source);
  if (hasContour(clip)) {
    bag()->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
    const double flatness = IgcBagValueOr<double>(source, IgcKey_ImageClipPathFlatness::id(), 0);
    if (flatnessInRange(flatness)) bag()->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), flatness));
  }
  static const int keys[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                             IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                             IgcKey_ImageEmbeddedPath5::id()};
  for (int i = 0; i < 5; ++i) {
    const IgcPath path = IgcFfImageProps::embeddedPath(source, i + 1);
    if (hasContour(path)) bag()->put(new IgcBagItem_IgcPath(keys[i], path));
  }
  const alphaChannelParams a = IgcFfImageProps::alphaChannel(source);
  if (a.name[0] != 0 || a.colorIndicates != 0 || a.opacity != 101)
    bag()->put(new IgcBagItem_alphaChannelParameters(IgcKey_ImageAlphaChannelParams::id(), a));
  IgcSmartPointer<IgcBufBase> icc = IgcFfImageProps::iccProfile(source);
  if (icc) {
    IgcSmartPointer<IgcBufBase> decoded = IgcFfIccProfileFromHex(icc.get());
    // When the hex decoding yields nothing, the profile is kept as it was given.
    bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), decoded ? decoded : icc));
  }
  const IgcXY size = IgcFfImageProps::dim(source);
  create(file, size, IgcFfImageProps::pixelType(source), IgcFfImageProps::dpi(source),
         IgcFfImageProps::doAlpha(source));
}

// Writes everything except the pixels. The layout is fixed: header at 0, empty colour mode length
// at 26, resource length at 30, resources at 34, then 6 zero bytes and the planes. Resources of
// 100 bytes put the zeros at 134 and the first plane at 140.
void IgcFfPsd::create(IgcFileRaw* file, IgcXY size, IrsPixelType type, IgcFXY dpi, bool doAlpha) {
  setFile(file);
  mapSavePixelType(type);
  int mode = 0;
  if (type == IrsPixelType(Irs::BW) || type == IrsPixelType(Irs::BW16))
    mode = 1;
  else if (type == IrsPixelType(Irs::RGB) || type == IrsPixelType(Irs::RGB16) || type == IrsPixelType(Irs::BGR) ||
           type == IrsPixelType(Irs::BGR16))
    mode = 3;
  else if (type == IrsPixelType(Irs::CMYK) || type == IrsPixelType(Irs::CMYK16))
    mode = 4;
  // Here 0 only marks that no branch matched: the bitmap mode that readHeader() accepts is not
  // offered for saving.
  if (mode == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Photoshop pixel type: %s", type.name());
    throw new IgcFfPsdEx_Unsupported(text, IgcFfHere);
  }
  if (size.x < 1 || size.x > kMaxSide || size.y < 1 || size.y > kMaxSide)
    unsupported("Photoshop image size: %lld", std::int64_t{size.x} * size.y);
  colorChannels_ = type.numColorComponents();
  channels_ = colorChannels_ + (doAlpha ? 1 : 0);
  bitsPerChannel_ = type.dataType() == IgcDtBit16Id ? 16 : 8;
  width_ = size.x;
  height_ = size.y;
  bytesPerRow_ = width_ * (bitsPerChannel_ / 8);

  unsigned char h[kHeaderSize + 4] = {'8', 'B', 'P', 'S', 0, 1};
  auto put16 = [](unsigned char* p, unsigned v) { p[0] = static_cast<unsigned char>(v >> 8), p[1] = static_cast<unsigned char>(v); };
  auto put32 = [&](unsigned char* p, std::uint32_t v) { put16(p, v >> 16), put16(p + 2, v & 0xFFFF); };
  put16(h + 12, static_cast<unsigned>(channels_));
  put32(h + 14, static_cast<std::uint32_t>(height_));
  put32(h + 18, static_cast<std::uint32_t>(width_));
  put16(h + 22, static_cast<unsigned>(bitsPerChannel_));
  put16(h + 24, static_cast<unsigned>(mode));
  file->write(h, sizeof h, 0);  // the header and an empty colour mode section

  setPixelType(type);
  setDim(width_, height_);
  setDpi(dpi.x, dpi.y);
  IgcSmartPointer<IgcFfPhotoshopResourceWriter> res(new IgcFfBinaryFilePhotoshopResourceWriter(file, 34));
  res->resolution_[0] = dpi.x;
  res->resolution_[1] = dpi.y;
  const IgcPath clip = IgcFfImageProps::clipPath(bag());
  if (hasContour(clip)) {
    // Bag paths are in image scale and the file's are normalized, the reverse of what
    // readResources() does. width_ and height_ must be set by now.
    res->clipPath_ = IgcFfPhotoshopPathNormalize(clip, width_, height_);
    const double flatness = IgcBagValueOr<double>(bag(), IgcKey_ImageClipPathFlatness::id(), 0);
    if (flatnessInRange(flatness)) res->clipPathFlatness_ = flatness;
  }
  for (int i = 0; i < IgcFfPhotoshopResourceWriter::embeddedPathCount; ++i) {
    const IgcPath path = IgcFfImageProps::embeddedPath(bag(), i + 1);
    if (hasContour(path)) res->embeddedPaths_[i] = IgcFfPhotoshopPathNormalize(path, width_, height_);
  }
  res->alphaChannel_ = IgcFfImageProps::alphaChannel(bag());
  const int original = IgcFfImageProps::originalPixelType(bag());
  const Irs::ColorGroup originalGroup = original ? IrsPixelType(original).colorGroup() : Irs::NoColorGroup;
  // A profile describes one kind of colour, so it is written only when the original image's colour
  // group matches that of the saved type. An unknown original type, 0, gives no group and normally
  // drops the profile.
  if (originalGroup == type.colorGroup()) res->iccProfile_ = IgcFfImageProps::iccProfile(bag());
  const std::int32_t total = res->totalSize();
  unsigned char len[4];
  put32(len, static_cast<std::uint32_t>(total));
  file->write(len, 4, 30);
  res->writeAll();
  const unsigned char empty[6] = {};
  file->write(empty, 6, 34 + std::int64_t{total});  // no layers, raw data
  setRawLayout(34 + std::int64_t{total} + 6);
  compressed_ = false;

  setHasAlpha(doAlpha);
  setDoAlpha(doAlpha);
  setFileDepth(bitsPerChannel_ * channels_);
  setFileFormat(kPsd);
  bag()->put(new IgcBagItem_bool(IgcKey_PsdCompressed::id(), false));
  finish();
}

// Stores a band of rows in the planes, and may be called for the bands in any order since each
// position is computed from y0. Rows outside the image are cut off; a raster that does not span
// the full width is ignored without an error.
void IgcFfPsd::writeRows(const IrsRasConst& rows) {
  const IgcRect r = rows.rect();
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
  if (y1 <= y0 || r.x0 != 0 || r.x1 < width_) return;
  // The type change and the CMYK inversion below alter samples, so they are done on a duplicate
  // and not on the caller's raster.
  IrsRas copy = IrsRas(rows).duplicate();
  const IrsPixelType t = copy.pixelType();
  if (t.dataType() != IgcDtBit16Id && t.colorGroup() == Irs::CG_RGB && t != IrsPixelType(Irs::RGB))
    copy.changePixelType(Irs::RGB);
  const IrsPixelType type = copy.pixelType();
  if (type == IrsPixelType(Irs::CMYK) || type == IrsPixelType(Irs::CMYKU) || type == IrsPixelType(Irs::CMYK16) ||
      type == IrsPixelType(Irs::CMYK16U))
    IgcFfInvertCmyk(copy);
  const bool sixteen = type.dataType() == IgcDtBit16Id;
  // Only BGR16 can still be reversed here, because the 8-bit RGB types have just been changed to
  // RGB.
  const bool reversed = type == IrsPixelType(Irs::BGR16);
  const int n = y1 - y0;
  const IgcRect band(0, y0, width_, y1);
  std::vector<unsigned char> out(static_cast<std::size_t>(n) * bytesPerRow_);
  for (int ch = 0; ch < channels_; ++ch) {
    const bool alphaChannel = ch == colorChannels_;
    const int component = reversed ? colorChannels_ - 1 - ch : ch;
    auto gather = [&](auto& acc, auto one) {
      for (int y = 0; y < n; ++y) {
        unsigned char* o = &out[static_cast<std::size_t>(y) * bytesPerRow_];
        for (int x = 0; x < width_; ++x) {
          // An accessor that was never opened has no buffer; "one" is then used for every sample.
          // This happens for alpha when the raster has none, and gives 255 or 65535.
          const unsigned v = acc.buffer() ? unsigned(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() +
                                                                (alphaChannel ? 0 : component)])
                                          : one;
          if (sixteen) {
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v);
          } else {
            *o++ = static_cast<unsigned char>(v);
          }
        }
      }
      acc.end();
    };
    // The colour plane, or the alpha plane (opaque when the raster has none).
    auto gatherPlane = [&](auto sample) {
      using T = decltype(sample);
      if (alphaChannel) {
        IrsBufAlphaReadAccess<T> acc;
        if (copy.hasAlpha()) acc.open(copy, band);
        gather(acc, unsigned{static_cast<T>(~T{0})});
      } else {
        IrsBufReadAccess<T> acc;
        acc.open(copy, band);
        gather(acc, 0u);
      }
    };
    // The zero passed in only carries the sample type to the generic lambda; its value is not
    // used.
    if (sixteen)
      gatherPlane(static_cast<unsigned short>(0));
    else
      gatherPlane(static_cast<unsigned char>(0));
    const std::int64_t at = channelStart_[ch] + std::int64_t{y0} * bytesPerRow_;
    const std::int64_t bytes = static_cast<std::int64_t>(out.size());
    for (std::int64_t done = 0; done < bytes;) {
      const std::int64_t piece = std::min(kReadPiece, bytes - done);
      rawFile()->write(out.data() + done, static_cast<int>(piece), at + done);
      done += piece;
    }
  }
}

// Refuses compressed files because writeRows() relies on rows of equal length at computed
// positions. A file that is not yet writable is switched over while the registry lock is held.
void IgcFfPsd::checkSave() {
  if (isCompressed()) throw new IgcFfPsdEx_Unsupported("Photoshop compressed save", IgcFfHere);
  IgcFileRaw* f = rawFile();
  if (f && !f->isWritable()) {
    IgcMutexLock hold(IgcFileRaw::registryLock());
    f->makeWritable();
  }
}
