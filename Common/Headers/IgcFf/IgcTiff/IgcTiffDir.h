#pragma once
// One TIFF directory (IFD): its 99 field objects, the reading and writing of
// its entries, and the geometry and data of its strips or tiles.
//
// Sizes computed from the fields are 64-bit; values from a file are never
// trusted: offsets and byte counts are checked against the file's size before
// anything is allocated or read.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Igc/IgcMutex.h"
#include "IgcFf/IgcTiff/IgcTiffTag.h"

class IgcTiff;
class IgcTiffDir;
class IgcIoRequest;

// X(tag, member, class, default arguments)
#define IGC_TIFF_FIELDS(X)                                              \
  X(254, newSubfileType, IgcTiffTagInt, 0)                              \
  X(255, subfileType, IgcTiffTagShort, 0)                               \
  X(256, imageWidth, IgcTiffTagInt, 0)                                  \
  X(257, imageLength, IgcTiffTagInt, 0)                                 \
  X(258, bitsPerSample, IgcTiffTagShortArray, )                         \
  X(259, compression, IgcTiffTagShort, 1)                               \
  X(262, photometric, IgcTiffTagShort, 0)                               \
  X(263, threshholding, IgcTiffTagShort, 1)                             \
  X(264, cellWidth, IgcTiffTagIgnore, )                                 \
  X(265, cellLength, IgcTiffTagIgnore, )                                \
  X(266, fillOrder, IgcTiffTagShort, 1)                                 \
  X(269, documentName, IgcTiffTagAscii, )                               \
  X(270, imageDescription, IgcTiffTagAscii, )                           \
  X(271, make, IgcTiffTagAscii, )                                       \
  X(272, model, IgcTiffTagAscii, )                                      \
  X(273, stripOffsets, IgcTiffTagIntArray, )                            \
  X(274, orientation, IgcTiffTagShort, 1)                               \
  X(277, samplesPerPixel, IgcTiffTagShort, 1)                           \
  X(278, rowsPerStrip, IgcTiffTagInt, -1)                               \
  X(279, stripByteCounts, IgcTiffTagIntArray, )                         \
  X(280, minSampleValue, IgcTiffTagShortArray, )                        \
  X(281, maxSampleValue, IgcTiffTagShortArray, )                        \
  X(282, xResolution, IgcTiffTagRational, 0.0)                          \
  X(283, yResolution, IgcTiffTagRational, 0.0)                          \
  X(284, planarConfiguration, IgcTiffTagShort, 1)                       \
  X(285, pageName, IgcTiffTagAscii, )                                   \
  X(286, xPosition, IgcTiffTagRational, 0.0)                            \
  X(287, yPosition, IgcTiffTagRational, 0.0)                            \
  X(288, freeOffsets, IgcTiffTagIgnore, )                               \
  X(289, freeByteCounts, IgcTiffTagIgnore, )                            \
  X(290, grayResponseUnit, IgcTiffTagIgnore, )                          \
  X(291, grayResponseCurve, IgcTiffTagIgnore, )                         \
  X(292, t4Options, IgcTiffTagInt, 0)                                   \
  X(293, t6Options, IgcTiffTagInt, 0)                                   \
  X(296, resolutionUnit, IgcTiffTagShort, 2)                            \
  X(297, pageNumber, IgcTiffTagShortArray, )                            \
  X(300, colorResponseUnit, IgcTiffTagIgnore, )                         \
  X(301, transferFunction, IgcTiffTagShortArray, )                      \
  X(305, software, IgcTiffTagAscii, )                                   \
  X(306, dateTime, IgcTiffTagAscii, )                                   \
  X(315, artist, IgcTiffTagAscii, )                                     \
  X(316, hostComputer, IgcTiffTagAscii, )                               \
  X(317, predictor, IgcTiffTagShort, 1)                                 \
  X(318, whitePoint, IgcTiffTagRationalArray, )                         \
  X(319, primaryChromaticities, IgcTiffTagRationalArray, )              \
  X(320, colorMap, IgcTiffTagShortArray, )                              \
  X(321, halftoneHints, IgcTiffTagShortArray, )                         \
  X(322, tileWidth, IgcTiffTagInt, 0)                                   \
  X(323, tileLength, IgcTiffTagInt, 0)                                  \
  X(324, tileOffsets, IgcTiffTagIntArray, )                             \
  X(325, tileByteCounts, IgcTiffTagIntArray, )                          \
  X(326, badFaxLines, IgcTiffTagInt, 0)                                 \
  X(327, cleanFaxData, IgcTiffTagInt, 0)                                \
  X(328, consecutiveBadFaxLines, IgcTiffTagInt, 0)                      \
  X(330, subIFDs, IgcTiffTagIntArray, )                                 \
  X(332, inkSet, IgcTiffTagShort, 1)                                    \
  X(333, inkNames, IgcTiffTagAscii, )                                   \
  X(334, numberOfInks, IgcTiffTagShort, 0)                              \
  X(336, dotRange, IgcTiffTagShortArray, )                              \
  X(337, targetPrinter, IgcTiffTagAscii, )                              \
  X(338, extraSamples, IgcTiffTagShortArray, )                          \
  X(339, sampleFormat, IgcTiffTagShortArray, )                          \
  X(340, sMinSampleValue, IgcTiffTagIgnore, )                           \
  X(341, sMaxSampleValue, IgcTiffTagIgnore, )                           \
  X(347, jpegTables, IgcTiffTagRaw, )                                   \
  X(512, jpegProc, IgcTiffTagShort, 0)                                  \
  X(513, jpegInterchangeFormat, IgcTiffTagInt, 0)                       \
  X(514, jpegInterchangeFormatLength, IgcTiffTagInt, 0)                 \
  X(515, jpegRestartInterval, IgcTiffTagShort, 0)                       \
  X(517, jpegLosslessPredictors, IgcTiffTagIgnore, )                    \
  X(518, jpegPointTransforms, IgcTiffTagIgnore, )                       \
  X(519, jpegQTables, IgcTiffTagIgnore, )                               \
  X(520, jpegDCTables, IgcTiffTagIgnore, )                              \
  X(521, jpegACTables, IgcTiffTagIgnore, )                              \
  X(529, yCbCrCoefficients, IgcTiffTagRationalArray, )                  \
  X(530, yCbCrSubSampling, IgcTiffTagShortArray, )                      \
  X(531, yCbCrPositioning, IgcTiffTagShort, 1)                          \
  X(532, referenceBlackWhite, IgcTiffTagRationalArray, )                \
  X(32953, private32953, IgcTiffTagIgnore, )                            \
  X(32954, private32954, IgcTiffTagIgnore, )                            \
  X(32955, private32955, IgcTiffTagIgnore, )                            \
  X(32956, private32956, IgcTiffTagIgnore, )                            \
  X(32995, matteing, IgcTiffTagIgnore, )                                \
  X(32996, dataType, IgcTiffTagIgnore, )                                \
  X(32997, imageDepth, IgcTiffTagInt, 1)                                \
  X(32998, tileDepth, IgcTiffTagInt, 1)                                 \
  X(33432, copyright, IgcTiffTagAscii, )                                \
  X(33550, modelPixelScale, IgcTiffTagDoubleArray, )                    \
  X(33922, modelTiepoint, IgcTiffTagDoubleArray, )                      \
  X(34264, modelTransformation, IgcTiffTagDoubleArray, )                \
  X(34377, photoshop, IgcTiffTagByte, )                                 \
  X(34493, private34493, IgcTiffTagAscii, )                             \
  X(34494, private34494, IgcTiffTagAscii, )                             \
  X(34665, exifIFD, IgcTiffTagInt, 0)                                   \
  X(34675, iccProfile, IgcTiffTagRaw, )                                 \
  X(34735, geoKeyDirectory, IgcTiffTagShortArray, )                     \
  X(34736, geoDoubleParams, IgcTiffTagDoubleArray, )                    \
  X(34737, geoAsciiParams, IgcTiffTagAscii, )                           \
  X(37724, imageSourceData, IgcTiffTagRaw, )

