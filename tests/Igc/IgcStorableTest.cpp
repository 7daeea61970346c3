/*
 * Tests the storable stream format from both ends: a writer puts out a text header and then
 * values, in ASCII or binary and in either byte order, and a reader checks the header on
 * construction and takes the values back. Values must be read in the order and with the kinds they
 * were written, so the shared read loop mirrors the write loop. Readers mostly run over a stream
 * buffer that holds exactly the given bytes, and raised exceptions are caught as pointers and
 * compared by exact type. The last tests cut or alter valid streams and allow no exception but the
 * storable ones.
 */
#include "Igc/IgcStorable.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Reads exactly the bytes of its own heap block, so that a read past them
// shows under the address sanitizer.
class ExactBuf : public std::streambuf {
 public:
  // An empty input still gets a block of one byte, but the get area ends at size_, so the first
  // read meets the end of the stream.
  explicit ExactBuf(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size() ? bytes.size() : 1]) {
    std::memcpy(data_.get(), bytes.data(), size_);
    setg(data_.get(), data_.get(), data_.get() + size_);
  }

 protected:
  // tellg and seekg come through here; the base class version just fails, so position checks need
  // this override. The target may be anywhere from 0 to size_, the end included; outside that
  // range, or for output only, the result is -1 and the position stays.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : off_type(size_);
    off_type to = base + off;
    if (to < 0 || to > off_type(size_)) return pos_type(off_type(-1));
    setg(eback(), eback() + to, egptr());
    return pos_type(to);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// buf is declared first because members are built in that order and the stream takes its address;
// swapped, the stream would start on a buffer not yet built.
struct ExactStream {
  explicit ExactStream(const std::string& bytes) : buf(bytes), is(&buf) {}
  ExactBuf buf;
  std::istream is;
};

// Runs f and returns the exception it throws by pointer, held in a smart pointer so that it is
// released with the result. An empty pointer means nothing was thrown; an exception of another
// type passes through and fails the test.
template <class F>
IgcSmartPointer<IgcException> raised(F f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcSmartPointer<IgcException>(e);
  }
  return {};
}

template <class Ex>
bool is(const IgcSmartPointer<IgcException>& e) {
  return e && typeid(*e) == typeid(Ex);
}

// As the comparison is by exact type, a new kind of storable exception has to be listed here too,
// or the cut and corruption tests reject it.
bool isStorable(const IgcSmartPointer<IgcException>& e) {
  return is<IgcEx_StorableEmpty>(e) || is<IgcEx_StorableNot>(e) || is<IgcEx_StorableBadMode>(e) ||
         is<IgcEx_StorableBadByteOrder>(e) || is<IgcEx_StorableBadVersion>(e) || is<IgcEx_StorableNoSOD>(e) ||
         is<IgcEx_StorableBadSyntax>(e) || is<IgcEx_StorableEOS>(e);
}

