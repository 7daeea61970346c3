// The EPS codec on files of our writer and on hand-made texts: round trips
// of every encoding and layout, the header rules of the reader, DCS sets,
// and a table of malformed files that each end in the documented error.

#include "IgcFf/IgcFfEpsReader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "IgcFf/EpsFiles.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDstMem.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "TestFiles.h"

namespace {

using IgcFfTest::caught;

// Google Test builds a new fixture for every test, so each test starts with its own temporary
// directory and with the counter at 0. Fixed names such as "rt.eps" can therefore be reused in
// several tests without one test reading the files of another.
class IgcFfEpsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_.file(name); }
  // Stores the bytes under the given name, or under "t0.eps", "t1.eps" and so on when there is
  // none, and returns the path. The running number lets a test hold several files at once. Tests
  // that depend on how plate names are derived from the composite's name must pass a name. The
  // bytes travel as a std::string, so zero bytes inside them are kept.
  std::string fileOf(const std::string& bytes, const std::string& name = "") {
    const std::string p = dir_.file(name.empty() ? "t" + std::to_string(n_++) + ".eps" : name);
    PictavoTest::writeFile(p, bytes);
    return p;
  }
  // Returns what the reader's constructor throws, or a null pointer when it succeeds, so callers
  // use the result both as a truth value and for its type and text. The file is opened before the
  // guarded call: a file that can't be opened then fails the test itself and is not mistaken for
  // an answer of the codec. No rows are read here.
  IgcExceptionPtr openError(const std::string& p, const IgcBag* options = nullptr) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    return caught([&] { IgcFfEpsReader r(f.get(), options); });
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

}  // namespace

TEST_F(IgcFfEpsTest, EveryEncodingReadsBackWhatWasWritten) {
  struct Case {
    Irs::PixelTypeId type;
    int encoding;
    bool photoshop;
  };
  // The planar cases appear only with colour types, where a row has several channels to separate.
  // Only encodings 1 and 2 are listed because they store the samples exactly, which the comparison
  // for equality at the end of the loop needs.
  const Case cases[] = {
      {Irs::BW, 1, false},  {Irs::BW, 2, false},  {Irs::RGB, 1, false},  {Irs::RGB, 2, false},
      {Irs::CMYK, 1, false}, {Irs::CMYK, 2, false}, {Irs::RGB, 1, true},  {Irs::RGB, 2, true},
      {Irs::CMYK, 1, true},  {Irs::CMYK, 2, true},  {Irs::BGR, 1, false},
  };
  for (const Case& c : cases) {
    // The image has 70 rows, so the bands come out as 64 + 6, as four of 16 and a rest of 6, and
    // as fourteen of 5 with no rest. The file's contents must not depend on that division.
    for (int band : {64, 16, 5}) {
      SCOPED_TRACE(std::to_string(c.type) + " encoding " + std::to_string(c.encoding) + (c.photoshop ? " planar" : "") +
                   " bands of " + std::to_string(band));
      const IrsRas src = EpsTest::patterned(c.type, 37, 70);
      IgcSmartPointer<IgcBag> o = EpsTest::options(src, c.encoding);
      o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), c.photoshop));
      const std::string p = path("rt.eps");
      EpsTest::write(p, src, o.get(), band);
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
      IgcFfEpsReader reader(f.get(), nullptr);
      EXPECT_EQ(IgcBagValueOr<int>(reader.bag(), IgcKey_EpsEncoding::id(), 0), c.encoding);
      EXPECT_EQ(IgcFfImageProps::fileFormat(reader.bag()), 4);
      // The reading height differs on purpose from the writing height: a file written in bands of
      // 64 is read by 16, the others by 64. A reader that relied on the writer's band limits would
      // fail here.
      reader.setRowsPerCall(band == 64 ? 16 : 64);
      const IrsRas back = EpsTest::readAll(reader);
      // BGR is saved as RGB, which only reorders the channels, so both sides are compared in RGB
      // order.
      const Irs::PixelTypeId cmp = c.type == Irs::BGR ? Irs::RGB : c.type;
      EXPECT_EQ(EpsTest::samples(back, cmp), EpsTest::samples(src, cmp));
    }
  }
}

namespace {

// A hand-made EPS file: a 4 x 2 gray binary image unless changed.
struct Eps {
  std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n";
  std::string comments = "%%BoundingBox: 0 0 4 2\r\n";
  // The numbers are width, height, bits per channel, colour mode, pad channels, block size and
  // encoding, followed by the quoted text of the line after which the data starts. Here that means
  // 4 x 2 pixels of one 8-bit channel, no padding, in binary form.
  std::string imageData = "%ImageData: 4 2 8 1 0 1 1 \"beginimage\"\r\n";
  // Text between the %ImageData line and the data start line, the place where the profile test
  // puts its ICC comments.
  std::string after;
  // Has to repeat the quoted word of imageData, or the reader finds no start of the data.
  std::string start = "beginimage\r\n";
  // 4 x 2 x 1 = 8 bytes, one letter for each pixel, so a shift by one byte shows at once in the
  // samples.
  std::string data = "ABCDEFGH";
  std::string tail = "\r\n%%EndBinary\r\n";
  // Joins the parts in file order and computes nothing from them. A test can thus make one part
  // disagree with another, and a test that wants a valid file must change the dependent parts
  // itself, such as data along with the size in imageData.
  std::string bytes() const { return head + comments + imageData + after + start + data + tail; }
};

std::string readText(const std::string& p) { return PictavoTest::readFile(p); }

// The search goes on behind the inserted text, so a replacement that contains the searched text
// ends properly: "%%BlackPlate: s.k" can become "%%BlackPlate: s.k/". The searched text must not
// be empty, since an empty one matches at every position and the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

TEST_F(IgcFfEpsTest, DetectTakesTheCommentOrTheBinaryHeaderOnly) {
  auto detect = [&](const std::string& bytes) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(fileOf(bytes).c_str()), IgcFileRaw::ModeRead);
    return IgcFfEps::detect(f.get());
  };
  EXPECT_TRUE(detect("%!PS-Adobe-3.0\n"));
  // Four signature bytes and 26 zeros make the 30 bytes of the binary header. The zeros are added
  // as a counted string because a plain literal would be cut at its first zero byte.
  EXPECT_TRUE(detect("\xC5\xD0\xD3\xC6" + std::string(26, '\0')));
  EXPECT_FALSE(detect("%!PS-Adobe"));  // shorter than 11 bytes
  EXPECT_FALSE(detect("%!PS-Adobx-3.0\n"));
  EXPECT_FALSE(detect("\xC5\xD0\xD3\xC7" + std::string(26, '\0')));
}

TEST_F(IgcFfEpsTest, SavePixelTypesMapToGrayRgbOrCmyk) {
  struct Case {
    Irs::PixelTypeId in, out;
    bool lost;
  };
  const Case cases[] = {{Irs::BGR, Irs::RGB, false}, {Irs::RGB, Irs::RGB, false}, {Irs::CMYK, Irs::CMYK, false},
                        {Irs::BW, Irs::BW, false},   {Irs::RGB16, Irs::RGB, true},  {Irs::BW16, Irs::BW, true}};
  for (const Case& c : cases) {
    IrsPixelType t(c.in);
    // The call changes t in place and returns whether precision is lost, so the type can be
    // compared only after it. Swapping BGR to RGB loses nothing, while going from 16 to 8 bits
    // does.
    EXPECT_EQ(IgcFfEps::mapSavePixelType(t), c.lost) << c.in;
    EXPECT_EQ(t, IrsPixelType(c.out)) << c.in;
  }
}

TEST_F(IgcFfEpsTest, PlateSuffixReplacesEpsInAnyCaseOrIsAppended) {
  EXPECT_STREQ(IgcFfEpsSetPlateSuffix("a.eps", ".c").c_str(), "a.c");
  EXPECT_STREQ(IgcFfEpsSetPlateSuffix("a.EpS", ".k").c_str(), "a.k");
  EXPECT_STREQ(IgcFfEpsSetPlateSuffix("a.ps", ".m").c_str(), "a.ps.m");
  // The dot belongs to the suffix that is replaced: a name that is just "eps" has none, so the
  // plate suffix is appended.
  EXPECT_STREQ(IgcFfEpsSetPlateSuffix("eps", ".y").c_str(), "eps.y");
}

