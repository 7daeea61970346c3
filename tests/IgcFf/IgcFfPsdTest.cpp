// The PSD reader on hand-made files: the header rules, the layouts the
// reader must follow, and a table of malformed files that each end in the
// documented error without reading or allocating beyond the file.

#include "IgcFf/IgcFfPsd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/PsdRasters.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcIoException.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

using IgcFfTest::caught;

// The two-character braced list builds the string by length, so a zero byte stays in it. Bits of v
// above the low 16 are cut off by the casts.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A file built field by field. The defaults describe a gray image of 4 x 2 in one 8-bit channel,
// uncompressed, so a test that keeps them has to supply 8 bytes of data.
struct Psd {
  std::string signature = "8BPS";
  unsigned version = 1, channels = 1, depth = 8, mode = 1;
  std::uint32_t height = 2, width = 4;
  std::string colourData, resources, layers;
  unsigned compression = 0;
  std::string data;  // after the compression word
  // The three section lengths come from the strings themselves and so are true; a test that wants
  // a false length patches the result. The header takes 26 bytes, with the height before the
  // width. With empty sections the colour data length lies at offset 26, the resources length at
  // 30, the layers length at 34, the compression word at 38 and the samples at 40.
  std::string bytes() const {
    return signature + be16(version) + std::string(6, '\0') + be16(channels) + be32(height) + be32(width) +
           be16(depth) + be16(mode) + be32(colourData.size()) + colourData + be32(resources.size()) + resources +
           be32(layers.size()) + layers + be16(compression) + data;
  }
};

class IgcFfPsdTest : public ::testing::Test {
 protected:
  // Each call takes a new number from n_, so files made within one test don't overwrite each other
  // while a codec still has one open.
  IgcSmartPointer<IgcFileRaw> fileOf(const std::string& bytes) {
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".psd");
    PictavoTest::writeFile(path, bytes);
    return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  }
  // The error opening bytes throws (empty when it opens).
  IgcExceptionPtr openError(const std::string& bytes, IgcFfPsd& codec, const IgcBag* options = nullptr) {
    // f is released when this returns, yet tests go on to read rows through codec, so they rely on
    // the codec keeping its own reference to the file.
    IgcSmartPointer<IgcFileRaw> f = fileOf(bytes);
    return caught([&] { codec.open(f.get(), options); });
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

// One colour component of each pixel, row by row. Rows count from 0 at the top of the raster even
// when its rect starts further down, as it does for a band. The access type limits this to 8-bit
// rasters. In a BGR raster component 0 is blue and 2 is red.
std::vector<unsigned> samplesOf(const IrsRas& ras, int component) {
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(ras);
  std::vector<unsigned> out;
  const IgcRect r = ras.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + component]);
  return out;
}

// The alpha samples in the same order as samplesOf. Alpha has an access object with its own row
// and pixel steps, so the colour steps must not be used here. Callers check hasAlpha first.
std::vector<unsigned> alphaOf(const IrsRas& ras) {
  IrsBufAlphaReadAccess<unsigned char> acc;
  acc.openWhole(ras);
  std::vector<unsigned> out;
  const IgcRect r = ras.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc()]);
  return out;
}

}  // namespace

// Version 2 passes detect but not open: detect answers from the signature and a minimum length,
// and the version is judged when the file is opened.
TEST_F(IgcFfPsdTest, DetectLooksAtTheSignatureOnly) {
  Psd p;
  p.version = 2;
  p.data = std::string(8, '\0');
  EXPECT_TRUE(IgcFfPsd::detect(fileOf(p.bytes()).get()));
  EXPECT_FALSE(IgcFfPsd::detect(fileOf("8BPX" + p.bytes().substr(4)).get()));
  EXPECT_FALSE(IgcFfPsd::detect(fileOf("8BPS").get())) << "shorter than 28 bytes";
  IgcFfPsd codec;
  // The name has to be worked out before openError runs, because fileOf inside it uses the current
  // n_ and then raises it. Three files exist by now, so this one is t3.psd.
  const std::string path = dir_.file("t" + std::to_string(n_) + ".psd");
  IgcExceptionPtr e = openError(p.bytes(), codec);
  ASSERT_TRUE(e && dynamic_cast<IgcFfPsdEx_NotPsd*>(e.get()));
  EXPECT_STREQ(e->description(), ("File is not Photoshop format: " + path).c_str());
}

