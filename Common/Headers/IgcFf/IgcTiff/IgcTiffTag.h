#pragma once
// The field objects of a TIFF directory: one per known tag, each knowing the
// field types it accepts, how to take its value from a directory entry and
// how to write it back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcBuf.h"

class IgcTiffDirReader;
class IgcTiffDirWriter;

// TIFF field types (6.0, and 13 IFD).
enum IgcTiffType : int {
  kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5, kTiffSByte = 6,
  kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9, kTiffSRational = 10, kTiffFloat = 11,
  kTiffDouble = 12, kTiffIfd = 13,
};
// Bytes per value of a type; 0 outside 1 to 13.
int IgcTiffTypeSize(int type) noexcept;

// One 12-byte directory entry, in host order once read.
struct IgcTiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  union {
    std::uint32_t offset;
    unsigned char bytes[4];
  } value{};
};
static_assert(sizeof(IgcTiffEntry) == 12);

class IgcTiffTag {
 public:
  enum : std::uint16_t { kPresent = 1, kChanged = 2, kNeverWritten = 4 };

  explicit IgcTiffTag(std::uint16_t tag) noexcept : tag_(tag) {}
  IgcTiffTag(const IgcTiffTag&) = delete;
  IgcTiffTag& operator=(const IgcTiffTag&) = delete;

  virtual bool acceptsType(int type) const = 0;
  virtual int valueSize() const = 0;
  virtual void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) = 0;
  virtual void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) = 0;

  std::uint16_t tag() const noexcept { return tag_; }
  bool present() const noexcept { return has(kPresent); }
  bool changed() const noexcept { return has(kChanged); }
  bool neverWritten() const noexcept { return has(kNeverWritten); }
  void setPresent(bool on) noexcept { set(kPresent, on); }
  void setChanged(bool on) noexcept { set(kChanged, on); }
  void touch() noexcept { flags_.fetch_or(kPresent | kChanged, std::memory_order_relaxed); }

 protected:
  ~IgcTiffTag() = default;  // fields are members of their directory
  // The bits are atomic: a directory being flushed marks every field
  // unchanged while readers of a file being saved ask whether a field is
  // present (the bits share one word).
  bool has(std::uint16_t bit) const noexcept { return flags_.load(std::memory_order_relaxed) & bit; }
  void set(std::uint16_t bit, bool on) noexcept {
    if (on)
      flags_.fetch_or(bit, std::memory_order_relaxed);
    else
      flags_.fetch_and(std::uint16_t(~bit), std::memory_order_relaxed);
  }
  std::uint16_t tag_;
  std::atomic<std::uint16_t> flags_{0};
};

// Integer conversion of an entry's values (BYTE, SHORT unsigned; SBYTE,
// SSHORT signed; LONG, SLONG, IFD as they are); an empty vector for another type.
class IgcTiffTagInt : public IgcTiffTag {
 public:
  IgcTiffTagInt(std::uint16_t tag, std::int32_t value) noexcept : IgcTiffTag(tag), value_(value) {}
  bool acceptsType(int type) const override;
  int valueSize() const override { return 4; }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  std::int32_t value() const noexcept { return value_; }
  std::uint32_t uvalue() const noexcept { return static_cast<std::uint32_t>(value_); }
  void set(std::int32_t v) noexcept {
    value_ = v;
    touch();
  }

 protected:
  std::int32_t value_;
};

class IgcTiffTagShort : public IgcTiffTagInt {
 public:
  using IgcTiffTagInt::IgcTiffTagInt;
  int valueSize() const override { return 2; }
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
};

class IgcTiffTagIntArray : public IgcTiffTag {
 public:
  explicit IgcTiffTagIntArray(std::uint16_t tag) noexcept : IgcTiffTag(tag) {}
  bool acceptsType(int type) const override;
  int valueSize() const override { return 4 * count(); }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  int count() const noexcept { return static_cast<int>(values_.size()); }
  const std::int32_t* values() const noexcept { return values_.data(); }
  // Replaces the values by a copy (none for count 0 or null values).
  void set(int count, const std::int32_t* values);
  // Grows with zeros to index + 1 when needed and stores the value.
  void setAt(int index, std::int32_t value);
  // The value at index; past the end the array grows with zeros (unchanged bit kept).
  std::int32_t at(int index);
  // The value at index, or 0 past the end (no growth).
  std::int32_t get(int index) const noexcept {
    return index >= 0 && index < count() ? values_[static_cast<std::size_t>(index)] : 0;
  }
  std::uint32_t uget(int index) const noexcept { return static_cast<std::uint32_t>(get(index)); }