TEST_F(IgcFfEpsTest, BoundingBoxRulesGiveTheResolution) {
  struct Case {
    const char* comments;
    double xDpi, yDpi;
  };
  // The resolution is the pixel count times 72 divided by the box's size in points, for each axis.
  // The image is 4 x 2, so a box of 4 x 2 gives 72 and one of 8 x 4 gives 4 * 72 / 8 = 36. A
  // high-resolution box takes precedence over the integer one. Without a usable box the result is
  // 0 on both axes, and the file still opens.
  const Case cases[] = {
      {"%%BoundingBox: 0 0 4 2\r\n", 72, 72},
      {"%%BoundingBox: 0 0 100 100\r\n%%HiResBoundingBox: 0 0 50.5 100\r\n", 4 * 72 / 50.5, 2 * 72 / 100.0},
      {"%%BoundingBox: 0 0 8 4\r\n%%BoundingBox: 0 0 4 2\r\n", 36, 36},  // the first box is kept
      {"%%BoundingBox: 5 0 5 2\r\n", 0, 0},                               // llx not below urx
      {"%%BoundingBox: 0 0 4\r\n", 0, 0},                                 // three numbers
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    Eps e;
    e.comments = c.comments;
    const std::string p = fileOf(e.bytes());
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfEpsReader r(f.get(), nullptr);
    EXPECT_DOUBLE_EQ(r.dpi().x, c.xDpi) << c.comments;
    EXPECT_DOUBLE_EQ(r.dpi().y, c.yDpi) << c.comments;
  }
}

TEST_F(IgcFfEpsTest, MalformedFilesEndInTheirErrors) {
  enum Kind { NotEps, Corrupt, Unsupported, SepFile, Logic, Read };
  struct Case {
    const char* what;
    // Receives the valid default file and spoils it. Each case starts from a fresh copy, so the
    // change it makes is the only difference from a file that opens.
    std::function<void(Eps&)> change;
    Kind kind;
    const char* reason;  // the end of the message
    bool atRead;         // the constructor succeeds; reading the rows fails
  };
  // Longer than any sensible word of a header line. It is declared before the table because two of
  // the lambdas hold a reference to it.
  const std::string big(600, 'W');
  // A number too large for an int is clamped, which is why 99999999999 is reported as 2147483647.
  // The planar case needs 4 * 2 * (3 + 1) = 32 bytes, but its 8 letters and the 15 bytes of the
  // tail give only 23. In the base-85 cases "s8W-!" is the largest valid group, 2^32 - 1, and a
  // later "{" lies outside the alphabet, whereas "uuuuu" uses valid characters but stands for 85^5
  // - 1, more than 32 bits hold.
  const Case cases[] = {
      {"no image data", [](Eps& e) { e.imageData = "0 0 moveto\r\n"; }, NotEps, "is not Photoshop EPS format", false},
      {"comments to the end",
       [](Eps& e) { e.imageData = e.start = e.data = e.tail = ""; }, NotEps, "is not Photoshop EPS format", false},
      {"bad binary header", [](Eps& e) { e.head = "\xC5\xD0\xD3\xC7" + std::string(26, '\0'); }, NotEps, "format", false},
      {"short binary header", [](Eps& e) { e.head = "\xC5\xD0\xD3\xC6"; e.comments = e.imageData = e.after = e.start = e.data = e.tail = ""; }, NotEps, "format", false},
      {"six numbers", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 \"beginimage\"\r\n"; }, NotEps, "format", false},
      {"width 0", [](Eps& e) { e.imageData = "%ImageData: 0 2 8 1 0 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid image width of 0", false},
      {"huge width", [](Eps& e) { e.imageData = "%ImageData: 99999999999 2 8 1 0 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid image width of 2147483647", false},
      {"height -1", [](Eps& e) { e.imageData = "%ImageData: 4 -1 8 1 0 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid image height of -1", false},
      {"depth 4", [](Eps& e) { e.imageData = "%ImageData: 4 2 4 1 0 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid image depth of 4", false},
      {"depth 1", [](Eps& e) { e.imageData = "%ImageData: 4 2 1 1 0 1 1 \"beginimage\"\r\n"; }, Unsupported, "Unsupported feature: Pixel depth of 1", false},
      {"mode 5", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 5 0 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid image mode of 5", false},
      {"mode 2", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 2 0 1 1 \"beginimage\"\r\n"; }, Unsupported, "Unsupported feature: Color model is LAB", false},
      {"pad -1", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 -1 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid padding of -1", false},
      {"pad 17", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 17 1 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid padding of 17", false},
      {"block 0", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 0 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid block size of 0", false},
      {"encoding 9", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 9 \"beginimage\"\r\n"; }, Corrupt, "Reason: Invalid encoding of 9", false},
      {"no quote", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 1 beginimage\r\n"; }, Corrupt, "Reason: Bad data start string in %ImageData line", false},
      {"one quote", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 1 \"beginimage\r\n"; }, Corrupt, "Reason: Bad data start string in %ImageData line", false},
      {"no data start line", [](Eps& e) { e.start = "begin\r\n"; e.data = ""; e.tail = ""; }, NotEps, "format", false},
      {"long words", [&](Eps& e) { e.imageData = "%ImageData:" + big + " " + big + "\r\n"; }, NotEps, "format", false},
      {"long plate words", [&](Eps& e) { e.comments += "%%PlateFile: (Cyan) EPS Local " + big + "\r\n"; }, SepFile, "", false},
      {"plate offset past the end", [](Eps& e) { e.comments += "%%PlateFile: (Cyan) EPS #99999 100\r\n"; }, Corrupt, "Reason: Invalid plate offset of 99999", false},
      {"plate offset -5", [](Eps& e) { e.comments += "%%PlateFile: (Black) EPS #-5 100\r\n"; }, Corrupt, "Reason: Invalid plate offset of -5", false},
      {"binary data short", [](Eps& e) { e.data = "ABC"; e.tail = ""; }, Corrupt, "Reason: Not enough data", true},
      {"hex data short", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 2 \"beginimage\"\r\n"; e.data = "41424344\r\n45"; e.tail = ""; }, Corrupt, "Reason: Not enough data", true},
      {"planar data short", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 3 1 4 1 \"beginimage\"\r\n"; }, Corrupt, "Reason: Not enough data", true},
      {"JPEG: no stream", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 3 \"beginimage\"\r\n"; e.data = "~>"; }, Corrupt, "Reason: Not enough data", false},
      {"JPEG: bad base-85", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 3 \"beginimage\"\r\n"; e.data = "s8W-!!!!!{~>"; }, Corrupt, "Reason: Bad ASCII85 data", false},
      {"JPEG: group past 32 bits", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 3 \"beginimage\"\r\n"; e.data = "uuuuu~>"; }, Corrupt, "Reason: Bad ASCII85 data", false},
      {"JPEG: not JPEG", [](Eps& e) { e.imageData = "%ImageData: 4 2 8 1 0 1 3 \"beginimage\"\r\n"; e.data = "87cURD]i,\"Ebo80~>"; }, Logic, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Eps e;
    c.change(e);
    const std::string p = fileOf(e.bytes());
    IgcExceptionPtr ex;
    if (c.atRead) {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
      // Checks first, with a reader of its own, that the constructor accepts the file. The
      // exception caught below can then come only from reading the rows, which is what these cases
      // are about.
      ASSERT_FALSE(openError(p));
      IgcFfEpsReader r(f.get(), nullptr);
      ex = caught([&] { EpsTest::readAll(r); });
    } else {
      ex = openError(p);
    }
    ASSERT_TRUE(ex);
    switch (c.kind) {
      case NotEps:
        EXPECT_TRUE(dynamic_cast<IgcFfEpsEx_NotEps*>(ex.get())) << ex->description();
        break;
      case Corrupt:
        EXPECT_TRUE(dynamic_cast<IgcFfEpsEx_FileCorrupt*>(ex.get())) << ex->description();
        break;
      case Unsupported:
        EXPECT_TRUE(dynamic_cast<IgcFfEpsEx_Unsupported*>(ex.get())) << ex->description();
        break;
      case SepFile:
        EXPECT_TRUE(dynamic_cast<IgcFfEpsEx_CantFindSepFile*>(ex.get())) << ex->description();
        break;
      case Logic:
        EXPECT_TRUE(dynamic_cast<IgcEx_LogicError*>(ex.get())) << ex->description();
        break;
      case Read:
        break;
    }
    const std::string text = ex->description();
    // Compares only the end of the message, as what stands before it varies with the file's path.
    // The minimum keeps the start position from going below zero: a message shorter than the
    // expected text is then compared whole and fails normally, where substr would otherwise throw.
    // An empty reason matches any message and leaves just the type check.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(c.reason))), c.reason);
    if (c.kind == Corrupt) {
      // Searching backwards from position 0 can match at the start only, so this is a test for a
      // prefix. It makes sure that the message names the very file that was opened.
      EXPECT_EQ(text.rfind("File " + p + " is corrupt\n", 0), 0u) << text;
    }
  }
}

TEST_F(IgcFfEpsTest, RgbPublishesTheDefaultTypeForTextAndRgbForJpeg) {
  const IrsRas src = EpsTest::smooth(Irs::RGB, 16, 16);
  for (int encoding : {1, 2, 3}) {
    const std::string p = path("rgb" + std::to_string(encoding) + ".eps");
    EpsTest::write(p, src, EpsTest::options(src, encoding).get());
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfEpsReader r(f.get(), nullptr);
    // Binary and hexadecimal files are announced as BGR, a JPEG file as RGB. The bands must have
    // the announced type too, or a caller that prepared itself by pixelType() would take red for
    // blue.
    EXPECT_EQ(r.pixelType(), encoding == 3 ? IrsPixelType(Irs::RGB) : IrsPixelType(Irs::BGR)) << encoding;
    EXPECT_EQ(r.fileDepth(), 24);
    EXPECT_EQ(r.readRows().pixelType(), r.pixelType());
  }
}

TEST_F(IgcFfEpsTest, HexDataSplitAtAnyLineLengthDecodesAlike) {
  // 48 digits make 24 bytes, the 4 x 2 pixels of three channels. The first part has capital
  // letters and the second small ones, so both forms must decode.
  const std::string digits = "000102030405060708090A0B0C0D0E0Fa0b1c2d3e4f5a6b7";  // 24 bytes
  std::vector<unsigned char> first;
  // Lengths of 1, 3 and 7 separate the two digits of a byte by a line end, so the decoder has to
  // keep half a byte across lines. 48 puts everything on one line. Length 7 also ends its lines
  // with a lone line feed.
  for (std::size_t line : {1u, 3u, 7u, 48u}) {
    Eps e;
    e.imageData = "%ImageData: 4 2 8 3 0 1 2 \"beginimage\"\r\n";
    e.data.clear();
    for (std::size_t i = 0; i < digits.size(); i += line) e.data += digits.substr(i, line) + (line == 7 ? "\n" : "\r\n");
    const IrsRas r = EpsTest::readAll(fileOf(e.bytes()));
    const std::vector<unsigned char> s = EpsTest::samples(r, Irs::RGB);
    // The first pass becomes the reference for the others and so compares with itself. The checks
    // after the loop tie that reference to the digits: byte 16 is the "a0" that opens the second
    // part, byte 23 the final "b7".
    if (first.empty()) first = s;
    EXPECT_EQ(s, first) << line;
  }
  EXPECT_EQ(first[0], 0x00);
  EXPECT_EQ(first[16], 0xA0);
  EXPECT_EQ(first[23], 0xB7);
}

TEST_F(IgcFfEpsTest, BandsOfSixtyFourRowsThenTheRestThenEmpty) {
  const IrsRas src = EpsTest::patterned(Irs::BW, 3, 100);
  const std::string p = path("bands.eps");
  EpsTest::write(p, src, EpsTest::options(src, 1).get());
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  EXPECT_EQ(r.rowsPerCall(), 64);
  EXPECT_TRUE(r.hasScale(1.0));
  EXPECT_FALSE(r.hasScale(0.5));
  EXPECT_EQ(r.readRows().rect(), IgcRect(0, 0, 3, 64));
  EXPECT_EQ(r.readRows().rect(), IgcRect(0, 64, 3, 100));
  // After the 64 + 36 rows an empty raster means the end. Asking twice shows that the end is a
  // lasting state, which a loop that reads until empty can rely on.
  EXPECT_TRUE(r.readRows().isEmpty());
  EXPECT_TRUE(r.readRows().isEmpty());
}

TEST_F(IgcFfEpsTest, ASnapshotBeforeABandYieldsThatBandAgain) {
  for (int encoding = 1; encoding <= 6; ++encoding) {
    for (Irs::PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK}) {
      SCOPED_TRACE(std::to_string(type) + " encoding " + std::to_string(encoding));
      const IrsRas src = EpsTest::smooth(type, 21, 80);
      const std::string p = path("snap.eps");
      EpsTest::write(p, src, EpsTest::options(src, encoding).get());
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
      IgcFfEpsReader r(f.get(), nullptr);
      // 80 rows in bands of 16 leave enough for three bands and more. The first is read before any
      // copy is made, so each copy starts in the middle of the data, where a decoder has a state
      // to carry over.
      r.setRowsPerCall(16);
      r.readRows();
      // The copy constructor is the snapshot: it must take over the position in the data and, for
      // compressed encodings, whatever the decoder needs to go on from there.
      IgcFfEpsReader before2(r);
      const IrsRas b2 = r.readRows();
      IgcFfEpsReader before3(r);
      const IrsRas b3 = r.readRows();
      // The later snapshot is read first, and only after r has moved past both bands. If a copy
      // shared its position with r or with the other copy, it would return some other band here.
      const IrsRas again3 = before3.readRows();
      const IrsRas again2 = before2.readRows();
      EXPECT_EQ(again2.rect(), b2.rect());
      EXPECT_EQ(EpsTest::samples(again2, type), EpsTest::samples(b2, type));
      EXPECT_EQ(EpsTest::samples(again3, type), EpsTest::samples(b3, type));
      // A snapshot is a full reader, not a single stored band: after repeating the second band it
      // goes on to the third by itself.
      EXPECT_EQ(EpsTest::samples(before2.readRows(), type), EpsTest::samples(b3, type)) << "the snapshot moves on";
      EXPECT_EQ(before2.pixelType(), r.pixelType());
    }
  }
}