// Alpha is reported at two levels. The codec's hasAlpha and the bag describe the file and stay the
// same whatever the option says, while the option decides whether the rasters from readRows carry
// the alpha.
TEST_F(IgcFfPsdTest, FourChannelRgbIsBgrWithAlphaUnlessDoAlphaIsFalse) {
  Psd p;
  p.mode = 3;
  p.channels = 4;
  p.width = 2;
  p.height = 1;
  // Channels are stored as whole planes one after the other: two red samples, two green, two blue,
  // then two alpha. The raster interleaves them and reverses the colours, so red ends up as
  // component 2.
  p.data = std::string("\x10\x11") + "\x20\x21" + "\x30\x31" + "\x40\x41";
  for (bool doAlpha : {true, false}) {
    IgcFfPsd codec;
    IgcSmartPointer<IgcBag> options = IgcBag::create();
    options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
    ASSERT_FALSE(openError(p.bytes(), codec, options.get()));
    EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::BGR));
    EXPECT_TRUE(codec.hasAlpha());
    EXPECT_EQ(IgcFfImageProps::numAlphaChannels(codec.bag()), 1);
    // Alpha counts towards the depth: 4 channels of 8 bits.
    EXPECT_EQ(codec.fileDepth(), 32);
    EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), 13);
    IrsRas r = codec.readRows(0, 1);
    EXPECT_EQ(samplesOf(r, 2), (std::vector<unsigned>{0x10, 0x11})) << "red";
    EXPECT_EQ(samplesOf(r, 1), (std::vector<unsigned>{0x20, 0x21}));
    EXPECT_EQ(samplesOf(r, 0), (std::vector<unsigned>{0x30, 0x31})) << "blue";
    // This has to be an ASSERT, as alphaOf below would otherwise open alpha on a raster that may
    // have none.
    ASSERT_EQ(r.hasAlpha(), doAlpha);
    if (doAlpha) {
      EXPECT_EQ(alphaOf(r), (std::vector<unsigned>{0x40, 0x41}));
    }
  }
}

// Each row starts on a new byte, so the last 6 bits of its second byte are padding. A set bit
// reads as 255: A5 is 10100101 and gives the first eight samples, and the top two bits of C0 give
// 255, 255. In the second row the top two bits of 7F give 0, 255.
TEST_F(IgcFfPsdTest, BitmapOfWidthTenGivesTenSamplesFromTwoBytes) {
  Psd p;
  p.mode = 0;
  p.depth = 1;
  p.width = 10;
  p.height = 2;
  p.data = std::string("\xA5\xC0\x01\x7F", 4);
  IgcFfPsd codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::WB));
  EXPECT_EQ(samplesOf(codec.readRows(0, 2), 0),
            (std::vector<unsigned>{255, 0, 255, 0, 0, 255, 0, 255, 255, 255,  //
                                   0, 0, 0, 0, 0, 0, 0, 255, 0, 255}));
}

// Two limits hold for each packed row: it fills no more than the width, and it takes no more bytes
// than its count. In row 1 the byte after the cut run is the 80 that opens row 2, so a decoder
// that ignored the count would give 128 as the last sample instead of 0.
TEST_F(IgcFfPsdTest, PackBitsRowsStayInsideTheirRowAndTheirCount) {
  Psd p;
  p.width = 4;
  p.height = 3;
  p.compression = 1;
  // Row 0: a run of 128 bytes for a row of 4; row 1: a literal of 3, then
  // a run of 2 whose data byte is missing (zero fill); row 2: a no-op
  // byte, a literal of 5 for a row of 4, its counts run on into nothing.
  const std::string rows[] = {std::string("\x81\x07", 2), std::string("\x02\x01\x02\x03\xFF", 5),
                              std::string("\x80\x04\x09\x08\x07\x06\x05", 7)};
  // The table of 16-bit counts, one for each row, comes before all of the packed rows.
  p.data = be16(2) + be16(5) + be16(7) + rows[0] + rows[1] + rows[2];
  IgcFfPsd codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_TRUE(codec.isCompressed());
  EXPECT_EQ(samplesOf(codec.readRows(0, 3), 0), (std::vector<unsigned>{7, 7, 7, 7, 1, 2, 3, 0, 9, 8, 7, 6}));
  // Packed rows differ in size, so the start of row 1 follows from the count of row 0: 2 bytes
  // past the end of the table.
  EXPECT_EQ(samplesOf(codec.readRows(1, 2), 0), (std::vector<unsigned>{1, 2, 3, 0})) << "a band from a later row";
}