 protected:
  std::vector<std::int32_t> values_;
};

class IgcTiffTagShortArray : public IgcTiffTagIntArray {
 public:
  using IgcTiffTagIntArray::IgcTiffTagIntArray;
  int valueSize() const override { return 2 * count(); }
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
};

class IgcTiffTagDouble : public IgcTiffTag {
 public:
  IgcTiffTagDouble(std::uint16_t tag, double value) noexcept : IgcTiffTag(tag), value_(value) {}
  bool acceptsType(int type) const override;
  int valueSize() const override { return 8; }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  double value() const noexcept { return value_; }
  void set(double v) noexcept {
    value_ = v;
    touch();
  }

 protected:
  double value_;
};

class IgcTiffTagRational : public IgcTiffTagDouble {
 public:
  using IgcTiffTagDouble::IgcTiffTagDouble;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
};

class IgcTiffTagDoubleArray : public IgcTiffTag {
 public:
  explicit IgcTiffTagDoubleArray(std::uint16_t tag) noexcept : IgcTiffTag(tag) {}
  bool acceptsType(int type) const override;
  int valueSize() const override { return 8 * count(); }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  int count() const noexcept { return static_cast<int>(values_.size()); }
  const double* values() const noexcept { return values_.data(); }
  void set(int count, const double* values);

 protected:
  std::vector<double> values_;
};

class IgcTiffTagRationalArray : public IgcTiffTagDoubleArray {
 public:
  using IgcTiffTagDoubleArray::IgcTiffTagDoubleArray;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
};

class IgcTiffTagAscii : public IgcTiffTag {
 public:
  explicit IgcTiffTagAscii(std::uint16_t tag) noexcept : IgcTiffTag(tag) {}
  bool acceptsType(int type) const override { return type == kTiffAscii; }
  int valueSize() const override;
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  // The text, or null.
  const char* text() const noexcept { return text_.empty() ? nullptr : text_.data(); }
  void set(const char* text);

 protected:
  std::vector<char> text_;  // with its NUL, or empty
};

class IgcTiffTagByte : public IgcTiffTag {
 public:
  explicit IgcTiffTagByte(std::uint16_t tag) noexcept : IgcTiffTag(tag) {}
  bool acceptsType(int type) const override { return type == kTiffByte; }
  int valueSize() const override { return count(); }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  int count() const noexcept { return static_cast<int>(bytes_.size()); }
  const unsigned char* bytes() const noexcept { return bytes_.data(); }
  void set(int count, const unsigned char* bytes);

 protected:
  std::vector<unsigned char> bytes_;
};

class IgcTiffTagRaw : public IgcTiffTag {
 public:
  explicit IgcTiffTagRaw(std::uint16_t tag) noexcept : IgcTiffTag(tag) {}
  bool acceptsType(int type) const override { return type == kTiffUndefined; }
  int valueSize() const override { return buffer_ ? buffer_->byteLength() : 0; }
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter& writer, IgcTiffEntry& entry) override;
  const IgcSmartPointer<IgcBufBase>& buffer() const noexcept { return buffer_; }
  // Shares the buffer (null clears).
  void set(const IgcSmartPointer<IgcBufBase>& buffer) noexcept {
    buffer_ = buffer;
    touch();
  }
  // A new buffer holding a copy of n bytes (null data clears).
  void setBytes(int n, const void* data);

 protected:
  IgcSmartPointer<IgcBufBase> buffer_;
};

class IgcTiffTagIgnore : public IgcTiffTag {
 public:
  explicit IgcTiffTagIgnore(std::uint16_t tag) noexcept : IgcTiffTag(tag) { flags_.store(kNeverWritten); }
  bool acceptsType(int) const override { return true; }
  int valueSize() const override { return 0; }
  // The value is checked as every field's is (type, size, place), then dropped.
  void readEntry(IgcTiffDirReader& reader, const IgcTiffEntry& entry) override;
  void writeEntry(IgcTiffDirWriter&, IgcTiffEntry&) override {}
};