TEST_F(IgcFfEpsTest, ACommentLongerThanALineIsOneLine) {
  Eps e;
  // Both long comments stand before the bounding box and the %ImageData line, so the parser has to
  // get past them to find anything it needs.
  e.comments = "%%Title: " + std::string(700, 'T') + "\r\n%%Creator: " + std::string(300, 'C') + "\r\n" + e.comments;
  const std::string p = fileOf(e.bytes());
  EXPECT_FALSE(openError(p));
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(p), Irs::BW), (std::vector<unsigned char>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
}

TEST_F(IgcFfEpsTest, BinaryDataAfterALoneCarriageReturnMayStartWithALineFeed) {
  Eps e;
  e.start = "beginimage\r";
  // In this file and in the next one the start word is followed by the same two bytes, carriage
  // return and line feed. Here the line feed is already the first sample; there it belongs to the
  // line end and a second line feed follows as the sample. The last sample is a carriage return
  // that runs into the line end of the tail. Both files must give the same eight samples.
  e.data = "\nBCDEFG\r";
  const std::vector<unsigned char> want = {'\n', 'B', 'C', 'D', 'E', 'F', 'G', '\r'};
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(fileOf(e.bytes())), Irs::BW), want);
  e.start = "beginimage\r\n";  // a line end of two
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(fileOf(e.bytes())), Irs::BW), want);
  e.start = "beginimage\r";
  e.data = "ABCDEFGH";
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(fileOf(e.bytes())), Irs::BW)[0], 'A');
}

TEST_F(IgcFfEpsTest, IccProfileTextIsKeptAndBoundedByTheFile) {
  // Lengthens the file behind the eight samples. With it the file is still far shorter than the
  // 100000 bytes that one of the counts below claims.
  const std::string filler(300, '\n');
  Eps e;
  e.after = "%%BeginICCProfile: (Photoshop Profile) -1 Hex\r\n% 00112233\r\n% 4455\r\n%%EndICCProfile\r\n";
  e.data += filler;
  std::string p = fileOf(e.bytes());
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfEpsReader r(f.get(), nullptr);
    IgcSmartPointer<IgcBufBase> icc = IgcFfImageProps::iccProfile(r.bag());
    ASSERT_TRUE(icc);
    // What the bag holds is the text of the comment from behind the key up to the end line, with
    // "-1 Hex" and the "% " line starts, and not the decoded profile. Code that needs the bytes
    // has to pass it through IgcFfIccProfileFromHex first, as done next.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc->data()), static_cast<std::size_t>(icc->count())),
              "-1 Hex\r\n% 00112233\r\n% 4455\r\n");
    IgcSmartPointer<IgcBufBase> bytes = IgcFfIccProfileFromHex(icc.get());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->data()[1], 0x11);
  }
  // A count beyond the file: no profile, and nothing that large allocated.
  e.after = "%%BeginICCProfile: (Photoshop Profile) 2000000000\r\n";
  p = fileOf(e.bytes());
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  EXPECT_FALSE(IgcFfImageProps::iccProfile(r.bag()));
  // A count that passes the file's end: no profile either.
  e.after = "%%BeginICCProfile: (Photoshop Profile) 100000\r\n";
  p = fileOf(e.bytes());
  EXPECT_FALSE(openError(p));
  // A profile after the data start is not looked for.
  e.after.clear();
  e.tail += "%%BeginICCProfile: (Photoshop Profile) -1 Hex\r\n% 00\r\n%%EndICCProfile\r\n" + filler;
  p = fileOf(e.bytes());
  IgcSmartPointer<IgcFileRaw> g = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r2(g.get(), nullptr);
  EXPECT_FALSE(IgcFfImageProps::iccProfile(r2.bag()));
}

