#pragma once
// The Exif directory of an Exif JPEG file's TIFF structure: a fixed set of 46
// photographic tags, each a member of its own value class, filled from the
// directory's entries. Entries must come in ascending tag order: the walk
// pairs members and entries in step, so an unsorted or unknown entry stops all
// further matching.
//
// The directory is untrusted: value sizes are computed in 64 bits, and a value
// that passes the end of the file, or an entry of an unknown type, marks its
// member found with an empty value. Read failures of the file itself (the
// entry count, the entries, the next-directory offset) throw the file's
// exceptions and leave the directory partly filled.

#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"

// One member: its tag, its found flag and (in the subclass) its value.
class IgcExifTag {
 public:
  static constexpr std::uint16_t flagFound = 1;

  explicit IgcExifTag(std::uint16_t tag) noexcept : tag_(tag) {}
  IgcExifTag(const IgcExifTag&) = delete;
  IgcExifTag& operator=(const IgcExifTag&) = delete;

  bool found() const noexcept { return (flags_ & flagFound) != 0; }
  // Converts the entry's value (count values of the type, in machine order).
  // A type the member does not take leaves the value as it is.
  virtual void read(unsigned type, std::uint32_t count, const unsigned char* value) = 0;

  std::uint16_t tag_;
  std::uint16_t flags_ = 0;

 protected:
  ~IgcExifTag() = default;
};

// BYTE, SHORT, LONG (unsigned), SBYTE, SSHORT, SLONG (signed): the first value.
class IgcExifTagInt : public IgcExifTag {
 public:
  using IgcExifTag::IgcExifTag;
  void read(unsigned type, std::uint32_t count, const unsigned char* value) override;
  std::int32_t value_ = 0;
};
class IgcExifTagShort : public IgcExifTagInt {
 public:
  using IgcExifTagInt::IgcExifTagInt;
};

// RATIONAL, SRATIONAL (numerator / denominator), FLOAT, DOUBLE: the first value.
class IgcExifTagDouble : public IgcExifTag {
 public:
  using IgcExifTag::IgcExifTag;
  void read(unsigned type, std::uint32_t count, const unsigned char* value) override;
  double value_ = 0;
};
class IgcExifTagRational : public IgcExifTagDouble {
 public:
  using IgcExifTagDouble::IgcExifTagDouble;
};

// ASCII only: the text, its last byte forced to NUL; null until read.
class IgcExifTagAscii : public IgcExifTag {
 public:
  using IgcExifTag::IgcExifTag;
  void read(unsigned type, std::uint32_t count, const unsigned char* value) override;
  // The text, or "" when there is none.
  const char* text() const noexcept { return value_ ? value_.get() : ""; }
  std::unique_ptr<char[]> value_;
};

// UNDEFINED only: the bytes and their count.
class IgcExifTagRaw : public IgcExifTag {
 public:
  using IgcExifTag::IgcExifTag;
  void read(unsigned type, std::uint32_t count, const unsigned char* value) override;
  std::uint32_t count_ = 0;
  std::unique_ptr<unsigned char[]> value_;
};

class IgcExifDir {
 public:
  static constexpr int memberCount = 46;

  // base: file position of the TIFF header (every offset counts from it);
  // directory: offset of the Exif directory; swap: the TIFF structure's byte
  // order is not the machine's.
  IgcExifDir(IgcFileRaw* file, std::int64_t base, std::int64_t directory, bool swap);
  ~IgcExifDir();
  IgcExifDir(const IgcExifDir&) = delete;
  IgcExifDir& operator=(const IgcExifDir&) = delete;

  void read();

  // The members, in ascending tag order.
  IgcExifTagRational exposureTime_{33434};
  IgcExifTagRational fNumber_{33437};
  IgcExifTagShort exposureProgram_{34850};
  IgcExifTagAscii spectralSensitivity_{34852};
  IgcExifTagShort isoSpeedRatings_{34855};
  IgcExifTagRaw oecf_{34856};
  IgcExifTagRaw exifVersion_{36864};
  IgcExifTagAscii dateTimeOriginal_{36867};
  IgcExifTagAscii dateTimeDigitized_{36868};
  IgcExifTagRaw componentsConfiguration_{37121};
  IgcExifTagRational compressedBitsPerPixel_{37122};
  IgcExifTagRational shutterSpeedValue_{37377};
  IgcExifTagRational apertureValue_{37378};
  IgcExifTagRational brightnessValue_{37379};
  IgcExifTagRational exposureBiasValue_{37380};
  IgcExifTagRational maxApertureValue_{37381};
  IgcExifTagRational subjectDistance_{37382};
  IgcExifTagShort meteringMode_{37383};
  IgcExifTagShort lightSource_{37384};
  IgcExifTagShort flash_{37385};
  IgcExifTagRational focalLength_{37386};
  IgcExifTagRaw makerNote_{37500};
  IgcExifTagRaw userComment_{37510};
  IgcExifTagAscii subSecTime_{37520};
  IgcExifTagAscii subSecTimeOriginal_{37521};
  IgcExifTagAscii subSecTimeDigitized_{37522};
  IgcExifTagRaw flashpixVersion_{40960};
  IgcExifTagShort colorSpace_{40961};
  IgcExifTagInt pixelXDimension_{40962};
  IgcExifTagInt pixelYDimension_{40963};
  IgcExifTagAscii relatedSoundFile_{40964};
  IgcExifTagInt interoperabilityOffset_{40965};
  IgcExifTagRational flashEnergy_{41483};
  IgcExifTagRaw spatialFrequencyResponse_{41484};
  IgcExifTagRational focalPlaneXResolution_{41486};
  IgcExifTagRational focalPlaneYResolution_{41487};
  IgcExifTagShort focalPlaneResolutionUnit_{41488};
  IgcExifTagShort subjectLocation_{41492};
  IgcExifTagRational exposureIndex_{41493};
  IgcExifTagShort sensingMethod_{41495};
  IgcExifTagRaw fileSource_{41728};
  IgcExifTagRaw sceneType_{41729};
  IgcExifTagRaw cfaPattern_{41730};
  IgcExifTagRational tag41731_{41731};
  IgcExifTagRational tag41732_{41732};
  IgcExifTagRational tag41733_{41733};

  // The members in ascending tag order, for walking.
  IgcExifTag* members_[memberCount];

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    unsigned char value[4];
  };
  void readEntry(const Entry& entry, IgcExifTag& member, std::vector<unsigned char>& scratch);

  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t base_;
  std::int64_t directory_;
  bool swap_;
};
