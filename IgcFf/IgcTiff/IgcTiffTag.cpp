/*
 * Converts TIFF directory entries to typed tag values and back. Reading goes through
 * reader.fetch(), which yields the entry's bytes, and then through intValue or realValue, which
 * widen the stored type to int32 or double. Writing hands writer.put() a type, an element count
 * and a pointer; the Short and Rational classes differ from their Int and Double counterparts in
 * narrowing the value first. Setters call touch(), while loading from a file does not leave a tag
 * marked as changed.
 */
#include "IgcFf/IgcTiff/IgcTiffTag.h"

#include <cmath>
#include <cstring>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

int IgcTiffTypeSize(int type) noexcept {
  // Indexed by the TIFF type code: type 5, a RATIONAL of two longs, gives 8. Codes outside 1 to 13
  // give 0, which callers can take as unknown type.
  static constexpr int kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type >= 1 && type <= 13 ? kSizes[type] : 0;
}

namespace {

template <class T>
T load(const unsigned char* p) noexcept {
  // Copied with memcpy because p need not be aligned for T. No byte swapping happens here, so the
  // bytes must already be in host order.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Integer values of an entry; false for a type integer fields do not take.
bool intValue(int type, const unsigned char* p, std::uint32_t i, std::int32_t& out) noexcept {
  // Signedness follows the stored type: the byte 0xC8 reads as 200 from a BYTE and as -56 from an
  // SBYTE.
  switch (type) {
    case kTiffByte: out = p[i]; return true;
    case kTiffSByte: out = static_cast<signed char>(p[i]); return true;
    case kTiffShort: out = load<std::uint16_t>(p + 2 * i); return true;
    case kTiffSShort: out = load<std::int16_t>(p + 2 * i); return true;
    // An unsigned LONG above 2147483647 comes out negative, 0xFFFFFFFF as -1. The bits are kept,
    // and writeEntry stores the same bits again.
    case kTiffLong:
    case kTiffSLong:
    case kTiffIfd: out = load<std::int32_t>(p + 4 * i); return true;
    default: return false;
  }
}

// Leaves out untouched and returns false for a type that is not real. A zero denominator is not
// reported: with IEEE doubles 1/0 gives infinity and 0/0 gives NaN, both of which toRational copes
// with on writing.
bool realValue(int type, const unsigned char* p, std::uint32_t i, double& out) noexcept {
  switch (type) {
    case kTiffRational: {
      auto n = load<std::uint32_t>(p + 8 * i), d = load<std::uint32_t>(p + 8 * i + 4);
      out = static_cast<double>(n) / static_cast<double>(d);
      return true;
    }
    case kTiffSRational: {
      auto n = load<std::int32_t>(p + 8 * i), d = load<std::int32_t>(p + 8 * i + 4);
      out = static_cast<double>(n) / static_cast<double>(d);
      return true;
    }
    case kTiffFloat: out = load<float>(p + 4 * i); return true;
    case kTiffDouble: out = load<double>(p + 8 * i); return true;
    default: return false;
  }
}

bool isIntType(int t) noexcept {
  return t == kTiffByte || t == kTiffShort || t == kTiffLong || t == kTiffSByte || t == kTiffSShort ||
         t == kTiffSLong || t == kTiffIfd;
}
bool isRealType(int t) noexcept {
  return t == kTiffRational || t == kTiffSRational || t == kTiffFloat || t == kTiffDouble;
}

// A RATIONAL for v: v * 8^k over 8^k, k as large as keeps both below 2^28.
void toRational(IgcTiffDir* dir, double v, std::uint32_t out[2]) {
  // Written as a negated test so that NaN lands here along with negative values. After the warning
  // the value continues as 0 and ends as 0/1.
  if (!(v >= 0.0)) {
    IgcTiffWarn(dir->fileName(), "Information lost writing value (%g) as (unsigned) RATIONAL", v);
    v = 0.0;
  } else if (v >= 4294967295.0) {
    IgcTiffWarn(dir->fileName(), "Information lost writing value (%g) as (unsigned) RATIONAL", v);
    out[0] = 0xFFFFFFFFu;
    out[1] = 1;
    return;
  }
  double d = 1.0;
  if (v != 0.0) {
    // The limit is tested before multiplying, so the results can pass 2^28 but stay below 2^31 and
    // fit the unsigned fields. 72 is scaled eight times, giving 1207959552 over 16777216. A value
    // already at 2^28 or more is rounded to a whole number over 1.
    while (v < 268435456.0 && d < 268435456.0) {
      v *= 8.0;
      d *= 8.0;
    }
  }
  out[0] = static_cast<std::uint32_t>(v + 0.5);
  out[1] = static_cast<std::uint32_t>(d);
}

}  // namespace

// Int and Short.
bool IgcTiffTagInt::acceptsType(int type) const { return isIntType(type); }

// An empty entry or a type that intValue refuses leaves the earlier value_ in place.
void IgcTiffTagInt::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  std::int32_t v;
  if (entry.count > 0 && intValue(entry.type, p, 0, v)) value_ = v;
}