// Both ends of a band are cut to the height. Rows 2 to 9 of a 3-row image give row 2 alone, and a
// band that starts below the image gives an empty rect at row 3 and not an error.
TEST_F(IgcFfPsdTest, BandsAreCutAtTheHeight) {
  Psd p;
  p.height = 3;
  p.width = 1;
  p.data = "\x01\x02\x03";
  IgcFfPsd codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  IrsRas r = codec.readRows(2, 9);
  EXPECT_EQ(r.rect(), IgcRect(0, 2, 1, 3));
  EXPECT_EQ(samplesOf(r, 0), (std::vector<unsigned>{3}));
  EXPECT_EQ(codec.readRows(5, 9).rect(), IgcRect(0, 3, 1, 3));
}

TEST_F(IgcFfPsdTest, LayerRecordsAreWalkedAndCounted) {
  // One layer of two channels: its record, then per channel a compression
  // word and the rest of its data.
  std::string record = be32(0) + be32(0) + be32(1) + be32(1) + be16(2) + be16(0) + be32(3) + be16(0xFFFF) + be32(2) +
                       "8BIMnorm" + std::string("\xFF\0\0\0", 4) + be32(4) + be32(0);
  // The count is -1: a negative count still stands for that many layers, so one record follows.
  // The channel data matches the lengths in the record: 3 bytes (compression word and one sample),
  // then 2 bytes (compression word alone).
  std::string info = be16(0xFFFF) + record + be16(0) + "\x05" + be16(0);
  Psd p;
  p.width = 1;
  p.height = 1;
  p.layers = be32(info.size()) + info + be32(0);
  // The merged image's one sample. Reading it as 42 below shows that the reader found its way past
  // the layer section.
  p.data = "\x2A";
  IgcFfPsd codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_TRUE(IgcBagValueOr<bool>(codec.bag(), IgcKey_ImageHasLayers::id(), false));
  EXPECT_EQ(samplesOf(codec.readRows(0, 1), 0), (std::vector<unsigned>{42}));
}