TEST_F(IgcFfEpsTest, JpegStreamsMustMatchTheImageDataLine) {
  const IrsRas src = EpsTest::smooth(Irs::RGB, 24, 16);
  const std::string p = path("j.eps");
  EpsTest::write(p, src, EpsTest::options(src, 3).get());
  const std::string good = readText(p);
  struct Case {
    const char* from;
    const char* to;
    const char* reason;
  };
  // Each case alters one number: a mode for one channel over a stream of three, one row too few,
  // one column too many. The replacement has the same length as what it replaces, so nothing else
  // in the file moves and the mismatch is the only fault.
  const Case cases[] = {
      {"%ImageData: 24 16 8 3 ", "%ImageData: 24 16 8 1 ", "Inconsistent PostScript and JPEG color models"},
      {"%ImageData: 24 16 8 3 ", "%ImageData: 24 15 8 3 ", "Inconsistent PostScript and JPEG image size"},
      {"%ImageData: 24 16 8 3 ", "%ImageData: 25 16 8 3 ", "Inconsistent PostScript and JPEG image size"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    replaceAll(bad, c.from, c.to);
    // The mismatch must be reported on opening, before any rows are asked for, because openError
    // only constructs the reader.
    IgcExceptionPtr ex = openError(fileOf(bad));
    ASSERT_TRUE(ex && dynamic_cast<IgcFfEpsEx_FileCorrupt*>(ex.get())) << c.to;
    EXPECT_NE(std::string(ex->description()).find(c.reason), std::string::npos) << ex->description();
  }
}

namespace {

bool exists(const std::string& p) { return IgcPathName(p.c_str()).exists(); }

// The options of a plain file plus the flag that splits the output into a composite and plates.
// Tests add their further keys to the returned bag before they create the writer.
IgcSmartPointer<IgcBag> dcsOptions(const IrsRasConst& src, int encoding) {
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, encoding);
  o->put(new IgcBagItem_bool(IgcKey_EpsIsDcs::id(), true));
  return o;
}

}  // namespace

TEST_F(IgcFfEpsTest, CmykDcsSetIsAnEmptyCompositeAndFourGrayPlates) {
  for (int encoding : {1, 2, 4}) {
    SCOPED_TRACE(encoding);
    // Encoding 4 is lossy, so it gets a smooth image, which JPEG reproduces closely. The exact
    // encodings get the pattern, where a wrong sample is easier to notice.
    const IrsRas src = encoding > 2 ? EpsTest::smooth(Irs::CMYK, 19, 33) : EpsTest::patterned(Irs::CMYK, 19, 33);
    const std::string p = path("set.eps");
    IgcSmartPointer<IgcBag> o = dcsOptions(src, encoding);
    {
      // The file and the writer live in a block of their own, so both are gone before the
      // composite and the plates are read back from disk.
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
      IgcFfEpsWriter w(f.get(), o.get());
      EXPECT_EQ(w.fileDepth(), 32);
      EXPECT_TRUE(w.hasScale(1.0));
      EXPECT_FALSE(w.hasScale(2.0));
      EXPECT_FALSE(w.hasScale(0.5));
      // 33 rows arrive as 16, 16 and 1. The minimum cuts the last band at the image's end.
      for (int y = 0; y < 33; y += 16) w.writeRows(IrsRasConst(src, IgcRect(0, y, 19, std::min(33, y + 16))));
    }
    const std::string composite = readText(p);
    EXPECT_EQ(composite.find("%ImageData"), std::string::npos);
    EXPECT_NE(composite.find("%%CyanPlate: set.c\r\n%%MagentaPlate: set.m\r\n%%YellowPlate: set.y\r\n%%BlackPlate: set.k\r\n"),
              std::string::npos);
    EXPECT_NE(composite.find("%%DocumentProcessColors: Cyan Magenta Yellow Black\r\n"), std::string::npos);
    for (const char* s : {"c", "m", "y", "k"}) {
      const std::string plate = readText(path(std::string("set.") + s));
      // Each plate is a complete gray file by itself: one 8-bit channel, no padding, block size 1.
      // That is why a plate can also be opened alone, as done below for cyan.
      EXPECT_NE(plate.find("%ImageData: 19 33 8 1 0 1 "), std::string::npos) << s;
      EXPECT_EQ(plate.find("%%DocumentProcessColors"), std::string::npos) << s;
    }
    // A plate holds 255 minus the ink.
    const IrsRas cyan = EpsTest::readAll(path("set.c"));
    if (encoding <= 2) {
      // The composite's reader has to undo this inversion, since its CMYK samples are compared
      // with the source directly further down.
      EXPECT_EQ(EpsTest::samples(cyan, Irs::BW)[0], 255 - EpsTest::samples(src, Irs::CMYK)[0]);
    }
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfEpsReader r(f.get(), nullptr);
    EXPECT_TRUE(r.isDcs());
    EXPECT_TRUE(IgcBagValueOr<bool>(r.bag(), IgcKey_EpsIsDcs::id(), false));
    EXPECT_EQ(r.pixelType(), IrsPixelType(Irs::CMYK));
    EXPECT_EQ(r.fileDepth(), 32);
    EXPECT_EQ(r.dim(), IgcXY(19, 33));
    EXPECT_EQ(IgcBagValueOr<int>(r.bag(), IgcKey_EpsEncoding::id(), 0), encoding);
    const std::vector<unsigned char> back = EpsTest::samples(EpsTest::readAll(r), Irs::CMYK);
    const std::vector<unsigned char> want = EpsTest::samples(src, Irs::CMYK);
    if (encoding <= 2) {
      EXPECT_EQ(back, want);
    } else {
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(want[i])));
      // The largest error of any single sample is limited, not the average, so one badly decoded
      // block can't hide among good ones.
      EXPECT_LE(worst, 8);
    }
  }
}

TEST_F(IgcFfEpsTest, GrayDcsWritesOnlyTheBlackPlate) {
  const IrsRas src = EpsTest::patterned(Irs::BW, 9, 7);
  const std::string p = path("g.eps");
  EpsTest::write(p, src, dcsOptions(src, 1).get());
  EXPECT_TRUE(exists(path("g.k")));
  EXPECT_FALSE(exists(path("g.c")));
  const std::string composite = readText(p);
  EXPECT_NE(composite.find("%%BlackPlate: g.k\r\n"), std::string::npos);
  EXPECT_EQ(composite.find("%%CyanPlate"), std::string::npos);
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  EXPECT_EQ(r.pixelType(), IrsPixelType(Irs::BW));
  EXPECT_EQ(r.fileDepth(), 8);
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(r), Irs::BW), EpsTest::samples(src, Irs::BW));
}

TEST_F(IgcFfEpsTest, RgbDcsWritesTheBlackPlateInGray) {
  const IrsRas src = EpsTest::patterned(Irs::RGB, 9, 7);
  const std::string p = path("rgbdcs.eps");
  EpsTest::write(p, src, dcsOptions(src, 2).get());
  // The set has one plate, so it reads back as gray. The expected values come from the source
  // converted to gray, which means the writer's conversion has to agree with that one exactly.
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(p), Irs::BW), EpsTest::samples(src, Irs::BW));
}