void IgcTiffTagInt::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  std::uint32_t v = static_cast<std::uint32_t>(value_);
  writer.put(entry, kTiffLong, 1, &v);
}

// Keeps the low 16 bits: 65537 is written as 1 and -1 as 65535.
void IgcTiffTagShort::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  auto v = static_cast<std::uint16_t>(value_);
  writer.put(entry, kTiffShort, 1, &v);
}

// Int and Short arrays.
bool IgcTiffTagIntArray::acceptsType(int type) const { return isIntType(type); }

void IgcTiffTagIntArray::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  values_.clear();
  std::int32_t v = 0;
  // Checked once before sizing the array, so intValue cannot fail inside the loop. A wrong type
  // leaves the tag empty, not with its old values.
  if (!isIntType(entry.type)) return;
  values_.resize(entry.count);
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    intValue(entry.type, p, i, v);
    values_[i] = v;
  }
}

void IgcTiffTagIntArray::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  writer.put(entry, kTiffLong, static_cast<std::uint32_t>(values_.size()), values_.data());
}

void IgcTiffTagShortArray::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  auto& s = writer.scratch();
  s.resize(values_.size() * 2);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    auto v = static_cast<std::uint16_t>(values_[i]);
    std::memcpy(s.data() + 2 * i, &v, 2);
  }
  // The values are packed in the writer's scratch buffer and then copied, so the pointer given to
  // put() does not lie in a buffer the writer itself may use.
  std::vector<unsigned char> copy(s);
  writer.put(entry, kTiffShort, static_cast<std::uint32_t>(values_.size()), copy.data());
}

void IgcTiffTagIntArray::set(int count, const std::int32_t* values) {
  if (count > 0 && values)
    values_.assign(values, values + count);
  else
    values_.clear();
  touch();
}

// Writing past the end grows the array and fills the gap with zeros: setAt(5, 9) on two values
// leaves six, with indexes 2 to 4 at 0. A negative index is ignored.
void IgcTiffTagIntArray::setAt(int index, std::int32_t value) {
  if (index < 0) return;
  if (static_cast<std::size_t>(index) >= values_.size()) values_.resize(static_cast<std::size_t>(index) + 1, 0);
  values_[static_cast<std::size_t>(index)] = value;
  touch();
}

// Reading past the end grows the array as well, without touch(): at(5) on two values returns 0 and
// leaves six, which is then the count writeEntry uses.
std::int32_t IgcTiffTagIntArray::at(int index) {
  if (index < 0) return 0;
  if (static_cast<std::size_t>(index) >= values_.size()) values_.resize(static_cast<std::size_t>(index) + 1, 0);
  return values_[static_cast<std::size_t>(index)];
}

// Double and Rational.
bool IgcTiffTagDouble::acceptsType(int type) const { return isRealType(type); }