namespace {

// The outcome a malformed file must have; None marks a file that is odd but must still open.
enum class Error { None, NotPsd, Unsupported, EndOfFile };

// One row of the table. Where text is null, an Unsupported error is checked by its type alone.
struct Bad {
  const char* name;
  std::string bytes;
  Error error;
  const char* text;  // the Unsupported detail, or null
  bool atRead;       // opens; the band read fails
};

// The first n bytes of a well-formed file of 68 bytes that has one empty resource and an empty
// layer section. Its sections end at 30, 46 and 58, and the compression word at 60, so n picks the
// field that is cut.
std::string truncated(std::size_t n) {
  Psd p;
  p.resources = "8BIM" + be16(1005) + be16(0) + be32(0);
  p.layers = be32(0) + be32(0);
  p.data = std::string(8, 'x');
  return p.bytes().substr(0, n);
}

// The data is filled in before f runs, so a case may replace it or leave the 8 bytes that suit the
// default 4 x 2 image. The lambdas passed here capture nothing, which lets them convert to a
// function pointer.
Psd with(void (*f)(Psd&)) {
  Psd p;
  p.data = std::string(8, 'x');
  f(p);
  return p;
}

std::vector<Bad> badFiles() {
  std::vector<Bad> v;
  // Every header field cut: the header read fails.
  for (std::size_t n : {0, 2, 4, 5, 6, 11, 12, 13, 14, 17, 18, 21, 22, 23, 24, 25})
    v.push_back({"header cut", truncated(n), Error::NotPsd, nullptr, false});
  // Each section length cut, or its section: 26 header + 4 K, 4 R + 12, 4 L + 8, 2 compression.
  for (std::size_t n : {26, 29, 30, 33, 34, 40, 45, 46, 49, 50, 57, 58, 59})
    v.push_back({"section cut", truncated(n), Error::EndOfFile, nullptr, false});
  // 61 bytes hold everything up to the compression word and one of the 8 samples, so the file
  // opens and the shortage shows when rows are read.
  v.push_back({"data cut", truncated(61), Error::EndOfFile, nullptr, true});
  v.push_back({"version 2", with([](Psd& p) { p.version = 2; }).bytes(), Error::NotPsd, nullptr, false});
  v.push_back({"depth 4", with([](Psd& p) { p.depth = 4; }).bytes(), Error::Unsupported, "Photoshop pixel depth: 4", false});
  // A depth of 1 is accepted for mode 0 with one channel, as in the bitmap test. This case and the
  // next two break the mode or the channel count, and the message names the depth in each.
  v.push_back({"depth 1 gray", with([](Psd& p) { p.depth = 1; }).bytes(), Error::Unsupported,
               "Photoshop pixel depth: 1", false});
  v.push_back({"depth 1 rgb", with([](Psd& p) { p.depth = 1, p.mode = 3, p.channels = 3; }).bytes(), Error::Unsupported,
               "Photoshop pixel depth: 1", false});
  v.push_back({"depth 1 two channels", with([](Psd& p) { p.depth = 1, p.mode = 0, p.channels = 2; }).bytes(),
               Error::Unsupported, "Photoshop pixel depth: 1", false});
  v.push_back({"indexed", with([](Psd& p) { p.mode = 2; }).bytes(), Error::Unsupported,
               "Photoshop pixel type: Indexed color", false});
  v.push_back({"multichannel", with([](Psd& p) { p.mode = 7; }).bytes(), Error::Unsupported,
               "Photoshop pixel type: Multichannel", false});
  v.push_back({"duotone", with([](Psd& p) { p.mode = 8; }).bytes(), Error::Unsupported,
               "Photoshop pixel type: Duotone", false});
  v.push_back({"lab", with([](Psd& p) { p.mode = 9; }).bytes(), Error::Unsupported, "Photoshop pixel type: Lab color",
               false});
  v.push_back({"mode 5", with([](Psd& p) { p.mode = 5; }).bytes(), Error::Unsupported, "Photoshop pixel type: Unknown",
               false});
  v.push_back({"width 0", with([](Psd& p) { p.width = 0; }).bytes(), Error::Unsupported, nullptr, false});
  v.push_back({"height 0", with([](Psd& p) { p.height = 0; }).bytes(), Error::Unsupported, nullptr, false});
  // This size and the next turn negative when held in a signed 32-bit integer, so they also catch
  // a range check that looks at the upper limit alone.
  v.push_back({"width -1", with([](Psd& p) { p.width = 0xFFFFFFFF; }).bytes(), Error::Unsupported, nullptr, false});
  v.push_back({"height 2^31", with([](Psd& p) { p.height = 0x80000000; }).bytes(), Error::Unsupported, nullptr, false});
  // One past the largest accepted size: the raw rows case below opens with 30000 x 30000.
  v.push_back({"width 30001", with([](Psd& p) { p.width = 30001; }).bytes(), Error::Unsupported, nullptr, false});
  v.push_back({"channels 0", with([](Psd& p) { p.channels = 0; }).bytes(), Error::Unsupported, nullptr, false});
  // One past the largest accepted count: the huge table case below has 24 channels and gets as far
  // as the end-of-file error.
  v.push_back({"channels 25", with([](Psd& p) { p.channels = 25; }).bytes(), Error::Unsupported, nullptr, false});
  v.push_back({"channels 65535", with([](Psd& p) { p.channels = 65535; }).bytes(), Error::Unsupported, nullptr, false});
  v.push_back({"rgb of 2 channels", with([](Psd& p) { p.mode = 3, p.channels = 2; }).bytes(), Error::Unsupported,
               nullptr, false});
  // Offset 26 is the colour data length. The patch makes it claim far more than the three bytes
  // that follow. The next two cases do the same at 30 and 34, the lengths of the resources and the
  // layers when the sections before them are empty.
  v.push_back({"colour data 2^32-1", with([](Psd& p) { p.colourData = "abc"; }).bytes().replace(26, 4, be32(0xFFFFFFFF)),
               Error::EndOfFile, nullptr, false});
  v.push_back({"resources 2^31", with([](Psd&) {}).bytes().replace(30, 4, be32(0x80000000)), Error::EndOfFile,
               nullptr, false});
  v.push_back({"layers 2^32-1", with([](Psd&) {}).bytes().replace(34, 4, be32(0xFFFFFFFF)), Error::EndOfFile, nullptr,
               false});
  // 30000 x 30000 x 24 channels of PackBits: 43 MB of row counts the file
  // does not hold.
  v.push_back({"huge packbits table", with([](Psd& p) {
                 // The error is expected from open, not from readRows, so the row counts have to
                 // be read, or their size checked, while the file is being opened.
                 p.width = p.height = 30000, p.channels = 24, p.mode = 3, p.compression = 1;
               }).bytes(),
               Error::EndOfFile, nullptr, false});
  // The table holds both of its counts, so the file opens; the first count of 65535 then reaches
  // past the end once the rows are read.
  v.push_back({"row counts past the end", with([](Psd& p) {
                 p.compression = 1, p.data = be16(0xFFFF) + be16(1) + "\x00\x01";
               }).bytes(),
               Error::EndOfFile, nullptr, true});
  // The image would need 900,000,000 bytes of samples and the file has 8. Opening succeeds, as the
  // sizes are within the limits.
  v.push_back({"raw rows past the end", with([](Psd& p) { p.height = 30000, p.width = 30000; }).bytes(),
               Error::EndOfFile, nullptr, true});
  // Layer sections that claim more than the file holds.
  v.push_back({"layer section of one byte", with([](Psd& p) { p.layers = "x"; }).bytes(), Error::None, nullptr, false});
  // A layer record takes at least 34 bytes even without channels, and only 40 bytes follow the
  // count, so the walk must stop long before 32767 records.
  v.push_back({"layer count 32767 cut",
               with([](Psd& p) { p.layers = be32(100) + be16(0x7FFF) + std::string(30, '\0'); }).bytes(),
               Error::EndOfFile, nullptr, false});
  // The lowest 16-bit count is a case of its own: its size, 32768, doesn't fit a signed 16-bit
  // number, so it has to be negated in a wider type.
  v.push_back({"layer count -32768 cut", with([](Psd& p) { p.layers = be32(100) + be16(0x8000) + std::string(30, '\0'); }).bytes(),
               Error::EndOfFile, nullptr, false});
  v.push_back({"layer extra data 2^32-1",
               with([](Psd& p) {
                 // One record with no channels. The 12 zero bytes stand where the blend mode and
                 // flags go, and the length after them is the false one.
                 p.layers = be32(40) + be16(1) + std::string(16, '\0') + be16(0) + std::string(12, '\0') + be32(0xFFFFFFFF);
               }).bytes(),
               Error::EndOfFile, nullptr, false});
  v.push_back({"layer channel data 2^32-1",
               with([](Psd& p) {
                 // Here the record itself is complete, with one channel and no extra data. The
                 // false length belongs to the channel's samples, which lie after all the records,
                 // so this reaches a later step of the walk than the case above.
                 p.layers = be32(46) + be16(1) + std::string(16, '\0') + be16(1) + be16(0) + be32(0xFFFFFFFF) +
                            std::string(12, '\0') + be32(0);
               }).bytes(),
               Error::EndOfFile, nullptr, false});
  return v;
}

}  // namespace