TEST_F(IgcFfEpsTest, AHalfSizeCompositeCarriesItsOwnImage) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 20, 16);
  IgcSmartPointer<IgcBag> o = dcsOptions(src, 1);
  // The power of two with exponent -1 is the scale 0.5, so the writer asks for a second image of
  // 10 x 8 besides the full one of 20 x 16.
  o->put(new IgcBagItem_IgcPow2(IgcKey_EpsDownSampleScale::id(), IgcPow2(-1)));
  const std::string p = path("half.eps");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
    IgcFfEpsWriter w(f.get(), o.get());
    EXPECT_TRUE(w.hasScale(0.5));
    EXPECT_FALSE(w.hasScale(0.25));
    w.writeRows(src);
    IrsRas half = EpsTest::patterned(Irs::CMYK, 10, 8);
    // The scale attached to the raster tells the writer which of the two images a band belongs to.
    // Its rows start at 0 again, so without the scale it would look like a band out of order of
    // the full image.
    half.setScale(0.5);
    w.writeRows(half);
  }
  const std::string composite = readText(p);
  // A composite never describes its own image data: readers take the plates.
  EXPECT_EQ(composite.find("%ImageData"), std::string::npos);
  EXPECT_NE(composite.find("/rows 8 def\r\n/cols 10 def\r\n"), std::string::npos);
  // The count covers the word "beginimage" (10), its line end (2), 10 x 8 pixels of four channels
  // (320) and the closing line end (2), 334 in all.
  EXPECT_NE(composite.find("%%BeginBinary: " + std::to_string(10 + 2 + 10 * 8 * 4 + 2) + "\r\n"), std::string::npos);
  EXPECT_NE(composite.find("%%BlackPlate: half.k"), std::string::npos);
  // The result has the full 20 x 16 pixels, so it comes from the plates and not from the small
  // image in the composite.
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(p), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
}

TEST_F(IgcFfEpsTest, PlatesFoundByNameMissingOrOutsideTheFolder) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 5, 4);
  const std::string p = path("s.eps");
  EpsTest::write(p, src, dcsOptions(src, 1).get());
  const std::string composite = readText(p);
  // Cyan, magenta and yellow without black: no black ink.
  std::string noBlack = composite;
  // Only the comment goes; the file s.k stays on disk. A plate that the composite doesn't name
  // must not be picked up.
  replaceAll(noBlack, "%%BlackPlate: s.k\r\n", "");
  const std::string p2 = fileOf(noBlack, "s2.eps");
  for (const char* s : {"c", "m", "y"})
    PictavoTest::writeFile(path(std::string("s2.") + s), readText(path(std::string("s.") + s)));
  const std::vector<unsigned char> cmyk = EpsTest::samples(EpsTest::readAll(p2), Irs::CMYK);
  const std::vector<unsigned char> want = EpsTest::samples(src, Irs::CMYK);
  // The samples are in the order C, M, Y, K, so indices 3, 7, 11 and so on are black. The absent
  // plate has to give 0, no ink, while the other three channels stay as written.
  for (std::size_t i = 0; i < cmyk.size(); ++i) EXPECT_EQ(cmyk[i], i % 4 == 3 ? 0 : want[i]) << i;

  // A plate name with a folder of its own names a file outside the set,
  // even one that exists.
  PictavoTest::TempDir other;
  const std::string outside = other.file("x.k");
  PictavoTest::writeFile(outside, readText(path("s.k")));
  const std::string rel = "../" + other.path().filename().string() + "/x.k";
  // An absolute path, a path that climbs out of the folder, the parent folder itself, and a valid
  // plate name spoiled by a slash at its end. The first two lead to a readable plate, so refusing
  // them must come from the form of the name and not from a missing file.
  for (const std::string& name : {outside, rel, std::string(".."), std::string("s.k/")}) {
    std::string bad = composite;
    replaceAll(bad, "%%BlackPlate: s.k", "%%BlackPlate: " + name);
    IgcExceptionPtr e = openError(fileOf(bad));
    ASSERT_TRUE(e && dynamic_cast<IgcFfEpsEx_CantFindSepFile*>(e.get())) << name;
    EXPECT_STREQ(e->description(), ("Can't find separation file " + name).c_str());
  }
  // Missing magenta is named first, even when yellow is missing too.
  std::string gone = composite;
  replaceAll(gone, "s.m", "nothere.m");
  replaceAll(gone, "s.y", "nothere.y");
  IgcExceptionPtr e = openError(fileOf(gone));
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "Can't find separation file nothere.m");
  // The second candidate: the composite's name with the plate name's suffix.
  std::string other2 = composite;
  replaceAll(other2, "%%CyanPlate: s.c", "%%CyanPlate: elsewhere.c");
  // The name "s.ep" keeps the base name s without overwriting s.eps. The reader doesn't find
  // elsewhere.c, takes the suffix .c from it, and arrives at s.c, which exists.
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(fileOf(other2, "s.ep")), Irs::CMYK).size(), want.size());
}

TEST_F(IgcFfEpsTest, SeparationNamesInTheCommentsAndPlatesBySuffix) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 6, 5);
  IgcSmartPointer<IgcBag> o = dcsOptions(src, 2);
  o->put(new IgcBagItem_bool(IgcKey_EpsUseSeparationNames::id(), true));
  o->put(new IgcBagItem_IgcString(IgcKey_EpsCyanSeparation::id(), IgcString("Process Cyan")));
  o->put(new IgcBagItem_IgcString(IgcKey_EpsBlackSeparation::id(), IgcString("Process Black")));
  const std::string p = path("named.eps");
  EpsTest::write(p, src, o.get());
  const std::string composite = readText(p);
  // With separation names the plate comments carry ink names in place of file names. Magenta was
  // given none, so its comment stays but is empty behind the colon.
  EXPECT_NE(composite.find("%%CyanPlate: Process Cyan\r\n%%MagentaPlate: \r\n"), std::string::npos);
  EXPECT_NE(composite.find("%%BlackPlate: Process Black\r\n"), std::string::npos);
  // Without the option the reader takes "Process Cyan" for a file name and fails. The option below
  // makes it ignore these names and find the plates by their suffixes next to the composite.
  EXPECT_TRUE(openError(p));
  IgcSmartPointer<IgcBag> read = IgcBag::create();
  read->put(new IgcBagItem_bool(IgcKey_EpsUseSeparationNames::id(), true));
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(p, read.get()), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
}

TEST_F(IgcFfEpsTest, PlatesInsideTheCompositeAtTheirOffsets) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 6, 5);
  const std::string p = path("one.eps");
  EpsTest::write(p, src, dcsOptions(src, 1).get());
  static const char* const colours[] = {"Cyan", "Magenta", "Yellow", "Black"};
  static const char* const suffix[] = {"c", "m", "y", "k"};
  std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 6 5\r\n";
  // The plates' offsets must be known before the lines that state them are written, so the header
  // gets a fixed size first. It is counted with the longest colour name and with offsets of ten
  // digits: 49 bytes so far, four lines of 51 and 12 for the closing comment make 265.
  const std::size_t fixed = head.size() + 4 * std::string("%%PlateFile: (Magenta) EPS #0000000000 0000000000\r\n").size() + 12;
  std::string body;
  std::vector<std::size_t> at;
  for (const char* s : suffix) {
    // The offset is taken before the plate is appended, so it points to the plate's first byte,
    // counted from the start of the file.
    at.push_back(fixed + body.size());
    body += readText(path(std::string("one.") + s));
  }
  for (int i = 0; i < 4; ++i) {
    char line[96];
    // The zero padding keeps each line's length independent of the offset's value, which the fixed
    // header size depends on. The second number is left at zero, so the reader has to find each
    // plate by its offset alone.
    std::snprintf(line, sizeof line, "%%%%PlateFile: (%s) EPS #%010zu 0000000000\r\n", colours[i], at[i]);
    head += line;
  }
  head += "%%EndSetup\r\n";
  // The names Cyan, Yellow and Black are shorter than the one counted, which leaves the header 6
  // bytes short. Newlines fill it to 265, so that the first plate starts where its line says.
  head.resize(fixed, '\n');
  const std::string single = fileOf(head + body, "single.eps");
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(single), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
  // The plates move and go with the composite's one file.
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(single.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  const std::string to = path("single2.eps");
  r.renameTo(IgcPathName(to.c_str()));
  EXPECT_TRUE(exists(to));
  EXPECT_FALSE(exists(single));
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(r), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
  // The files are closed before they are deleted, because some platforms don't remove a file that
  // is still open.
  r.closeFiles();
  r.deleteFiles();
  EXPECT_FALSE(exists(to));
}