// Holds the entries and a value buffer for one directory read.
class IgcTiffDirReader {
 public:
  IgcTiffDirReader(IgcTiffDir* dir, int count);
  // The value of an entry, byte-reversed by type when the file is swapped:
  // from the entry itself (4 bytes or less) or from the file.
  // IgcTiffEx_BadTag for an unknown type, a size of 0 or one passing the file's end.
  const unsigned char* fetch(const IgcTiffEntry& entry);
  // The value's size in bytes, with fetch's refusals, without reading it.
  std::int64_t checkedSize(const IgcTiffEntry& entry) const;
  IgcTiffDir* dir() const noexcept { return dir_; }
  std::vector<IgcTiffEntry> entries;

 private:
  IgcTiffDir* dir_;
  std::vector<unsigned char> value_;
};

// Collects the entries of one directory write and appends long values.
class IgcTiffDirWriter {
 public:
  static constexpr int kMaxEntries = 99;
  explicit IgcTiffDirWriter(IgcTiffDir* dir) : dir_(dir) { value_.reserve(512); }
  // Stores a value of count items of type: in the entry when it fits in 4
  // bytes, else appended to the file (2-byte aligned) with the entry pointing
  // at it. data is in host order.
  void put(IgcTiffEntry& entry, int type, std::uint32_t count, const void* data);
  IgcTiffDir* dir() const noexcept { return dir_; }
  // Scratch space for a converted value.
  std::vector<unsigned char>& scratch() noexcept { return value_; }