TEST_F(IgcFfPsdTest, MalformedFilesEndInTheirErrors) {
  for (const Bad& b : badFiles()) {
    SCOPED_TRACE(std::string(b.name) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    IgcFfPsd codec;
    IgcExceptionPtr e = openError(b.bytes, codec);
    if (b.atRead) {
      if (e) {
        ADD_FAILURE() << "open failed: " << e->description();
        // Goes on to the next file, so one failure doesn't hide the rest of the table.
        continue;
      }
      // No file in the table that opens is higher than 30000 rows, and bands are cut at the
      // height, so this asks for the whole image.
      e = caught([&] { codec.readRows(0, 30000); });
    }
    switch (b.error) {
      case Error::None:
        // The message is built only when the check fails, so a null e is not dereferenced on
        // success.
        EXPECT_FALSE(e) << e->description();
        break;
      case Error::NotPsd:
        EXPECT_TRUE(e && dynamic_cast<IgcFfPsdEx_NotPsd*>(e.get())) << (e ? e->description() : "none");
        break;
      case Error::Unsupported:
        // An ASSERT, unlike the other cases, because the text check below uses e; a failure here
        // ends the whole test.
        ASSERT_TRUE(e && dynamic_cast<IgcFfPsdEx_Unsupported*>(e.get())) << (e ? e->description() : "none");
        if (b.text) {
          EXPECT_STREQ(e->description(), (std::string("Unsupported: ") + b.text).c_str());
        }
        break;
      case Error::EndOfFile:
        EXPECT_TRUE(e && dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get())) << (e ? e->description() : "none");
        break;
    }
  }
}

