/*
 * Reads one EXIF directory from a file into the tag members of IgcExifDir. read() loads the
 * 12-byte entries, brings their header fields into host byte order and pairs them with the members
 * in a single forward pass. For each pair readEntry() fetches the value, from the entry or from
 * elsewhere in the file, swaps it by type and passes it to the member's own read(), which converts
 * the types it accepts and ignores others.
 */
#include "IgcFf/IgcExifDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Igc/IgcByteSwap.h"
#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"

namespace {

// These codes are stored in the file and also index the size table in typeSize(), so they cannot
// be renumbered.
enum : unsigned {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
};

// Bytes of one value by type; type 0 counts as 1, types above 12 have none.
int typeSize(unsigned type) noexcept {
  // A rational is two 4-byte numbers, hence 8.
  static const int sizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type <= 12 ? sizes[type] : 0;
}

template <class T>
T load(const unsigned char* p) noexcept {
  // Copied because a value may start at an address not aligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// ---- members

void IgcExifTagInt::read(unsigned type, std::uint32_t count, const unsigned char* value) {
  // With no values the bytes mean nothing, so value_ keeps what it had. With several, only the
  // first is used.
  if (count == 0) return;
  switch (type) {
    case kByte: value_ = value[0]; break;
    case kShort: value_ = load<std::uint16_t>(value); break;
    // An unsigned value above INT32_MAX turns negative: 4294967295 is stored as -1.
    case kLong: value_ = static_cast<std::int32_t>(load<std::uint32_t>(value)); break;
    case kSByte: value_ = static_cast<std::int8_t>(value[0]); break;
    case kSShort: value_ = load<std::int16_t>(value); break;
    case kSLong: value_ = load<std::int32_t>(value); break;
    default: break;
  }
}

void IgcExifTagDouble::read(unsigned type, std::uint32_t count, const unsigned char* value) {
  if (count == 0) return;
  switch (type) {
    case kRational:
      // Numerator first, denominator four bytes later: 1 and 125 give 0.008. The division is done
      // in double, where a zero denominator gives infinity or NaN under IEEE rules.
      value_ = static_cast<double>(load<std::uint32_t>(value)) / load<std::uint32_t>(value + 4);
      break;
    case kSRational:
      value_ = static_cast<double>(load<std::int32_t>(value)) / load<std::int32_t>(value + 4);
      break;
    case kFloat: value_ = load<float>(value); break;
    case kDouble: value_ = load<double>(value); break;
    default: break;
  }
}

void IgcExifTagAscii::read(unsigned type, std::uint32_t count, const unsigned char* value) {
  if (type != kAscii) return;
  value_.reset(new char[count ? count : 1]);
  if (count) std::memcpy(value_.get(), value, count);
  // The count includes the terminator, so the last byte is forced to zero. A 5-byte "abcd" with
  // its terminator is unchanged, while five characters without one lose the fifth. A count of zero
  // gives an empty string.
  value_[count ? count - 1 : 0] = 0;
}

void IgcExifTagRaw::read(unsigned type, std::uint32_t count, const unsigned char* value) {
  if (type != kUndefined) return;
  // At least one byte is allocated, so an empty value still has a non-null buffer; count_ tells
  // the real length.
  value_.reset(new unsigned char[count ? count : 1]);
  if (count) std::memcpy(value_.get(), value, count);
  count_ = count;
}

// ---- the directory

IgcExifDir::IgcExifDir(IgcFileRaw* file, std::int64_t base, std::int64_t directory, bool swap)
    : members_{&exposureTime_,
               &fNumber_,
               &exposureProgram_,
               &spectralSensitivity_,
               &isoSpeedRatings_,
               &oecf_,
               &exifVersion_,
               &dateTimeOriginal_,
               &dateTimeDigitized_,
               &componentsConfiguration_,
               &compressedBitsPerPixel_,
               &shutterSpeedValue_,
               &apertureValue_,
               &brightnessValue_,
               &exposureBiasValue_,
               &maxApertureValue_,
               &subjectDistance_,
               &meteringMode_,
               &lightSource_,
               &flash_,
               &focalLength_,
               &makerNote_,
               &userComment_,
               &subSecTime_,
               &subSecTimeOriginal_,
               &subSecTimeDigitized_,
               &flashpixVersion_,
               &colorSpace_,
               &pixelXDimension_,
               &pixelYDimension_,
               &relatedSoundFile_,
               &interoperabilityOffset_,
               &flashEnergy_,
               &spatialFrequencyResponse_,
               &focalPlaneXResolution_,
               &focalPlaneYResolution_,
               &focalPlaneResolutionUnit_,
               &subjectLocation_,
               &exposureIndex_,
               &sensingMethod_,
               &fileSource_,
               &sceneType_,
               &cfaPattern_,
               &tag41731_,
               &tag41732_,
               &tag41733_},
      file_(file),
      base_(base),
      directory_(directory),
      swap_(swap) {}

IgcExifDir::~IgcExifDir() = default;

void IgcExifDir::read() {
  // The directory position, like the value offsets in readEntry(), is relative to base_.
  const std::int64_t at = base_ + directory_;
  std::uint16_t n;
  file_->read(&n, 2, at);
  if (swap_) IgcByteSwap2(&n, 1);

  // Limits the work and the buffers to as many entries as there are members. n itself stays
  // unchanged, because the position of the next-directory offset depends on it.
  const int taken = std::min<int>(n, memberCount);
  std::vector<Entry> entries(static_cast<std::size_t>(taken));
  std::vector<unsigned char> raw(static_cast<std::size_t>(taken) * 12);
  std::vector<unsigned char> scratch(512);
  if (taken > 0) file_->read(raw.data(), taken * 12, at + 2);
  for (int i = 0; i < taken; ++i) {
    Entry& e = entries[static_cast<std::size_t>(i)];
    const unsigned char* p = raw.data() + 12 * i;
    // Tag, type, count and value sit at bytes 0, 2, 4 and 8. Copying field by field keeps the file
    // layout independent of padding in Entry.
    std::memcpy(&e.tag, p, 2);
    std::memcpy(&e.type, p + 2, 2);
    std::memcpy(&e.count, p + 4, 4);
    std::memcpy(e.value, p + 8, 4);
    if (swap_) {
      IgcByteSwap2(&e.tag, 1);
      IgcByteSwap2(&e.type, 1);
      IgcByteSwap4(&e.count, 1);
      // An offset is a number; a value that fits stays as bytes until its type swaps it.
      if (static_cast<std::uint64_t>(e.count) * typeSize(e.type) > 4) IgcByteSwap4(e.value, 1);
    }
  }

  int cursor = 0;
  // The cursor moves on only when a member matches, so entries have to come in the order of
  // members_. With members A, B, C and entries A, C, member B is passed over and C takes the
  // second entry.
  for (IgcExifTag* member : members_) {
    if (cursor >= taken) break;
    const Entry& e = entries[static_cast<std::size_t>(cursor)];
    if (member->tag_ != e.tag) continue;
    readEntry(e, *member, scratch);
    // Set even if readEntry() gave up on the value: the flag says that the tag was present, not
    // that it was readable.
    member->flags_ |= IgcExifTag::flagFound;
    ++cursor;
  }

  std::uint32_t next;
  // The offset follows all n entries, not just those taken: for n = 3 it is at + 38. A nonzero one
  // is logged but not followed.
  file_->read(&next, 4, at + 2 + 12 * static_cast<std::int64_t>(n));
  if (swap_) IgcByteSwap4(&next, 1);
  if (next != 0 && IgcLogWants(1)) {
    char text[64];
    std::snprintf(text, sizeof text, "Bad value for nextDirOffset of %d", static_cast<int>(next));
    IgcLogString_::post(text, IgcNewWhere("IgcExifDir", __LINE__), 1);
  }
}

void IgcExifDir::readEntry(const Entry& e, IgcExifTag& member, std::vector<unsigned char>& scratch) {
  const int size = typeSize(e.type);
  // An unknown type is unreadable: the member stays empty.
  if (size == 0) return;
  // Computed in 64 bits, since 536870912 rationals would wrap to zero bytes in 32.
  const std::uint64_t bytes = static_cast<std::uint64_t>(e.count) * static_cast<std::uint64_t>(size);
  unsigned char inlineValue[4];
  unsigned char* value = inlineValue;
  // Must agree with the size test in read(), which has already swapped e.value when it is an
  // offset. The INT32_MAX limit below keeps the length within the int passed to the file read.
  if (bytes > 4) {
    const std::int64_t offset = base_ + load<std::uint32_t>(e.value);
    // A value that the file cannot hold is empty.
    if (bytes > static_cast<std::uint64_t>(INT32_MAX) || offset + static_cast<std::int64_t>(bytes) > file_->size())
      return;
    if (scratch.size() < bytes) scratch.resize(static_cast<std::size_t>(bytes));
    file_->read(scratch.data(), static_cast<int>(bytes), offset);
    value = scratch.data();
  } else {
    std::memcpy(inlineValue, e.value, 4);
  }
  unsigned char* v = value;
  // Swaps the local copy or the scratch buffer, so the entry itself stays as read. Single-byte
  // types need no swap.
  if (swap_) {
    switch (e.type) {
      case kShort:
      case kSShort: IgcByteSwap2(v, e.count); break;
      case kLong:
      case kSLong:
      case kFloat: IgcByteSwap4(v, e.count); break;
      case kRational:
      // Each rational holds two 4-byte words, so twice the count is swapped.
      case kSRational: IgcByteSwap4(v, 2 * static_cast<std::size_t>(e.count)); break;
      case kDouble: IgcByteSwap8(v, e.count); break;
      default: break;
    }
  }
  member.read(e.type, e.count, value);
}
