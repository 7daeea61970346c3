#pragma once
// The storable stream: a short text header, then values as formatted text
// ("ASCII Mode") or raw bytes ("Binary Mode") in the declared byte order
// (floats and doubles always least significant byte first). Writers and
// readers wrap a character stream they do not own.
//
//   IgcStorable Stream
//   ASCII Mode | Binary Mode
//   Big Endian | Little Endian
//   Version <n>
//   <the caller's line, optional>
//   Start of Data

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcLoadRef.h"

class IgcEx_StorableEmpty : public IgcException {
 public:
  explicit IgcEx_StorableEmpty(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Stream is empty."; }
};

class IgcEx_StorableNot : public IgcException {
 public:
  explicit IgcEx_StorableNot(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Stream is not an storable stream."; }
};

class IgcEx_StorableBadMode : public IgcException {
 public:
  explicit IgcEx_StorableBadMode(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Bad mode for stream."; }
};

class IgcEx_StorableBadByteOrder : public IgcException {
 public:
  explicit IgcEx_StorableBadByteOrder(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Bad byte order for stream."; }
};

class IgcEx_StorableBadVersion : public IgcException {
 public:
  explicit IgcEx_StorableBadVersion(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Bad version in stream."; }
};

class IgcEx_StorableNoSOD : public IgcException {
 public:
  explicit IgcEx_StorableNoSOD(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "No start of data in stream."; }
};

// "Stream has bad syntax at position %d." with the stream's read position.
class IgcEx_StorableBadSyntax : public IgcFormattedException {
 public:
  IgcEx_StorableBadSyntax(IgcWhere* where, std::int64_t position, IgcException* cause = nullptr) noexcept;
  std::int64_t position() const noexcept { return position_; }

 private:
  std::int64_t position_;
};

class IgcEx_StorableEOS : public IgcException {
 public:
  explicit IgcEx_StorableEOS(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Unexpected end of stream."; }
};

// Byte orders of the header.
inline constexpr int IgcStorableLittleEndian = 0;
inline constexpr int IgcStorableBigEndian = 1;

class IgcStorableWriter {
 public:
  // Writes the header; callerLine, when given, becomes its fifth line.
  IgcStorableWriter(std::ostream& stream, bool binary, int byteOrder, const char* callerLine = nullptr);
  IgcStorableWriter(const IgcStorableWriter&) = delete;
  IgcStorableWriter& operator=(const IgcStorableWriter&) = delete;

  void writeChar(char c);
  void writeChar(signed char c) { writeChar(static_cast<char>(c)); }
  void writeChar(unsigned char c) { writeChar(static_cast<char>(c)); }
  void writeShort(std::int16_t v);
  void writeUShort(std::uint16_t v);
  void writeInt(std::int32_t v);
  void writeUInt(std::uint32_t v);
  void writeFloat(float v);
  void writeDouble(double v);
  // Written in ASCII mode only.
  void writeSeparator(char c);
  // a ',' b
  void writePair(std::int32_t a, std::int32_t b);

  // Text in either mode: a token followed by one blank; a line followed by a
  // newline and a flush.
  void writeToken(const char* token);
  void writeLine(const char* line);

  std::ostream& stream() const noexcept { return *stream_; }
  int byteOrder() const noexcept { return byteOrder_; }
  bool isBinary() const noexcept { return binary_; }
  int version() const noexcept { return version_; }

 private:
  void writeHeaderLine(const char* line);
  void writeBytes(const void* bytes, int n);

  int byteOrder_;
  bool binary_;
  std::ostream* stream_;
  int version_ = 0;
};

class IgcStorableReader {
 public:
  // Reads and checks the header; raises the IgcEx_Storable classes.
  explicit IgcStorableReader(std::istream& stream);
  IgcStorableReader(const IgcStorableReader&) = delete;
  IgcStorableReader& operator=(const IgcStorableReader&) = delete;

  // Each read raises IgcEx_StorableEOS when the stream ends before the value
  // and IgcEx_StorableBadSyntax when the text is no such value. In binary
  // mode a char is one raw byte (blanks are not skipped).
  char readChar();
  unsigned char readUChar();
  std::int16_t readShort();
  std::uint16_t readUShort();
  std::int32_t readInt();
  std::uint32_t readUInt();
  float readFloat();
  double readDouble();
  // ASCII mode: the next character (blanks skipped) must be c.
  void expectSeparator(char c);
  // a ',' b
  void readPair(std::int32_t& a, std::int32_t& b);

  // The next blank-delimited token of at most 255 characters.
  std::string readToken();
  // The rest of the current line (at most 255 characters); the newline is consumed.
  std::string readLine();

  std::istream& stream() const noexcept { return *stream_; }
  int byteOrder() const noexcept { return byteOrder_; }
  bool isBinary() const noexcept { return binary_; }
  int version() const noexcept { return version_; }

  // The read position, for diagnostics (-1 when the stream has none).
  std::int64_t position() const;

  // The objects of this stream read back so far, by id; their droppers run
  // when the reader goes.
  IgcLoadRefList& objectMap() noexcept { return objectMap_; }
  // The object read back with the id; null for 0 or an unknown id.
  void* findObject(unsigned id) const noexcept { return objectMap_.find(id); }

 private:
  enum class Line { Read, End, TooLong };
  Line readLimitedLine(std::string& line);
  void readHeader();
  // Skips blanks before a formatted read; raises at the end of the stream.
  void beginText();
  // After a formatted read.
  void checkText();
  void readBytes(void* bytes, int n);
  [[noreturn]] void badSyntax(int line) const;

  int byteOrder_ = 0;
  bool binary_ = false;
  std::istream* stream_;
  int version_ = 0;
  IgcLoadRefList objectMap_;
};