namespace {

// All colour samples, pixel by pixel in the raster's own component order, followed by all alpha
// samples if asked for. Two results can be compared only when both rasters have the same pixel
// type.
template <class T>
std::vector<unsigned> allSamples(const IrsRasConst& ras, bool alpha) {
  std::vector<unsigned> out;
  IrsBufReadAccess<T> acc;
  acc.openWhole(ras);
  const IgcRect r = ras.rect();
  const int comps = ras.pixelType().numColorComponents();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < comps; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  acc.end();
  if (alpha) {
    IrsBufAlphaReadAccess<T> a;
    a.openWhole(ras);
    for (int y = 0; y < r.y1 - r.y0; ++y)
      for (int x = 0; x < r.x1 - r.x0; ++x) out.push_back(a.ptr()[y * a.rowInc() + x * a.pixelInc()]);
  }
  return out;
}

}  // namespace

TEST_F(IgcFfPsdTest, WrittenFilesReadBackToTheSamplesWritten) {
  struct Round {
    Irs::PixelTypeId type;
    bool alpha;
  };
  for (Round c : {Round{Irs::BW, false}, Round{Irs::BW16, true}, Round{Irs::RGB, true}, Round{Irs::BGR, false},
                  Round{Irs::RGB16, true}, Round{Irs::BGR16, false}, Round{Irs::CMYK, true}, Round{Irs::CMYK16, false}}) {
    const IrsPixelType type(c.type);
    SCOPED_TRACE(type.name());
    const bool sixteen = type.dataType() == IgcDtBit16Id;
    IrsRas src = sixteen ? PsdTest::patterned<unsigned short>(c.type, 13, 7, c.alpha) : PsdTest::patterned<unsigned char>(c.type, 13, 7, c.alpha);
    // A copy of the values taken before writing, so that a writer that reorders or changes samples
    // in the caller's raster is noticed below.
    const std::vector<unsigned> before = sixteen ? allSamples<unsigned short>(src, c.alpha) : allSamples<unsigned char>(src, c.alpha);
    const std::string path = dir_.file(std::string("w") + type.name() + ".psd");
    {
      // The inner block lets go of the codec and the file before the same path is opened for
      // reading.
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
      IgcFfPsd w;
      w.create(f.get(), IgcXY(13, 7), type, IgcFXY(150, 150), c.alpha);
      // Written as two uneven bands. The file keeps each channel as one plane, so the second
      // band's rows belong in the middle of the file, between planes, and not simply after the
      // first band.
      w.writeRows(IrsRasConst(src, IgcRect(0, 0, 13, 3)));
      w.writeRows(IrsRasConst(src, IgcRect(0, 3, 13, 7)));
    }
    EXPECT_EQ(sixteen ? allSamples<unsigned short>(src, c.alpha) : allSamples<unsigned char>(src, c.alpha), before)
        << "the caller's pixels are left alone";
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfPsd r;
    r.open(f.get(), nullptr);
    EXPECT_EQ(r.dpi(), IgcFXY(150, 150));
    IrsRas back = r.readRows(0, 7);
    // 8-bit RGB is written as RGB and read as the default BGR.
    if (c.type == Irs::RGB || c.type == Irs::BGR) src = src.converted(back.pixelType());
    // 16-bit colour comes back in RGB order whichever order was written, unlike the 8-bit case, so
    // the expected raster is converted the other way.
    if (c.type == Irs::BGR16) src = src.converted(Irs::RGB16);
    EXPECT_EQ(sixteen ? allSamples<unsigned short>(back, c.alpha) : allSamples<unsigned char>(back, c.alpha),
              sixteen ? allSamples<unsigned short>(src, c.alpha) : allSamples<unsigned char>(src, c.alpha));
  }
}

