/*
 * Writes and reads streams of numbers and words behind a text header that states mode, byte order
 * and version. The writer's constructor emits the header and the reader's constructor parses it,
 * which sets binary_ and byteOrder_ for the value reads that follow. Values carry no type or
 * length marks, so reads must repeat the order and types of the writes. Text numbers get no blank
 * of their own: the caller puts a separator between them. The reader reports failures by throwing
 * a pointer to an exception, and tells a stream that ended from text that does not parse.
 */
#include "Igc/IgcStorable.h"

#include <bit>
#include <cstring>
#include <locale>

#include "Igc/IgcByteSwap.h"

namespace {

constexpr const char kMagic[] = "IgcStorable Stream";
constexpr const char kAscii[] = "ASCII Mode";
constexpr const char kBinary[] = "Binary Mode";
constexpr const char kBig[] = "Big Endian";
constexpr const char kLittle[] = "Little Endian";
constexpr const char kVersion[] = "Version ";
constexpr const char kStart[] = "Start of Data";
constexpr std::size_t kMaxLine = 255;

constexpr bool kHostBig = std::endian::native == std::endian::big;

IgcWhere* here(int line) noexcept { return IgcNewWhere("IgcStorable", line); }

// The version number after "Version ": blanks, a sign and digits, as the
// C library reads an int; a value that no int holds is refused.
bool parseVersion(const char* p, int* version) noexcept {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Checking after each digit keeps v at or below 2147483648, so the next step cannot overflow
    // 64 bits. That one value passes here for the sake of -2147483648; without the minus sign the
    // test after the loop refuses it.
    if (v > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *version = static_cast<int>(v);
  return true;
}

}  // namespace

IgcEx_StorableBadSyntax::IgcEx_StorableBadSyntax(IgcWhere* where, std::int64_t position, IgcException* cause) noexcept
    : IgcFormattedException(where, cause), position_(position) {
  format("Stream has bad syntax at position %lld.", static_cast<long long>(position));
}

// Writer.

IgcStorableWriter::IgcStorableWriter(std::ostream& stream, bool binary, int byteOrder, const char* callerLine)
    : byteOrder_(byteOrder), binary_(binary), stream_(&stream) {
  writeHeaderLine(kMagic);
  writeHeaderLine(binary ? kBinary : kAscii);
  writeHeaderLine(byteOrder == IgcStorableBigEndian ? kBig : kLittle);
  *stream_ << kVersion << version_ << std::endl;
  // The reader skips this line whatever it says, short of the start line itself, but a line over
  // 255 characters makes it throw IgcEx_StorableNoSOD.
  if (callerLine) writeHeaderLine(callerLine);
  writeHeaderLine(kStart);
}

void IgcStorableWriter::writeHeaderLine(const char* line) { *stream_ << line << std::endl; }

void IgcStorableWriter::writeBytes(const void* bytes, int n) { stream_->write(static_cast<const char*>(bytes), n); }

void IgcStorableWriter::writeChar(char c) {
  if (binary_)
    writeBytes(&c, 1);
  else
    *stream_ << c;
}

void IgcStorableWriter::writeShort(std::int16_t v) {
  if (!binary_) {
    *stream_ << v;
    return;
  }
  writeUShort(static_cast<std::uint16_t>(v));
}

void IgcStorableWriter::writeUShort(std::uint16_t v) {
  if (!binary_) {
    *stream_ << v;
    return;
  }
  // Swaps when the stream's order differs from the host's: on a little-endian host 0x0102 lies in
  // memory as 02 01 and goes into a big-endian stream as 01 02. readUShort applies the same test,
  // which undoes it.
  if ((byteOrder_ == IgcStorableBigEndian) != kHostBig) IgcByteSwap2(&v, 1);
  writeBytes(&v, 2);
}

void IgcStorableWriter::writeInt(std::int32_t v) {
  if (!binary_) {
    *stream_ << v;
    return;
  }
  writeUInt(static_cast<std::uint32_t>(v));
}

void IgcStorableWriter::writeUInt(std::uint32_t v) {
  if (!binary_) {
    *stream_ << v;
    return;
  }
  if ((byteOrder_ == IgcStorableBigEndian) != kHostBig) IgcByteSwap4(&v, 1);
  writeBytes(&v, 4);
}

void IgcStorableWriter::writeFloat(float v) {
  if (!binary_) {
    *stream_ << static_cast<double>(v);
    return;
  }
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Floating-point bytes go out little-endian whatever byteOrder_ says, so 1.0f is 00 00 80 3F in
  // every binary stream. readFloat and both double methods follow the same rule, and they have to
  // change together.
  if (kHostBig) IgcByteSwap4(&bits, 1);
  writeBytes(&bits, 4);
}

void IgcStorableWriter::writeDouble(double v) {
  if (!binary_) {
    *stream_ << v;
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (kHostBig) IgcByteSwap8(&bits, 1);
  writeBytes(&bits, 8);
}

void IgcStorableWriter::writeSeparator(char c) {
  // Binary values have fixed widths and need nothing between them; expectSeparator skips its check
  // in that mode too.
  if (!binary_) *stream_ << c;
}

void IgcStorableWriter::writePair(std::int32_t a, std::int32_t b) {
  writeInt(a);
  writeSeparator(',');
  writeInt(b);
}

// The blank ends the token for readToken, so a token with white space inside comes back in pieces.
void IgcStorableWriter::writeToken(const char* token) { *stream_ << (token ? token : "") << ' '; }

void IgcStorableWriter::writeLine(const char* line) { *stream_ << (line ? line : "") << std::endl; }

// Reader.

IgcStorableReader::IgcStorableReader(std::istream& stream) : stream_(&stream) { readHeader(); }

std::int64_t IgcStorableReader::position() const {
  std::ios::iostate state = stream_->rdstate();
  // tellg gives -1 on a failed stream, so the flags are cleared for the query and put back after
  // it; badSyntax can then report where the read stopped.
  stream_->clear();
  std::streamoff p = stream_->tellg();
  stream_->clear(state);
  return p < 0 ? -1 : static_cast<std::int64_t>(p);
}

void IgcStorableReader::badSyntax(int line) const { throw new IgcEx_StorableBadSyntax(here(line), position()); }

IgcStorableReader::Line IgcStorableReader::readLimitedLine(std::string& line) {
  line.clear();
  std::istream& is = *stream_;
  if (!is.good()) {
    is.setstate(std::ios::failbit);
    return Line::End;
  }
  char c;
  while (is.get(c)) {
    if (c == '\n') return Line::Read;
    // 255 characters and their newline still fit; a 256th character gives TooLong.
    if (line.size() == kMaxLine) {
      is.setstate(std::ios::failbit);
      return Line::TooLong;
    }
    line.push_back(c);
  }
  if (line.empty() || is.bad()) return Line::End;
  // Dropping failbit while keeping eofbit lets the caller accept this line, and makes the next
  // call return End at the good() test.
  is.clear(std::ios::eofbit);  // a last line without its newline
  return Line::Read;
}

void IgcStorableReader::readHeader() {
  std::string line;
  Line r = readLimitedLine(line);
  if (r == Line::End || (r == Line::Read && line.empty())) throw new IgcEx_StorableEmpty(here(__LINE__));
  if (r != Line::Read || line != kMagic) throw new IgcEx_StorableNot(here(__LINE__));

  r = readLimitedLine(line);
  if (r == Line::Read && line == kAscii)
    binary_ = false;
  else if (r == Line::Read && line == kBinary)
    binary_ = true;
  else
    throw new IgcEx_StorableBadMode(here(__LINE__));

  r = readLimitedLine(line);
  if (r == Line::Read && line == kBig)
    byteOrder_ = IgcStorableBigEndian;
  else if (r == Line::Read && line == kLittle)
    byteOrder_ = IgcStorableLittleEndian;
  else
    throw new IgcEx_StorableBadByteOrder(here(__LINE__));

  r = readLimitedLine(line);
  // The prefix is 8 characters. A shorter line fails the comparison, so the offset into c_str() is
  // not reached for it.
  if (r != Line::Read || line.compare(0, sizeof kVersion - 1, kVersion) != 0 ||
      !parseVersion(line.c_str() + sizeof kVersion - 1, &version_))
    throw new IgcEx_StorableBadVersion(here(__LINE__));

  // Any lines before the start of data (the caller's line) are skipped.
  for (;;) {
    r = readLimitedLine(line);
    if (r == Line::Read && line == kStart) return;
    if (r != Line::Read) throw new IgcEx_StorableNoSOD(here(__LINE__));
  }
}

void IgcStorableReader::beginText() {
  std::istream& is = *stream_;
  if (is.bad() || (is.fail() && !is.eof())) badSyntax(__LINE__);
  // White space is skipped before the end test, so trailing blanks count as the end, not as bad
  // text. After reading 42 at the very end, eofbit is already set without failbit, and the next
  // call throws IgcEx_StorableEOS.
  if (!is.eof()) is >> std::ws;
  if (is.eof()) throw new IgcEx_StorableEOS(here(__LINE__));
}

void IgcStorableReader::checkText() {
  // After beginText there was text: a failed read is text that is no such value.
  if (stream_->fail()) badSyntax(__LINE__);
}

void IgcStorableReader::readBytes(void* bytes, int n) {
  std::istream& is = *stream_;
  if (is.bad() || (is.fail() && !is.eof())) badSyntax(__LINE__);
  is.read(static_cast<char*>(bytes), n);
  if (is.gcount() != n) {
    if (is.bad()) badSyntax(__LINE__);
    throw new IgcEx_StorableEOS(here(__LINE__));
  }
}

char IgcStorableReader::readChar() {
  char c;
  if (binary_) {
    // One raw byte: a blank, a tab or a newline is a char like any other.
    readBytes(&c, 1);
    return c;
  }
  beginText();
  *stream_ >> c;
  checkText();
  return c;
}

unsigned char IgcStorableReader::readUChar() { return static_cast<unsigned char>(readChar()); }

std::int16_t IgcStorableReader::readShort() {
  if (binary_) return static_cast<std::int16_t>(readUShort());
  std::int16_t v;
  beginText();
  *stream_ >> v;
  // The text 40000 does not fit in 16 bits signed: the extraction sets failbit and this call
  // throws.
  checkText();
  return v;
}

std::uint16_t IgcStorableReader::readUShort() {
  std::uint16_t v;
  if (!binary_) {
    beginText();
    *stream_ >> v;
    checkText();
    return v;
  }
  readBytes(&v, 2);
  if ((byteOrder_ == IgcStorableBigEndian) != kHostBig) IgcByteSwap2(&v, 1);
  return v;
}

std::int32_t IgcStorableReader::readInt() {
  if (binary_) return static_cast<std::int32_t>(readUInt());
  std::int32_t v;
  beginText();
  *stream_ >> v;
  checkText();
  return v;
}

std::uint32_t IgcStorableReader::readUInt() {
  std::uint32_t v;
  if (!binary_) {
    beginText();
    *stream_ >> v;
    checkText();
    return v;
  }
  readBytes(&v, 4);
  if ((byteOrder_ == IgcStorableBigEndian) != kHostBig) IgcByteSwap4(&v, 1);
  return v;
}

float IgcStorableReader::readFloat() {
  float v;
  if (!binary_) {
    // Written as a double; read to the nearest float, refusing what no float holds.
    beginText();
    *stream_ >> v;
    checkText();
    return v;
  }
  std::uint32_t bits;
  readBytes(&bits, 4);
  if (kHostBig) IgcByteSwap4(&bits, 1);
  std::memcpy(&v, &bits, 4);
  return v;
}

double IgcStorableReader::readDouble() {
  double v;
  if (!binary_) {
    beginText();
    *stream_ >> v;
    checkText();
    return v;
  }
  std::uint64_t bits;
  readBytes(&bits, 8);
  if (kHostBig) IgcByteSwap8(&bits, 1);
  std::memcpy(&v, &bits, 8);
  return v;
}

void IgcStorableReader::expectSeparator(char c) {
  if (binary_) return;
  char got;
  beginText();
  *stream_ >> got;
  checkText();
  if (got != c) badSyntax(__LINE__);
}

void IgcStorableReader::readPair(std::int32_t& a, std::int32_t& b) {
  a = readInt();
  expectSeparator(',');
  b = readInt();
}

std::string IgcStorableReader::readToken() {
  beginText();
  std::istream& is = *stream_;
  const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(is.getloc());
  std::string token;
  for (;;) {
    // Peeking leaves the white space after the token in the stream. At the end it sets eofbit, so
    // the next text read throws IgcEx_StorableEOS.
    int c = is.peek();
    if (c == std::char_traits<char>::eof()) break;  // the token ends the stream
    if (ctype.is(std::ctype_base::space, static_cast<char>(c))) break;
    if (token.size() == kMaxLine) badSyntax(__LINE__);
    token.push_back(static_cast<char>(is.get()));
  }
  if (is.bad()) badSyntax(__LINE__);
  return token;
}

std::string IgcStorableReader::readLine() {
  std::string line;
  // After a text value this returns the rest of that value's line, which is empty if the newline
  // follows directly.
  Line r = readLimitedLine(line);
  // readLimitedLine returns End for a broken stream too, so bad() has to be tested before End is
  // taken as the end of the stream.
  if (r == Line::TooLong || stream_->bad()) badSyntax(__LINE__);
  if (r == Line::End) throw new IgcEx_StorableEOS(here(__LINE__));
  return line;
}