void IgcTiffTagDouble::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  double v;
  if (entry.count > 0 && realValue(entry.type, p, 0, v)) value_ = v;
}

void IgcTiffTagDouble::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  writer.put(entry, kTiffDouble, 1, &value_);
}

// toRational needs the directory just for the file name in its warning.
void IgcTiffTagRational::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  std::uint32_t r[2];
  toRational(writer.dir(), value_, r);
  writer.put(entry, kTiffRational, 1, r);
}

bool IgcTiffTagDoubleArray::acceptsType(int type) const { return isRealType(type); }

void IgcTiffTagDoubleArray::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  values_.clear();
  if (!isRealType(entry.type)) return;
  values_.resize(entry.count);
  for (std::uint32_t i = 0; i < entry.count; ++i) realValue(entry.type, p, i, values_[i]);
}

void IgcTiffTagDoubleArray::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  writer.put(entry, kTiffDouble, static_cast<std::uint32_t>(values_.size()), values_.data());
}

void IgcTiffTagDoubleArray::set(int count, const double* values) {
  if (count > 0 && values)
    values_.assign(values, values + count);
  else
    values_.clear();
  touch();
}

// The count passed on is in rationals, not words: three values fill six words in r but are written
// with count 3.
void IgcTiffTagRationalArray::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  std::vector<std::uint32_t> r(values_.size() * 2);
  for (std::size_t i = 0; i < values_.size(); ++i) toRational(writer.dir(), values_[i], &r[2 * i]);
  writer.put(entry, kTiffRational, static_cast<std::uint32_t>(values_.size()), r.data());
}

// Ascii.
int IgcTiffTagAscii::valueSize() const { return static_cast<int>(text_.size()); }

void IgcTiffTagAscii::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  text_.assign(p, p + entry.count);
  text_.back() = '\0';
}

void IgcTiffTagAscii::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  writer.put(entry, kTiffAscii, static_cast<std::uint32_t>(text_.size()), text_.data());
}

void IgcTiffTagAscii::set(const char* text) {
  if (text)
    text_.assign(text, text + std::strlen(text) + 1);
  else
    text_.clear();
  touch();
}

// Byte.
void IgcTiffTagByte::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  bytes_.assign(p, p + entry.count);
}

void IgcTiffTagByte::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  writer.put(entry, kTiffByte, static_cast<std::uint32_t>(bytes_.size()), bytes_.data());
}

void IgcTiffTagByte::set(int count, const unsigned char* bytes) {
  if (count > 0 && bytes)
    bytes_.assign(bytes, bytes + count);
  else
    bytes_.clear();
  touch();
}

// Raw.
void IgcTiffTagRaw::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  const unsigned char* p = reader.fetch(entry);
  setBytes(static_cast<int>(entry.count), p);
  // setBytes() ends in touch() as for an edit; the mark is taken back because loading is not a
  // change.
  setChanged(false);
}

void IgcTiffTagRaw::writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) {
  int n = valueSize();
  // buffer_ is null when there are no bytes, so it must not be dereferenced for n of 0.
  writer.put(entry, kTiffUndefined, static_cast<std::uint32_t>(n), n ? buffer_->data() : nullptr);
}

// Null data or a size of 0 or less drops the buffer. Otherwise the bytes go into a newly created
// buffer, not over the old one.
void IgcTiffTagRaw::setBytes(int n, const void* data) {
  if (!data || n <= 0) {
    buffer_ = nullptr;
  } else {
    buffer_ = IgcBufBase::create(IgcBufSpec(n));
    std::memcpy(buffer_->rwData(), data, static_cast<std::size_t>(n));
  }
  touch();
}

// Ignore.
void IgcTiffTagIgnore::readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) {
  // The value is neither fetched nor kept; the size is still worked out by the reader, and the
  // result dropped.
  static_cast<void>(reader.checkedSize(entry));
}