 private:
  IgcTiffDir* dir_;
  std::vector<unsigned char> value_;
};

class IgcTiffDir {
 public:
  static constexpr int kMaxTags = 99;
  enum : unsigned { kSwabSamples = 1, kCheckedForWrite = 2, kTiled = 4 };
  // The largest strip or tile this library decodes or encodes (bytes).
  static constexpr std::int64_t kMaxUnitBytes = std::int64_t(1) << 30;

  explicit IgcTiffDir(IgcTiff* file);
  IgcTiffDir(const IgcTiffDir&) = delete;
  IgcTiffDir& operator=(const IgcTiffDir&) = delete;
  ~IgcTiffDir();

  IgcTiff* file() const noexcept { return file_; }
  IgcTiffDir* next() const noexcept { return next_; }
  void setNext(IgcTiffDir* d) noexcept { next_ = d; }
  IgcTiffDir* firstSubDir() const noexcept { return sub_; }
  void setFirstSubDir(IgcTiffDir* d) noexcept { sub_ = d; }
  std::uint32_t fileOffset() const noexcept { return offset_; }
  void forgetOffset() noexcept { offset_ = 0; }
  std::uint32_t nextPointerPosition() const noexcept { return nextPos_; }
  bool isTiled() const noexcept { return flags() & kTiled; }
  bool swabDecodedSamples() const noexcept { return flags() & kSwabSamples; }
  void setSwabDecodedSamples(bool on) noexcept { setFlag(kSwabSamples, on); }
  void setTiled(bool on) noexcept { setFlag(kTiled, on); }
  int stripsPerImage() const noexcept { return stripsPerImage_; }
  int tilesPerImage() const noexcept { return tilesPerImage_; }
  IgcMutex& jpegTablesLock() noexcept { return jpegTablesLock_; }

  // The fields, sorted by tag.
  IgcTiffTag* const* allFields() const noexcept { return fields_; }
  static constexpr int fieldCount() noexcept { return kFieldCount; }
  // The field of a tag, or null.
  IgcTiffTag* field(int tag) const noexcept;

  // Directory I/O.
  std::uint32_t read(std::uint32_t offset, bool lenient);
  // The bytes the directory read took in the file (count, entries, next pointer).
  std::int64_t storedSize() const noexcept { return 2 + 12 * static_cast<std::int64_t>(storedEntries_) + 4; }
  void write(IgcTiffDir* previous);
  std::int64_t reserveSpace(std::int64_t position);
  std::int64_t directorySize() const;
  void setAllChanged(bool on) noexcept;
  int changedCount() const noexcept;
  [[noreturn]] void channelCountError(long count) const;
  // The file's name for messages.
  const char* fileName() const noexcept;

  // Geometry.
  int bits() const noexcept { return bitsPerSample.count() ? bitsPerSample.get(0) : 1; }
  int samples() const noexcept { return samplesPerPixel.value(); }
  bool planarSeparate() const noexcept { return planarConfiguration.value() == 2; }
  std::uint32_t rowsPerStripValue() const noexcept;  // R, with 0 taken as one strip
  int stripCount();
  int tileCount();
  int computeStrip(std::uint32_t row, int sample) const;
  int computeTile(std::uint32_t x, std::uint32_t y, std::uint32_t z, int sample) const;
  std::int64_t tileByteOffset(std::uint32_t x, std::uint32_t y) const noexcept;
  std::int64_t scanlineSize() const noexcept;
  std::int64_t tileRowSize() const noexcept;
  std::int64_t vStripSize(std::int64_t rows) const noexcept;
  std::int64_t stripSize() const noexcept { return vStripSize(rowsPerStripValue()); }
  std::int64_t vTileSize(std::int64_t rows) const noexcept;
  std::int64_t tileSize() const noexcept { return vTileSize(tileLength.uvalue()); }
  // Rows of a strip (the last may be shorter).
  std::uint32_t stripRows(int strip) const noexcept;

  // Checks.
  void checkRead(bool tiles) const;
  void checkWrite(bool tiles);