TEST_F(IgcFfPsdTest, CreatedFileLayoutAndOpaqueAlphaWithoutAnAlphaPlane) {
  const std::string path = dir_.file("layout.psd");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
    IgcFfPsd w;
    // The file is created with alpha, but the raster given to writeRows has none. The writer then
    // has to fill the alpha plane itself.
    w.create(f.get(), IgcXY(2, 1), Irs::BW, IgcFXY(72, 72), true);
    IrsRas gray = IrsCreateRas(IrsRasSpec(Irs::BW, IgcRect(0, 0, 2, 1)));
    gray.fillColor(9, 0, 0, 0, 0);
    w.writeRows(gray);
    w.writeRows(IrsRasConst(gray, IgcRect(0, 1, 2, 2)));  // beyond the height: ignored
  }
  const std::string bytes = PictavoTest::readFile(path);
  ASSERT_GT(bytes.size(), 40u);
  // The whole header and the empty colour data section: 2 channels counting alpha, height 1, width
  // 2, depth 8, mode 1.
  EXPECT_EQ(bytes.substr(0, 30), std::string("8BPS") + be16(1) + std::string(6, '\0') + be16(2) + be32(1) + be32(2) +
                                     be16(8) + be16(1) + be32(0));
  // The length of the resources, high byte first. Each byte goes through unsigned char, since a
  // plain char of 80 or above could be negative and would spoil the bits above it.
  const std::uint32_t r = (std::uint32_t(static_cast<unsigned char>(bytes[30])) << 24) |
                          (unsigned(static_cast<unsigned char>(bytes[31])) << 16) |
                          (unsigned(static_cast<unsigned char>(bytes[32])) << 8) | static_cast<unsigned char>(bytes[33]);
  // After the resources come 6 bytes, the zero layer section length and the compression word, then
  // 4 samples: 2 pixels in 2 channels. A row written beyond the height would make the file longer.
  ASSERT_EQ(bytes.size(), 34 + r + 6 + 4);
  EXPECT_EQ(bytes.substr(34, 4), "8BIM");
  // The gray plane holds 9, 9 and the alpha plane that had no source is opaque, 255, 255.
  EXPECT_EQ(bytes.substr(34 + r), std::string(6, '\0') + "\x09\x09\xFF\xFF");
}

// The size of a packed row depends on its samples, so changed rows may not fit where the old ones
// were. Raw rows keep their size, and the second half checks that such a file is accepted.
TEST_F(IgcFfPsdTest, SavingAPackBitsFileInPlaceIsRefused) {
  Psd p;
  p.width = 1;
  p.height = 1;
  p.compression = 1;
  // One row of 2 packed bytes: a literal of one sample, 5. The length is passed because the first
  // byte is zero and would otherwise end the string.
  p.data = be16(2) + std::string("\x00\x05", 2);
  IgcFfPsd codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  IgcExceptionPtr e = caught([&] { codec.checkSave(); });
  ASSERT_TRUE(e && dynamic_cast<IgcFfPsdEx_Unsupported*>(e.get()));
  EXPECT_STREQ(e->description(), "Unsupported: Photoshop compressed save");
  p.compression = 0;
  p.data = "\x05";
  IgcFfPsd raw;
  ASSERT_FALSE(openError(p.bytes(), raw));
  EXPECT_FALSE(caught([&] { raw.checkSave(); }));
  // fileOf opened the file with ModeRead, so this checks that it can be written to once checkSave
  // has passed.
  EXPECT_TRUE(raw.file()->isWritable());
}

// The refusal comes from create, before any rows are given, and its message carries the name of
// the pixel type.
TEST_F(IgcFfPsdTest, CreateRefusesTypesOutsideGrayRgbCmyk) {
  const std::string path = dir_.file("idx.psd");
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
  IgcFfPsd w;
  IgcExceptionPtr e = caught([&] { w.create(f.get(), IgcXY(2, 2), Irs::Index, IgcFXY(72, 72), false); });
  ASSERT_TRUE(e && dynamic_cast<IgcFfPsdEx_Unsupported*>(e.get())) << (e ? e->description() : "none");
  EXPECT_STREQ(e->description(), (std::string("Unsupported: Photoshop pixel type: ") + IrsPixelType(Irs::Index).name()).c_str());
}