TEST_F(IgcFfEpsTest, RenameAndDeleteTreatThePlatesWithTheComposite) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 4, 3);
  const std::string p = path("mv.eps");
  EpsTest::write(p, src, dcsOptions(src, 1).get());
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  const std::string to = path("moved.eps");
  // Only the composite's new name is given. The plates must follow with names derived from it, so
  // mv.c becomes moved.c.
  r.renameTo(IgcPathName(to.c_str()));
  for (const char* s : {"c", "m", "y", "k"}) {
    EXPECT_FALSE(exists(path(std::string("mv.") + s)));
    EXPECT_TRUE(exists(path(std::string("moved.") + s))) << s;
  }
  EXPECT_TRUE(exists(to));
  // The same reader delivers all rows after the move, so renaming must leave it able to read from
  // the files under their new names.
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(r), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
  r.closeFiles();
  r.deleteFiles();
  EXPECT_FALSE(exists(to));
  for (const char* s : {"c", "m", "y", "k"}) EXPECT_FALSE(exists(path(std::string("moved.") + s)));
}

namespace {

// The text of the file between the line after "%%BeginBinary: n" and
// "%%EndBinary", and n.
std::pair<std::string, long> binarySection(const std::string& text) {
  const std::size_t at = text.find("%%BeginBinary: ");
  const std::size_t line = text.find("\r\n", at) + 2;
  const std::size_t end = text.find("%%EndBinary", line);
  // The marker with its space has 15 characters and the line end has 2, so the number is line - at
  // - 17 characters long. With the marker at 100 and the count 114, the next line starts at 120
  // and the three digits from 115 on are taken.
  return {text.substr(line, end - line), std::stol(text.substr(at + 15, line - at - 17))};
}

}  // namespace

TEST_F(IgcFfEpsTest, TheByteCountIsTheDataSectionWhateverTheBands) {
  const IrsRas gray = EpsTest::patterned(Irs::BW, 10, 10);
  const std::string p = path("count.eps");
  EpsTest::write(p, gray, EpsTest::options(gray, 1).get());
  auto [data, count] = binarySection(readText(p));
  EXPECT_EQ(count, 10 + 2 + 100 + 2);
  EXPECT_EQ(static_cast<long>(data.size()), count);
  EXPECT_EQ(data.substr(0, 12), "beginimage\r\n");

  EpsTest::write(p, gray, EpsTest::options(gray, 2).get());
  std::tie(data, count) = binarySection(readText(p));
  // 200 digits: three lines of 64 and one of 8.
  EXPECT_EQ(data.substr(12), std::string(data.substr(12, 64)) + "\r\n" + data.substr(78, 64) + "\r\n" +
                                 data.substr(144, 64) + "\r\n" + data.substr(210, 8) + "\r\n\r\n");
  // The section is 12 bytes for the start line, three lines of 64 + 2, one of 8 + 2 and the
  // closing line end, 222 in all. The line ends between the digits count as data.
  EXPECT_EQ(static_cast<long>(data.size()), count);
  // A row has 39 bytes or 78 digits, so rows and bands don't end where the lines of 64 digits do.
  // The writer has to carry a partly filled line from one band to the next, and the announced
  // count must still hold.
  for (int band : {16, 7, 1}) {
    const IrsRas rgb = EpsTest::patterned(Irs::RGB, 13, 50);
    EpsTest::write(p, rgb, EpsTest::options(rgb, 2).get(), band);
    std::tie(data, count) = binarySection(readText(p));
    EXPECT_EQ(static_cast<long>(data.size()), count) << band;
  }
}

TEST_F(IgcFfEpsTest, TheHeaderCommentsOfAPlainFile) {
  const IrsRas src = EpsTest::patterned(Irs::RGB, 100, 100);
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, 1);
  o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), true));
  // A creator with a line end inside could put a header comment of its own into the file, here one
  // that declares an image of 1 x 1. Each of the two control characters must become a space, which
  // keeps the whole text on the creator's line.
  o->put(new IgcBagItem_IgcString(IgcKey_EpsCreator::id(), IgcString("Us\r\n%ImageData: 1 1 8 1 0 1 1 \"x\"")));
  const std::string p = path("head.eps");
  EpsTest::write(p, src, o.get());
  const std::string text = readText(p);
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: Us  %ImageData: 1 1 8 1 0 1 1 \"x\"\r\n%%CreationDate: ", 0), 0u);
  EXPECT_NE(text.find("%%Title: head.eps\r\n"), std::string::npos);
  EXPECT_NE(text.find("%%BoundingBox: 0 0 100 100\r\n%%HiResBoundingBox: 0.0000 0.0000 100.0000 100.0000\r\n"),
            std::string::npos);
  // In this layout each row stores its channels one after another in blocks of 100 bytes, the
  // width, and adds one pad channel. The blank line that follows is part of what is checked.
  EXPECT_NE(text.find("%ImageData: 100 100 8 3 1 100 1 \"beginimage\"\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("%BeginPhotoshop: 0\r\n%\r\n%EndPhotoshop\r\n"), std::string::npos);
  EXPECT_EQ(text.find("%%LanguageLevel"), std::string::npos);
  EXPECT_EQ(text.find("%%DocumentProcessColors"), std::string::npos);
  // The injected comment stays part of the creator's line.
  EXPECT_EQ(EpsTest::readAll(p).rect(), IgcRect(0, 0, 100, 100));

  // No resolution: drawn at 72 dpi. A lower-left corner is cut to integers.
  IgcSmartPointer<IgcBag> none = EpsTest::options(src, 3, 0);
  // The fractions are cut towards zero, so 10.7 becomes 10 and -3.2 becomes -3. At 72 dpi the 100
  // pixels measure 100 points, which puts the upper right corner at 110 and 97.
  none->put(new IgcBagItem_IgcFXY(IgcKey_EpsLowerLeft::id(), IgcFXY(10.7, -3.2)));
  none->put(new IgcBagItem_IgcString(IgcKey_EpsTitle::id(), IgcString("T")));
  EpsTest::write(p, EpsTest::smooth(Irs::RGB, 100, 100), none.get());
  const std::string t2 = readText(p);
  // The language level is stated for this JPEG file, while the binary file above must do without
  // it.
  EXPECT_NE(t2.find("%%Title: T\r\n%%BoundingBox: 10 -2 110 97\r\n%%HiResBoundingBox: 10.0000 -3.0000 110.0000 97.0000\r\n%%LanguageLevel: 2\r\n"),
            std::string::npos);
  EXPECT_NE(t2.find("10.000000 -3.000000 translate\r\n"), std::string::npos);
}

TEST_F(IgcFfEpsTest, AnIccProfileReadFromEpsIsWrittenBackByteForByte) {
  const IrsRas src = EpsTest::patterned(Irs::RGB, 8, 8);
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, 2);
  // The bytes are 1, 8, 15 and so on, which appear as "01080f" in the file. The values run through
  // the whole byte range, so the reader meets digits of all kinds.
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(70, 8);
  for (int i = 0; i < 70; ++i) icc->rwData()[i] = static_cast<unsigned char>(i * 7 + 1);
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  // A profile is written only if the image it came from has the same colour group as the one being
  // saved. BGR and RGB are one group, so this one is kept; the end of the test shows the opposite
  // with CMYK.
  o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), IrsPixelType(Irs::BGR).id()));
  const std::string p = path("icc.eps");
  EpsTest::write(p, src, o.get());
  const std::string text = readText(p);
  EXPECT_NE(text.find("%%BeginICCProfile: (Photoshop Profile) -1 Hex\n% 01080f"), std::string::npos);
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  IgcSmartPointer<IgcBufBase> read = IgcFfImageProps::iccProfile(r.bag());
  ASSERT_TRUE(read);
  // The text form: "-1 Hex", then the bytes in lines of hexadecimal digits.
  const std::string form(reinterpret_cast<const char*>(read->data()), static_cast<std::size_t>(read->count()));
  ASSERT_EQ(form.rfind("-1 Hex\n% ", 0), 0u);
  std::string bytes;
  // Starts behind the six characters of "-1 Hex" and takes digits in pairs, skipping the second of
  // each pair by hand. Line ends, percent signs and spaces fail the test and are passed over.
  // Looking one place ahead is allowed even at the last character, because a std::string yields a
  // zero character at its size.
  for (std::size_t i = 6; i < form.size(); ++i)
    if (std::isxdigit(static_cast<unsigned char>(form[i])) && std::isxdigit(static_cast<unsigned char>(form[i + 1]))) {
      bytes += static_cast<char>(std::stoi(form.substr(i, 2), nullptr, 16));
      ++i;
    }
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(icc->data()), 70));
  // Written again from the text form: the same bytes after the key.
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), read));
  const std::string p2 = path("icc2.eps");
  EpsTest::write(p2, src, o.get());
  const std::string key = "%%BeginICCProfile: (Photoshop Profile) ";
  const std::string again = readText(p2);
  const std::string body(reinterpret_cast<const char*>(read->data()), static_cast<std::size_t>(read->count()));
  // The profile is already in text form, so it must be copied as it stands. Encoding it once more
  // would give the digits of the digits.
  EXPECT_EQ(again.substr(again.find(key) + key.size(), body.size()), body);
  // Another colour group than the original's: no profile.
  o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), IrsPixelType(Irs::CMYK).id()));
  EpsTest::write(p2, src, o.get());
  EXPECT_EQ(readText(p2).find(key), std::string::npos);
}