  // Synchronous reads. maximum -1 (or, for tiles, 0) means no limit beyond
  // the unit's own size.
  std::int64_t readSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, void* buffer, std::int64_t maximum, int sample);
  std::int64_t readRawSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, void* buffer, std::int64_t maximum, int sample);
  void readRawStripBytes(int strip, void* buffer, std::int64_t n);
  void readRawTileBytes(int tile, void* buffer, std::int64_t n);
  std::int64_t readEncodedStrip(int strip, void* buffer, std::int64_t maximum);
  std::int64_t readTile(int tile, void* buffer, std::int64_t maximum, std::int64_t skip);
  std::int64_t readRawTile(int tile, void* buffer, std::int64_t maximum, std::int64_t skip);
  std::int64_t readEncodedTile(int tile, void* buffer, std::int64_t maximum);

  // Synchronous writes.
  void writeStrip(int strip, const void* data, std::int64_t length);
  void writeTile(int tile, const void* data, std::int64_t length);
  void writeRawStrip(int strip, const void* data, std::int64_t length);
  void writeRawTile(int tile, const void* data, std::int64_t length);
  void writeEncodedStrip(int strip, const void* data, std::int64_t length);
  void writeEncodedTile(int tile, const void* data, std::int64_t length);
  void writeRawSubStrip(std::uint32_t firstRow, std::uint32_t lastRow, const void* data, std::int64_t maximum, int sample);
  // Appends (or, over a reserved area, writes) one strip's or tile's whole
  // data under the directory's data lock, and records its offset and count.
  void storeUnit(bool tiled, int unit, const void* data, std::int64_t n, std::int64_t alignment);
  // The two halves of writeEncodedStrip and writeEncodedTile: the unit's
  // bytes as the directory's compression encodes them (a pure function of
  // the samples and the directory's settings, so units of one directory may
  // be encoded on several threads at once), then those bytes stored as the
  // unit's data with storeUnit.
  std::vector<unsigned char> encodeStrip(int strip, const void* data, std::int64_t length);
  std::vector<unsigned char> encodeTile(int tile, const void* data, std::int64_t length);
  void storeEncodedStrip(int strip, const void* data, std::int64_t n);
  void storeEncodedTile(int tile, const void* data, std::int64_t n);

  std::int64_t preallocateData(std::int64_t position);
  void swabSamples(void* data, std::int64_t n) const noexcept;

  // Asynchronous transfers (requests made by the caller).
  void issueTileRead(int tile, IgcIoRequest* request, std::int64_t skip);
  void issueSubStripRead(std::uint32_t firstRow, std::uint32_t lastRow, IgcIoRequest* request, int sample);
  void issueTileWrite(int tile, IgcIoRequest* request);
  void issueSubStripWrite(std::uint32_t firstRow, std::uint32_t lastRow, IgcIoRequest* request, int sample);

  // The fields.
#define IGC_TIFF_MEMBER(tag, name, cls, ...) cls name;
  IGC_TIFF_FIELDS(IGC_TIFF_MEMBER)
#undef IGC_TIFF_MEMBER

 private:
#define IGC_TIFF_COUNT(tag, name, cls, ...) +1
  static constexpr int kFieldCount = 0 IGC_TIFF_FIELDS(IGC_TIFF_COUNT);
#undef IGC_TIFF_COUNT
  friend class IgcTiffDirReader;
  friend class IgcTiffDirWriter;

  void writeEntries(IgcTiffDirWriter& writer, std::vector<IgcTiffEntry>& entries);
  void checkUnitInFile(bool tiled, int unit, const char* what) const;
  std::int64_t unitBytes(bool tiled, int unit) const noexcept;
  // YCbCr units stored subsampled (not planar, not JPEG), and the bytes of
  // such a unit of width x rows pixels.
  bool subsampledUnits() const noexcept;
  std::int64_t subsampledSize(std::int64_t width, std::int64_t rows) const noexcept;

  IgcTiff* file_;
  IgcTiffDir* next_ = nullptr;
  IgcTiffDir* sub_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t nextPos_ = 0;
  std::uint16_t storedEntries_ = 0;
  // Writers of one directory on several threads read them while the first
  // write of the directory marks it checked.
  unsigned flags() const noexcept { return flags_.load(std::memory_order_relaxed); }
  void setFlag(unsigned flag, bool on) noexcept {
    if (on)
      flags_.fetch_or(flag, std::memory_order_relaxed);
    else
      flags_.fetch_and(~flag, std::memory_order_relaxed);
  }
  std::atomic<unsigned> flags_{kSwabSamples};
  int stripsPerImage_ = 1;
  int tilesPerImage_ = 1;
  int defaultSubsampling_[2] = {2, 2};
  IgcLock jpegTablesLock_{"IgcTiffDir::jpegTablesLock"};
  // Guards the offset and byte-count arrays while strips or tiles are stored.
  IgcLock dataLock_{"IgcTiffDir::dataLock"};
  IgcTiffTag* fields_[kFieldCount];
};

static_assert(IgcTiffDir::fieldCount() == 99);