// Building a writer is enough to put the header out, so the result is the header alone and its
// size tells where the data starts.
std::string header(bool binary, int order, const char* caller = nullptr) {
  std::ostringstream os;
  IgcStorableWriter w(os, binary, order, caller);
  return os.str();
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

struct Mode {
  bool binary;
  int order;
};
constexpr Mode kModes[] = {{false, IgcStorableLittleEndian},
                           {false, IgcStorableBigEndian},
                           {true, IgcStorableLittleEndian},
                           {true, IgcStorableBigEndian}};

TEST(IgcStorable, HeaderLinesAsWritten) {
  // A null caller adds no line to the header, while an empty string adds an empty one before the
  // start of data.
  struct Case {
    bool binary;
    int order;
    const char* caller;
    const char* text;
  } cases[] = {
      {false, IgcStorableLittleEndian, nullptr,
       "IgcStorable Stream\nASCII Mode\nLittle Endian\nVersion 0\nStart of Data\n"},
      {true, IgcStorableBigEndian, nullptr, "IgcStorable Stream\nBinary Mode\nBig Endian\nVersion 0\nStart of Data\n"},
      {true, IgcStorableLittleEndian, "made by a test",
       "IgcStorable Stream\nBinary Mode\nLittle Endian\nVersion 0\nmade by a test\nStart of Data\n"},
      {false, IgcStorableBigEndian, "", "IgcStorable Stream\nASCII Mode\nBig Endian\nVersion 0\n\nStart of Data\n"},
  };
  for (const Case& c : cases) {
    std::string h = header(c.binary, c.order, c.caller);
    EXPECT_EQ(h, c.text);
    ExactStream s(h);
    IgcStorableReader r(s.is);
    EXPECT_EQ(r.isBinary(), c.binary);
    EXPECT_EQ(r.byteOrder(), c.order);
    EXPECT_EQ(r.version(), 0);
    EXPECT_EQ(s.is.tellg(), std::streampos(h.size())) << "data follows the last header line";
  }
}

TEST(IgcStorable, ReaderTakesAnyVersionAndSkipsLinesBeforeStartOfData) {
  // The number after Version may be negative or missing, which reads as 0, and the last header
  // line may end without a newline.
  struct Case {
    const char* text;
    int version;
  } cases[] = {
      {"IgcStorable Stream\nASCII Mode\nBig Endian\nVersion 7\nStart of Data\n", 7},
      {"IgcStorable Stream\nASCII Mode\nBig Endian\nVersion -3\na\nb\n\nStart of Data\n", -3},
      {"IgcStorable Stream\nBinary Mode\nLittle Endian\nVersion 2147483647\nStart of Data", INT_MAX},
      {"IgcStorable Stream\nBinary Mode\nLittle Endian\nVersion \nStart of Data\n", 0},
  };
  for (const Case& c : cases) {
    ExactStream s(c.text);
    IgcStorableReader r(s.is);
    EXPECT_EQ(r.version(), c.version) << c.text;
  }
}

TEST(IgcStorable, BadHeadersRaiseTheirExceptions) {
  // The first line must match to the byte: a trailing carriage return or a zero byte inside it is
  // refused. The zero byte case gives its length of 21 (18 characters, the zero, x and the
  // newline), as a plain C string would end at the zero.
  const std::string magic = "IgcStorable Stream\n";
  // One character more than the longest line the reader takes.
  const std::string longLine(256, 'x');
  struct Case {
    std::string text;
    const std::type_info& type;
    const char* description;
  } cases[] = {
      {"", typeid(IgcEx_StorableEmpty), "Stream is empty."},
      {"\nASCII Mode\n", typeid(IgcEx_StorableEmpty), "Stream is empty."},
      {"IgcStorable Streams\n", typeid(IgcEx_StorableNot), "Stream is not an storable stream."},
      {"IgcStorable Stream\r\nASCII Mode\n", typeid(IgcEx_StorableNot), "Stream is not an storable stream."},
      {std::string("IgcStorable Stream\0x\n", 21), typeid(IgcEx_StorableNot), "Stream is not an storable stream."},
      {longLine + "\n", typeid(IgcEx_StorableNot), "Stream is not an storable stream."},
      {magic, typeid(IgcEx_StorableBadMode), "Bad mode for stream."},
      {magic + "Text Mode\n", typeid(IgcEx_StorableBadMode), "Bad mode for stream."},
      {magic + "ASCII Mode\nMiddle Endian\n", typeid(IgcEx_StorableBadByteOrder), "Bad byte order for stream."},
      {magic + "ASCII Mode\nBig Endian\nVersion\nStart of Data\n", typeid(IgcEx_StorableBadVersion),
       "Bad version in stream."},
      {magic + "ASCII Mode\nBig Endian\nversion 0\n", typeid(IgcEx_StorableBadVersion), "Bad version in stream."},
      {magic + "ASCII Mode\nBig Endian\nVersion 2147483648\nStart of Data\n", typeid(IgcEx_StorableBadVersion),
       "Bad version in stream."},
      {magic + "ASCII Mode\nBig Endian\nVersion 0\n", typeid(IgcEx_StorableNoSOD), "No start of data in stream."},
      {magic + "ASCII Mode\nBig Endian\nVersion 0\nStart of data\n", typeid(IgcEx_StorableNoSOD),
       "No start of data in stream."},
      // A line too long to read ends the header.
      {magic + "ASCII Mode\nBig Endian\nVersion 0\n" + longLine + "\nStart of Data\n", typeid(IgcEx_StorableNoSOD),
       "No start of data in stream."},
  };
  for (const Case& c : cases) {
    ExactStream s(c.text);
    // The whole header is checked in the constructor, so no read call is needed to raise these.
    auto e = raised([&] { IgcStorableReader r(s.is); });
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(typeid(*e), c.type) << c.text;
    EXPECT_STREQ(e->description(), c.description);
    EXPECT_STREQ(e->where()->file(), "IgcStorable");
  }
}

// Integers follow the stream's byte order: 0x1234 big endian gives 12 34, and -2 little endian
// gives FE FF. Reals ignore it: 1.0f has the bits 3F800000 and is stored as 00 00 80 3F in both
// orders.
TEST(IgcStorable, BinaryLayoutOfIntegersFollowsTheByteOrderAndRealsAreLittleEndian) {
  struct Case {
    const char* what;
    int order;
    void (*write)(IgcStorableWriter&);
    std::string data;
  } cases[] = {
      {"int 1 BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeInt(1); }, bytes({0, 0, 0, 1})},
      {"int 1 LE", IgcStorableLittleEndian, [](IgcStorableWriter& w) { w.writeInt(1); }, bytes({1, 0, 0, 0})},
      {"uint BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeUInt(0x01020304u); }, bytes({1, 2, 3, 4})},
      {"short BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeShort(0x1234); }, bytes({0x12, 0x34})},
      {"short LE", IgcStorableLittleEndian, [](IgcStorableWriter& w) { w.writeShort(-2); }, bytes({0xFE, 0xFF})},
      {"ushort BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeUShort(0xABCD); }, bytes({0xAB, 0xCD})},
      {"float BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeFloat(1.0f); }, bytes({0, 0, 0x80, 0x3F})},
      {"float LE", IgcStorableLittleEndian, [](IgcStorableWriter& w) { w.writeFloat(1.0f); },
       bytes({0, 0, 0x80, 0x3F})},
      {"double BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writeDouble(1.0); },
       bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"char and separator", IgcStorableBigEndian,
       [](IgcStorableWriter& w) {
         w.writeChar('q');
         w.writeSeparator(',');
         w.writeChar(static_cast<unsigned char>(200));
       },
       bytes({'q', 200})},
      {"pair BE", IgcStorableBigEndian, [](IgcStorableWriter& w) { w.writePair(1, -1); },
       bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    IgcStorableWriter w(os, true, c.order);
    std::size_t start = os.str().size();
    c.write(w);
    EXPECT_EQ(os.str().substr(start), c.data) << c.what;
  }
}

TEST(IgcStorable, AsciiLayout) {
  std::ostringstream os;
  IgcStorableWriter w(os, false, IgcStorableBigEndian);
  std::size_t start = os.str().size();
  w.writeInt(-12);
  w.writeSeparator(',');
  w.writeShort(7);
  w.writeChar('z');
  w.writeFloat(0.5f);
  w.writeSeparator(';');
  w.writeDouble(2.25);
  w.writePair(3, -4);
  // Nothing but explicit separators and the comma of writePair stands between these values: 2.25
  // followed by the pair 3, -4 runs together as 2.253,-4. Callers have to add separators where a
  // number must be read back on its own.
  EXPECT_EQ(os.str().substr(start), "-12,7z0.5;2.253,-4");
}

// One value of any kind.
struct Value {
  // Float and Double keep their value in d and the other kinds in i, which at 64 bits holds the
  // full range of both signed and unsigned 32-bit integers.
  enum Kind { Char, UChar, Short, UShort, Int, UInt, Float, Double } kind;
  std::int64_t i;
  double d;
};

void writeValue(IgcStorableWriter& w, const Value& v) {
  switch (v.kind) {
    case Value::Char:
      w.writeChar(static_cast<char>(v.i));
      break;
    case Value::UChar:
      w.writeChar(static_cast<unsigned char>(v.i));
      break;
    case Value::Short:
      w.writeShort(static_cast<std::int16_t>(v.i));
      break;
    case Value::UShort:
      w.writeUShort(static_cast<std::uint16_t>(v.i));
      break;
    case Value::Int:
      w.writeInt(static_cast<std::int32_t>(v.i));
      break;
    case Value::UInt:
      w.writeUInt(static_cast<std::uint32_t>(v.i));
      break;
    case Value::Float:
      w.writeFloat(static_cast<float>(v.d));
      break;
    case Value::Double:
      w.writeDouble(v.d);
      break;
  }
}

// Reads the value back and tells whether it is the one written.
bool readValue(IgcStorableReader& r, const Value& v) {
  switch (v.kind) {
    case Value::Char:
      return r.readChar() == static_cast<char>(v.i);
    case Value::UChar:
      return r.readUChar() == static_cast<unsigned char>(v.i);
    case Value::Short:
      return r.readShort() == static_cast<std::int16_t>(v.i);
    case Value::UShort:
      return r.readUShort() == static_cast<std::uint16_t>(v.i);
    case Value::Int:
      return r.readInt() == static_cast<std::int32_t>(v.i);
    case Value::UInt:
      return r.readUInt() == static_cast<std::uint32_t>(v.i);
    case Value::Float: {
      float f = r.readFloat(), want = static_cast<float>(v.d);
      // Comparing bits tells -0.0 from 0.0, which == would take as equal. NaN is never equal to
      // itself and its bits may differ, so any NaN is accepted for a NaN.
      return std::memcmp(&f, &want, 4) == 0 || (std::isnan(f) && std::isnan(want));
    }
    case Value::Double: {
      double d = r.readDouble();
      return std::memcmp(&d, &v.d, 8) == 0 || (std::isnan(d) && std::isnan(v.d));
    }
  }
  return false;
}

double fromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Limits, negative zeros, subnormals and values whose bytes are blanks or newlines, to show that
// binary reads skip nothing: 0x0A200D09 is made of a newline, a blank, a carriage return and a
// tab. Infinity and NaN are added for binary only, because text reads refuse them as bad syntax.
// Both lists are static, so the returned reference stays valid.
const std::vector<Value>& everyKind(bool binary) {
  static const std::vector<Value> common = {
      {Value::Char, 'a', 0},
      {Value::Char, -5, 0},
      {Value::Char, '~', 0},
      {Value::UChar, 200, 0},
      {Value::UChar, '0', 0},
      {Value::Short, INT16_MIN, 0},
      {Value::Short, INT16_MAX, 0},
      {Value::Short, 0x200A, 0},  // bytes of a blank and a newline
      {Value::UShort, 0, 0},
      {Value::UShort, UINT16_MAX, 0},
      {Value::Int, INT32_MIN, 0},
      {Value::Int, INT32_MAX, 0},
      {Value::Int, -1, 0},
      {Value::Int, 0x0A200D09, 0},
      {Value::UInt, UINT32_MAX, 0},
      {Value::UInt, 1, 0},
      {Value::Float, 0, 0.1f},
      {Value::Float, 0, -FLT_MAX},
      {Value::Float, 0, FLT_MIN},
      {Value::Float, 0, 1.401298464324817e-45},  // the smallest subnormal float
      {Value::Float, 0, -0.0},
      {Value::Double, 0, 3.141592653589793},
      {Value::Double, 0, 1e-300},
      {Value::Double, 0, -DBL_MAX},
      {Value::Double, 0, 4.9406564584124654e-324},
      {Value::Double, 0, -0.0},
      {Value::Double, 0, fromBits(0x0A200A200A200A20ull)},  // blanks and newlines in its bytes
      {Value::Double, 0, fromBits(0x3FF0000000000A20ull)},
  };
  static const std::vector<Value> withBinaryOnly = [] {
    std::vector<Value> v = common;
    v.push_back({Value::Float, 0, std::numeric_limits<double>::infinity()});
    v.push_back({Value::Double, 0, -std::numeric_limits<double>::infinity()});
    v.push_back({Value::Double, 0, std::numeric_limits<double>::quiet_NaN()});
    return v;
  }();
  return binary ? withBinaryOnly : common;
}

// Values separated by ',' and closed by ';' (separators are text only).
std::string streamOf(const Mode& m, const std::vector<Value>& values) {
  std::ostringstream os;
  // Seventeen significant digits bring any finite double back from text unchanged; the stream
  // default of six would turn 3.141592653589793 into 3.14159.
  os.precision(17);
  IgcStorableWriter w(os, m.binary, m.order, "every kind");
  for (const Value& v : values) {
    writeValue(w, v);
    w.writeSeparator(',');
  }
  w.writeSeparator(';');
  return os.str();
}

// Mirrors streamOf: a comma after each value and a semicolon at the end, both ignored in binary
// mode. Indexes of values that differ go to wrong; with a null wrong the values are not judged and
// only exceptions matter.
void readAll(std::istream& is, const std::vector<Value>& values, std::vector<int>* wrong = nullptr) {
  IgcStorableReader r(is);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!readValue(r, values[i]) && wrong) wrong->push_back(static_cast<int>(i));
    r.expectSeparator(',');
  }
  r.expectSeparator(';');
}

TEST(IgcStorable, EveryValueKindRoundTripsInBothModesAndByteOrders) {
  for (const Mode& m : kModes) {
    const std::vector<Value>& values = everyKind(m.binary);
    ExactStream s(streamOf(m, values));
    std::vector<int> wrong;
    auto e = raised([&] { readAll(s.is, values, &wrong); });
    EXPECT_FALSE(e) << (e ? e->description() : "");
    EXPECT_TRUE(wrong.empty()) << "binary " << m.binary << " order " << m.order << ": first wrong value "
                               << (wrong.empty() ? -1 : wrong[0]);
  }
}

// Binary chars are raw bytes: every byte value, blanks, tabs and newlines
// included, reads back in step with the values around it.
TEST(IgcStorable, BinaryCharsOfEveryByteValueReadBackInStep) {
  for (const Mode& m : kModes) {
    if (!m.binary) continue;
    std::ostringstream os;
    {
      IgcStorableWriter w(os, true, m.order);
      os.width(5);  // a width left on the stream pads no binary char
      // Each round puts out four bytes: a char, a two-byte short and a char. Were the blank at b =
      // 32 skipped, the reader would take the first byte of the short in its place and lose step
      // from there.
      for (int b = 0; b < 256; ++b) {
        w.writeChar(static_cast<unsigned char>(b));
        w.writeShort(static_cast<std::int16_t>(b));
        w.writeChar(static_cast<char>(b));
      }
    }
    ExactStream s(os.str());
    IgcStorableReader r(s.is);
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(r.readUChar(), static_cast<unsigned char>(b)) << b;
      ASSERT_EQ(r.readShort(), b) << b;
      ASSERT_EQ(r.readChar(), static_cast<char>(b)) << b;
    }
    EXPECT_TRUE(is<IgcEx_StorableEOS>(raised([&] { r.readChar(); })));
  }
}

TEST(IgcStorable, SeparatorsAreTextOnly) {
  std::ostringstream os;
  IgcStorableWriter w(os, true, IgcStorableLittleEndian);
  std::size_t start = os.str().size();
  w.writeSeparator(',');
  EXPECT_EQ(os.str().size(), start);
  ExactStream s(os.str() + "x");
  IgcStorableReader r(s.is);
  r.expectSeparator(',');  // reads nothing
  EXPECT_EQ(r.readChar(), 'x');
}

TEST(IgcStorable, MismatchedSeparatorRaisesBadSyntaxAtThePositionAfterIt) {
  std::string h = header(false, IgcStorableLittleEndian);
  // After 12 the reader skips the blank, takes the semicolon and finds it is not the comma. The
  // position reported lies past the refused character: header size plus four, for the two digits,
  // the blank and the semicolon.
  ExactStream s(h + "12 ;5");
  IgcStorableReader r(s.is);
  EXPECT_EQ(r.readInt(), 12);
  auto e = raised([&] { r.expectSeparator(','); });
  ASSERT_TRUE(is<IgcEx_StorableBadSyntax>(e));
  std::int64_t after = static_cast<std::int64_t>(h.size()) + 4;
  EXPECT_EQ(static_cast<IgcEx_StorableBadSyntax*>(e.get())->position(), after);
  EXPECT_EQ(std::string(e->description()), "Stream has bad syntax at position " + std::to_string(after) + ".");
  EXPECT_STREQ(e->where()->file(), "IgcStorable");
}

// Each text read, floats and doubles included: bad text raises BadSyntax and
// the end of the stream raises EOS.
TEST(IgcStorable, AsciiReadsCheckTheStream) {
  using Read = void (*)(IgcStorableReader&);
  // The order matters: the read column of the bad cases below is an index into this array, so 2 is
  // readShort and 9 is expectSeparator.
  Read reads[] = {
      [](IgcStorableReader& r) { r.readChar(); },  [](IgcStorableReader& r) { r.readUChar(); },
      [](IgcStorableReader& r) { r.readShort(); }, [](IgcStorableReader& r) { r.readUShort(); },
      [](IgcStorableReader& r) { r.readInt(); },   [](IgcStorableReader& r) { r.readUInt(); },
      [](IgcStorableReader& r) { r.readFloat(); }, [](IgcStorableReader& r) { r.readDouble(); },
      [](IgcStorableReader& r) { r.readToken(); }, [](IgcStorableReader& r) { r.expectSeparator(','); },
  };
  const std::string h = header(false, IgcStorableBigEndian);
  for (std::size_t k = 0; k < std::size(reads); ++k) {
    // Blanks alone count as an end of stream, since text reads skip them before looking for a
    // value.
    for (const char* end : {"", "   \n\t "}) {
      ExactStream s(h + end);
      IgcStorableReader r(s.is);
      EXPECT_TRUE(is<IgcEx_StorableEOS>(raised([&] { reads[k](r); }))) << k;
    }
  }
  // Besides plain nonsense, numbers out of range are bad syntax: 40000 is above the short limit of
  // 32767, 70000 above 65535, and 1e39 above the largest float of about 3.4e38. None is clamped or
  // wrapped.
  struct Case {
    int read;
    const char* text;
  } bad[] = {
      {2, "x"},    {2, "40000"}, {2, "-"},  {3, "70000"}, {4, "abc"}, {4, "99999999999"}, {5, "-x"}, {6, "abc"},
      {6, "1e39"}, {6, "nan"},   {7, "x1"}, {7, "1e400"}, {7, "inf"}, {7, "-"},           {9, ";"},
  };
  for (const Case& c : bad) {
    ExactStream s(h + c.text);
    IgcStorableReader r(s.is);
    auto e = raised([&] { reads[c.read](r); });
    EXPECT_TRUE(is<IgcEx_StorableBadSyntax>(e)) << c.read << " " << c.text;
  }
}

TEST(IgcStorable, BinaryReadsOfTooFewBytesRaiseEndOfStream) {
  // bytesLeft stops short of the value's size, such as 3 of the 4 bytes of an int, so a partly
  // filled value has to raise and not be returned.
  struct Case {
    int bytesLeft;
    void (*read)(IgcStorableReader&);
  } cases[] = {
      {1, [](IgcStorableReader& r) { r.readShort(); }}, {1, [](IgcStorableReader& r) { r.readUShort(); }},
      {3, [](IgcStorableReader& r) { r.readInt(); }},   {0, [](IgcStorableReader& r) { r.readUInt(); }},
      {3, [](IgcStorableReader& r) { r.readFloat(); }}, {7, [](IgcStorableReader& r) { r.readDouble(); }},
      {0, [](IgcStorableReader& r) { r.readChar(); }},
  };
  for (const Mode& m : kModes) {
    if (!m.binary) continue;
    for (const Case& c : cases) {
      ExactStream s(header(true, m.order) + std::string(static_cast<std::size_t>(c.bytesLeft), '\x41'));
      IgcStorableReader r(s.is);
      EXPECT_TRUE(is<IgcEx_StorableEOS>(raised([&] { c.read(r); }))) << c.bytesLeft;
    }
  }
}

TEST(IgcStorable, TokensAndLines) {
  std::ostringstream os;
  IgcStorableWriter w(os, false, IgcStorableLittleEndian);
  w.writeToken("ImfNode");
  w.writeUInt(4096);
  // The empty line ends the line the number stands on; without it the text after would follow 4096
  // directly.
  w.writeLine("");
  w.writeLine("ImfOp_Test has not implemented store");
  w.writeLine("!END_OF_OBJECT");
  ExactStream s(os.str());
  IgcStorableReader r(s.is);
  EXPECT_EQ(r.readToken(), "ImfNode");
  EXPECT_EQ(r.readUInt(), 4096u);
  EXPECT_EQ(r.readLine(), "");
  EXPECT_EQ(r.readToken(), "ImfOp_Test");
  // readToken stops before the blank, so the rest of the line begins with it.
  EXPECT_EQ(r.readLine(), " has not implemented store");
  EXPECT_EQ(r.readLine(), "!END_OF_OBJECT");
  EXPECT_TRUE(is<IgcEx_StorableEOS>(raised([&] { r.readLine(); })));
  EXPECT_TRUE(is<IgcEx_StorableEOS>(raised([&] { r.readToken(); })));
}

TEST(IgcStorable, TokensAndLinesAreAtMost255Characters) {
  const std::string h = header(false, IgcStorableLittleEndian);
  // 255 is the longest text taken, 256 the first refused, and 100000 shows that a length far past
  // the limit ends the same way.
  for (std::size_t n : {255u, 256u, 100000u}) {
    std::string text(n, 't');
    {
      ExactStream s(h + text + " next");
      IgcStorableReader r(s.is);
      if (n == 255) {
        EXPECT_EQ(r.readToken(), text);
        EXPECT_EQ(r.readToken(), "next");
      } else {
        EXPECT_TRUE(is<IgcEx_StorableBadSyntax>(raised([&] { r.readToken(); })));
      }
    }
    {
      ExactStream s(h + text + "\n");
      IgcStorableReader r(s.is);
      if (n == 255) {
        EXPECT_EQ(r.readLine(), text);
      } else {
        EXPECT_TRUE(is<IgcEx_StorableBadSyntax>(raised([&] { r.readLine(); })));
      }
    }
  }
}

TEST(IgcStorable, ObjectMapOfTheStreamResolvesIdsAndDropsItsObjectsWithTheReader) {
  // Static because the drop functions are lambdas without captures, which cannot use an automatic
  // local; cleared at the start so that a repeated run begins empty.
  static std::vector<int> dropped;
  dropped.clear();
  int a = 1, b = 2;
  {
    ExactStream s(header(false, IgcStorableLittleEndian) + "ImfNode 7 x");
    IgcStorableReader r(s.is);
    r.objectMap().add(7, &a, [](void* p) { dropped.push_back(*static_cast<int*>(p)); });
    r.objectMap().add(9, &b, [](void* p) { dropped.push_back(*static_cast<int*>(p)); });
    EXPECT_EQ(r.readToken(), "ImfNode");
    EXPECT_EQ(r.findObject(r.readUInt()), &a);
    EXPECT_EQ(r.findObject(0), nullptr);
    EXPECT_EQ(r.findObject(8), nullptr);
    ExactStream other(header(false, IgcStorableLittleEndian));
    EXPECT_EQ(IgcStorableReader(other.is).findObject(7), nullptr) << "one map per stream";
  }
  // The reader ended with the block above and its map dropped both objects, first a and then b.
  // They are plain locals, so the drop functions record their values and delete nothing.
  EXPECT_EQ(dropped, (std::vector<int>{1, 2}));
}

// Every prefix of a valid stream, in each mode, ends in a storable exception
// and never reads past the bytes given.
TEST(IgcStorable, StreamCutAtEveryByteRaisesItsException) {
  const std::vector<Value> values = {
      {Value::Char, 'k', 0},         {Value::Short, -300, 0},  {Value::UShort, 65000, 0},  {Value::Int, -123456, 0},
      {Value::UInt, 4000000000u, 0}, {Value::Float, 0, 0.375}, {Value::Double, 0, -1.0e10}};
  for (const Mode& m : kModes) {
    const std::string full = streamOf(m, values);
    const std::size_t headerSize = header(m.binary, m.order, "every kind").size();
    {
      ExactStream s(full);
      EXPECT_FALSE(raised([&] { readAll(s.is, values); }));
    }
    // Each cut leaves out at least the last byte that is needed: the closing semicolon in text,
    // the end of the double in binary, where separators are absent. So no prefix may succeed.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
      ExactStream s(full.substr(0, cut));
      auto e = raised([&] { readAll(s.is, values); });
      ASSERT_TRUE(isStorable(e)) << "binary " << m.binary << " cut " << cut;
      // At cut = headerSize - 1 only the newline after the start of data is gone and the header
      // still passes, so from there on the failure has to come from the values.
      if (cut + 1 >= headerSize) {  // the last header line may lack its newline
        if (m.binary) {
          EXPECT_TRUE(is<IgcEx_StorableEOS>(e)) << cut;
        } else {
          // Cut inside -300, the text -30 still reads as a number and the missing comma ends the
          // stream, while a lone minus sign is bad syntax.
          EXPECT_TRUE(is<IgcEx_StorableEOS>(e) || is<IgcEx_StorableBadSyntax>(e)) << cut;
        }
      } else {
        EXPECT_FALSE(is<IgcEx_StorableEOS>(e) || is<IgcEx_StorableBadSyntax>(e)) << cut;
      }
    }
  }
}

// Any byte of a valid stream replaced: the read either succeeds or ends in a
// storable exception.
TEST(IgcStorable, CorruptedBytesEndInAStorableException) {
  const std::vector<Value> values = {{Value::Char, 'k', 0},
                                     {Value::Short, -300, 0},
                                     {Value::Int, 77, 0},
                                     {Value::Float, 0, 2.5},
                                     {Value::Double, 0, 1.0 / 3.0}};
  const char replacements[] = {'\0', '\xFF', ' ', '\n', 'x', '9', '-', ',', '.', 'e'};
  int failures = 0;
  for (const Mode& m : kModes) {
    const std::string full = streamOf(m, values);
    for (std::size_t at = 0; at < full.size(); ++at) {
      for (char c : replacements) {
        std::string bad = full;
        bad[at] = c;
        ExactStream s(bad);
        // No list of wrong values is passed: a changed digit or binary byte can give a valid but
        // different value, and that is allowed.
        auto e = raised([&] { readAll(s.is, values); });
        if (e) {
          ASSERT_TRUE(isStorable(e)) << at << " " << int(c);
          ++failures;
        }
      }
    }
  }
  // Guards against a loop that checks nothing: at least one change must have raised.
  EXPECT_GT(failures, 0);
}

}  // namespace