TEST_F(IgcFfEpsTest, AClippingPathInPostScriptAndInTheResources) {
  const IrsRas src = EpsTest::patterned(Irs::BW, 40, 20);
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, 1);
  IgcPath clip;
  clip.moveTo(IgcFXY(0, 0));
  clip.lineTo(IgcFXY(40, 0));
  clip.lineTo(IgcFXY(20, 20));
  clip.closeContour();
  o->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
  o->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), 2.0));
  const std::string p = path("clip.eps");
  EpsTest::write(p, src, o.get());
  const std::string text = readText(p);
  // The path is given in pixels with y pointing down and written in units of the image with y
  // pointing up. In the 40 x 20 image (0, 0) becomes (0, 1), (40, 0) becomes (1, 1) and (20, 20)
  // becomes (0.5, 0). The line back to the start is written out before closepath.
  EXPECT_NE(text.find("newpath\r\n0.0000000 1.0000000 moveto\r\n1.0000000 1.0000000 lineto\r\n"
                      "0.5000000 0.0000000 lineto\r\n0.0000000 1.0000000 lineto\r\nclosepath\r\nclip\r\nnewpath\r\n"),
            std::string::npos);
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader r(f.get(), nullptr);
  const IgcPath back = IgcFfImageProps::clipPath(r.bag());
  ASSERT_EQ(back.body()->contourCount(), 1);
  // Valid only because the assertion before it has made sure that there is exactly one contour.
  const IgcContour& c = *back.body()->contours().begin();
  EXPECT_TRUE(c.closed());
  EXPECT_NEAR(c.startPoint().x, 0, 1e-3);
  EXPECT_NEAR(c.startPoint().y, 0, 1e-3);
  // The resources hold knots: the segments come back as curves through the same points.
  std::vector<IgcFXY> ends;
  for (const IgcContourSegment& seg : c.segments()) ends.push_back(seg.end());
  ASSERT_EQ(ends.size(), 3u);
  const IgcFXY want[] = {IgcFXY(40, 0), IgcFXY(20, 20), IgcFXY(0, 0)};
  // Only the end points are compared: their order and position must survive, while the kind of
  // segment may change. The tolerance allows for the rounding of the stored coordinates.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ends[i].x, want[i].x, 1e-3);
    EXPECT_NEAR(ends[i].y, want[i].y, 1e-3);
  }
  EXPECT_DOUBLE_EQ(IgcBagValueOr<double>(r.bag(), IgcKey_ImageClipPathFlatness::id(), 0), 2.0);
  EXPECT_EQ(IgcBagValueOr<int>(r.bag(), IgcKey_ImagePathCount::id(), -1), 1);
}

TEST_F(IgcFfEpsTest, JpegDataEndsWithItsPartialGroupAndTheMarker) {
  // Streams of every length modulo 4 decode back: partial groups of two,
  // three and four characters.
  std::set<long> seen;
  // The length of a compressed stream can't be chosen, so the width is varied until all four
  // remainders have turned up or the widths run out. The check after the loop fails in the latter
  // case.
  for (int w = 8; w < 40 && seen.size() < 4; ++w) {
    const IrsRas src = EpsTest::smooth(Irs::BW, w, 9);
    const std::string p = path("tail.eps");
    EpsTest::write(p, src, EpsTest::options(src, 6).get());
    const std::string text = readText(p);
    auto [data, count] = binarySection(text);
    // With this encoding the announced count is two bytes less than the section, unlike the binary
    // and hexadecimal files, where both are equal.
    EXPECT_EQ(static_cast<long>(data.size()), count + 2);
    EXPECT_EQ(data.substr(data.size() - 4), "~>\r\n");
    const std::string end = "~>\r\n%%EndBinary\r\nend\r\nrestore\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    std::string last = data.substr(0, data.size() - 4);
    last = last.substr(last.rfind('\n') + 1);
    // Full groups have five characters and a rest of n bytes gives n + 1, so the length of the
    // last line modulo 5 is 0, 2, 3 or 4. The four values in the set stand for the four possible
    // stream lengths modulo 4.
    seen.insert(static_cast<long>(last.size()) % 5);
    const std::vector<unsigned char> back = EpsTest::samples(EpsTest::readAll(p), Irs::BW);
    const std::vector<unsigned char> want = EpsTest::samples(src, Irs::BW);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_LE(std::abs(int(back[i]) - int(want[i])), 3) << w;
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(IgcFfEpsTest, TheWriterAsksForTheScalesItWrites) {
  const IrsRas src = EpsTest::patterned(Irs::RGB, 8, 8);
  const std::string p = path("scales.eps");
  struct Case {
    bool preview;
    double tiffScale;
    bool header;
  };
  // The binary header depends on the scale alone: values below 1 bring it even with the preview
  // switched off, and 2.0 leaves it out even with the preview on. Whether the writer asks for
  // reduced rows depends on the preview flag as well.
  for (const Case& c : {Case{true, 0.25, true}, Case{true, 2.0, false}, Case{false, 0.5, true}, Case{false, 2.0, false}}) {
    IgcSmartPointer<IgcBag> o = EpsTest::options(src, 2);
    o->put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), c.preview));
    o->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), c.tiffScale));
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
      IgcFfEpsWriter w(f.get(), o.get());
      EXPECT_TRUE(w.hasScale(1.0));
      EXPECT_FALSE(w.hasScale(2.0));
      EXPECT_EQ(w.hasScale(0.25), c.preview && c.tiffScale == 0.25);
      // Only the full-size rows are delivered, even where the writer has asked for a quarter-size
      // preview. The file must still come out readable, with a header that announces no preview.
      w.writeRows(src);
    }
    const std::string text = readText(p);
    if (c.header) {
      // The placeholder: PostScript at 30, no preview.
      EXPECT_EQ(text.substr(0, 30), std::string("\xC5\xD0\xD3\xC6\x1E\0\0\0", 8) + std::string(20, '\0') + "\xFF\xFF");
      EXPECT_EQ(text.substr(30, 11), "%!PS-Adobe-");
    } else {
      EXPECT_EQ(text.substr(0, 11), "%!PS-Adobe-");
    }
    EXPECT_EQ(EpsTest::samples(EpsTest::readAll(p), Irs::RGB), EpsTest::samples(src, Irs::RGB));
  }
}

namespace {

// ASCII base-85 text of bytes, ended by "~>".
std::string base85(const std::vector<std::uint8_t>& b) {
  std::string out;
  std::size_t i = 0;
  for (; i + 4 <= b.size(); i += 4) {
    // Each byte is widened before it is shifted. Left as it is, it would be promoted to a signed
    // int, and a value of 0x80 or more shifted by 24 would not fit.
    std::uint32_t v = (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
    char five[5];
    for (int k = 4; k >= 0; --k, v /= 85) five[k] = static_cast<char>('!' + v % 85);
    out.append(five, 5);
    // Breaks the line after every 16 groups, that is at offsets 60, 124 and so on, so the decoder
    // has to skip white space between groups.
    if (i % 64 == 60) out += "\n";
  }
  if (i < b.size()) {
    // The rest is filled up with zeros, encoded like a full group, and cut to one character more
    // than it has bytes. The single byte 0x41 gives the digits 20 and 75 first, so "5l" is
    // written. The decoder can tell the number of bytes from the number of characters.
    std::uint8_t g[4] = {};
    for (std::size_t k = 0; i + k < b.size(); ++k) g[k] = b[i + k];
    std::uint32_t v = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) | (std::uint32_t{g[2]} << 8) | g[3];
    char five[5];
    for (int k = 4; k >= 0; --k, v /= 85) five[k] = static_cast<char>('!' + v % 85);
    out.append(five, b.size() - i + 1);
  }
  return out + "~>";
}

}  // namespace

TEST_F(IgcFfEpsTest, JpegOfAnySamplingReadsInBandsOfAnyHeight) {
  // Vertical sampling 3 and 4 make iMCU rows of 24 and 32 rows; odd heights
  // end in a partial row group.
  struct Case {
    int h, v, height;
  };
  // A row of MCUs is 8 times v high, so the heights divide as 24 + 24 + 2, 32 + 32 + 6, 16 + 16 +
  // 5 and four of 8 with a rest of 1. Each image therefore ends in an incomplete row of MCUs.
  for (const Case& c : {Case{1, 3, 50}, Case{1, 4, 70}, Case{2, 2, 37}, Case{2, 1, 33}}) {
    SCOPED_TRACE(std::to_string(c.v) + " x " + std::to_string(c.height));
    const IrsRas src = EpsTest::smooth(Irs::RGB, 19, c.height);
    const std::vector<unsigned char> rgb = EpsTest::samples(src, Irs::RGB);
    // Must outlive the compressor, which writes into it. The inner block ends the compressor
    // first, and only then are the bytes taken out.
    IgcSmartPointer<IgcJpegDstMem> mem(new IgcJpegDstMem());
    {
      IgcJpegCompressor comp(mem.get());
      comp.setImage(19, c.height, 3, JCS_RGB);
      comp.setQuality(95);
      // The sampling has to be set before start(), since the JPEG headers that describe it are
      // produced from there on.
      comp.setLumaSampling(c.h, c.v);
      comp.start();
      comp.writeRows(rgb.data(), 19 * 3, c.height);
      comp.finish();
    }
    std::vector<std::uint8_t> jpeg(mem->data(), mem->data() + mem->size());
    Eps e;
    e.comments = "%%BoundingBox: 0 0 19 " + std::to_string(c.height) + "\r\n";
    e.imageData = "%ImageData: 19 " + std::to_string(c.height) + " 8 3 0 1 5 \"beginimage\"\r\n";
    e.data = base85(jpeg);
    const std::string p = fileOf(e.bytes());
    // Bands of 16 and of 8 end inside an MCU row of 24 or 32, so the reader has to keep decoded
    // rows for the next call. Bands of 64 need more than one MCU row for a single call.
    for (int rows : {16, 8, 64}) {
      const IrsRas back = EpsTest::readAll(p, nullptr, rows);
      const std::vector<unsigned char> s = EpsTest::samples(back, Irs::RGB);
      int worst = 0;
      for (std::size_t i = 0; i < s.size(); ++i) worst = std::max(worst, std::abs(int(s[i]) - int(rgb[i])));
      EXPECT_LE(worst, 10) << rows;
    }
  }
}

TEST_F(IgcFfEpsTest, AnIccProfileWithoutZeroOrTextFormIsWrittenInHex) {
  const IrsRas src = EpsTest::patterned(Irs::BW, 4, 4);
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, 1);
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(40, 8);
  std::memset(icc->rwData(), 'A', 40);
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), IrsPixelType(Irs::BW).id()));
  const std::string p = path("a.eps");
  EpsTest::write(p, src, o.get());
  // The text-form test looks at the profile's bytes only, not at what lies
  // after them in the buffer.
  IgcSmartPointer<IgcBufBase> shorter = IgcBufBase::create(64, 8);
  std::memset(shorter->rwData(), 0, 64);
  std::memset(shorter->rwData(), 'A', 20);
  // These letters lie directly behind the 20 bytes that will count. A search for the text form
  // that ran on to the next zero byte would find "Hex" here and copy the profile as text.
  std::memcpy(shorter->rwData() + 20, "Hex", 3);
  shorter->setCount(20);
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), shorter));
  EpsTest::write(p, src, o.get());
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "41";
  EXPECT_NE(readText(p).find("%%BeginICCProfile: (Photoshop Profile) -1 Hex\n% " + twenty + "\n%%EndICCProfile\r\n"),
            std::string::npos);
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  EpsTest::write(p, src, o.get());
  std::string line;
  // A line holds 32 bytes, so the 40 bytes of this profile make one full line and one of 8 bytes,
  // the 16 digits taken from the same string below. The letter A is 41 in hexadecimal.
  for (int i = 0; i < 32; ++i) line += "41";
  EXPECT_NE(readText(p).find("%%BeginICCProfile: (Photoshop Profile) -1 Hex\n% " + line + "\n% " + line.substr(0, 16) +
                             "\n%%EndICCProfile\r\n"),
            std::string::npos);
}

TEST_F(IgcFfEpsTest, PadChannelsAfterEachPixelAreSkipped) {
  struct Case {
    const char* imageData;
    const char* data;
    Irs::PixelTypeId type;
    std::vector<unsigned char> want;
  };
  // A pixel takes its channels plus the pad count in bytes. With block size 1 the pad follows each
  // pixel, as in "RGBx". With a block size of the width a row is planar and the pad is a block at
  // its end, as in "Rr", "Gg", "Bb", "xx". The last case has two pad bytes after its four inks and
  // spaces between the pairs of digits, which the hexadecimal decoder must skip.
  const Case cases[] = {
      {"%ImageData: 2 2 8 1 1 1 1 \"beginimage\"\r\n", "AxByCzDw", Irs::BW, {'A', 'B', 'C', 'D'}},
      {"%ImageData: 2 2 8 1 2 7 1 \"beginimage\"\r\n", "AxxByyCzzDww", Irs::BW, {'A', 'B', 'C', 'D'}},  // gray is interleaved
      {"%ImageData: 2 1 8 3 1 1 1 \"beginimage\"\r\n", "RGBxrgbx", Irs::RGB, {'R', 'G', 'B', 'r', 'g', 'b'}},
      {"%ImageData: 2 1 8 3 1 2 1 \"beginimage\"\r\n", "RrGgBbxx", Irs::RGB, {'R', 'G', 'B', 'r', 'g', 'b'}},
      {"%ImageData: 1 1 8 4 2 1 2 \"beginimage\"\r\n", "43 4D 59 4B 78 78", Irs::CMYK, {'C', 'M', 'Y', 'K'}},
  };
  for (const Case& c : cases) {
    Eps e;
    e.imageData = c.imageData;
    e.data = c.data;
    EXPECT_EQ(EpsTest::samples(EpsTest::readAll(fileOf(e.bytes())), c.type), c.want) << c.imageData;
  }
}

TEST_F(IgcFfEpsTest, TheWriterRenamesAndDeletesItsWholeSet) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 5, 3);
  const std::string p = path("w.eps"), to = path("w2.eps");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
    // The bag's smart pointer is a temporary that ends with this statement, yet the writer is used
    // on the lines below. It must not depend on the caller keeping the options alive.
    IgcFfEpsWriter w(f.get(), dcsOptions(src, 1).get());
    w.writeRows(src);
    // The files are completed and closed before they are renamed, and the writer's destructor runs
    // afterwards. It must not bring back a file under the old name, which the checks below would
    // notice.
    w.closeFiles();
    w.renameTo(IgcPathName(to.c_str()));
  }
  for (const char* s : {"c", "m", "y", "k"}) {
    EXPECT_FALSE(exists(path(std::string("w.") + s)));
    EXPECT_TRUE(exists(path(std::string("w2.") + s))) << s;
  }
  EXPECT_EQ(EpsTest::samples(EpsTest::readAll(to), Irs::CMYK), EpsTest::samples(src, Irs::CMYK));
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
    IgcFfEpsWriter w(f.get(), dcsOptions(src, 1).get());
    // Deletes the set without a single row written and without a call to closeFiles() first, the
    // situation of a save that is given up. Nothing may be left, neither the composite nor a
    // plate.
    w.deleteFiles();
  }
  for (const char* s : {"eps", "c", "m", "y", "k"}) EXPECT_FALSE(exists(path(std::string("w.") + s))) << s;
}

TEST_F(IgcFfEpsTest, BandsOutOfOrderOrOfPartWidthAreRefused) {
  const IrsRas src = EpsTest::patterned(Irs::BW, 8, 8);
  // The first band starts at row 4 where row 0 is due, the second covers only 4 of the 8 columns,
  // and the third begins at column 2. Bands must follow each other from the top without gaps and
  // span the full width.
  for (const IgcRect& wrong : {IgcRect(0, 4, 8, 8), IgcRect(0, 0, 4, 4), IgcRect(2, 0, 8, 4)}) {
    const std::string p = path("order.eps");
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTruncate);
    IgcFfEpsWriter w(f.get(), EpsTest::options(src, 1).get());
    // Only writeRows is guarded, so an error from creating the writer can't pass for the refusal.
    // The writer is then destroyed with none of its rows accepted, and its destructor has to cope
    // with that.
    IgcExceptionPtr e = caught([&] { w.writeRows(IrsRasConst(src, wrong)); });
    ASSERT_TRUE(e && dynamic_cast<IgcEx_LogicError*>(e.get())) << wrong.x0 << " " << wrong.y0;
  }
}
