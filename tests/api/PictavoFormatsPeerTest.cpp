// Every format the engine reads, written by peers at run time, opens with
// CreateView at its own resolution, and its display is exactly what the
// peer decodes: ImageMagick's "BGR" bytes, for JPEG djpeg -nosmooth's
// (in BGR order).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../IgcFf/EpsFiles.h"
#include "Igc/IgcBag.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfFile/ImfFileSct.h"
#include "Irs/IrsBagItems.h"
#include "api/Pictavo.h"
#include "TestFiles.h"
#include "TestPnm.h"

using PictavoTest::runCommand;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test has its own temporary folder for the files the peers write, and the engine runs for
// the whole suite. As each test ends, the exception queue must be empty, and it is cleared so that
// one failure does not reach the next test.
class PictavoFormatsPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }
  void TearDown() override {
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    IgcClearExceptionQueue();
  }
  std::string file(const std::string& name) { return dir_.file(name); }
  void sh(const std::string& cmd) {
    std::string out;
    // A failed ASSERT returns from sh only, not from the test that called it, so the caller goes
    // on and its later checks may fail as well.
    ASSERT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
  Bytes bytes(const std::string& path) {
    const std::string s = PictavoTest::readFile(path);
    return Bytes(s.begin(), s.end());
  }
  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(PictavoFormatsPeer, TheDisplayIsWhatThePeerDecodes) {
  // Both sides are odd and a row has 97 * 3 = 291 bytes, not a multiple of four, so row padding
  // left in the display would show as a wrong size or shifted pixels.
  sh("convert-im6.q16 -size 97x61 plasma:fractal -seed 11 -depth 8 '" + file("src.ppm") + "'");
  const std::string src = "'" + file("src.ppm") + "'";
  // The loop appends the quoted output path to each command. The cjpeg entries end in ">" because
  // cjpeg writes to standard output, so there the path becomes the target of a redirection.
  struct Case {
    std::string name, make;
  } cases[] = {
      {"a.tif", "convert-im6.q16 " + src + " -compress lzw"},
      {"a.png", "convert-im6.q16 " + src},
      {"a.bmp", "convert-im6.q16 " + src},
      {"a.pcx", "convert-im6.q16 " + src},
      {"a.gif", "convert-im6.q16 " + src + " -colors 200"},
      {"a.psd", "convert-im6.q16 " + src},
      {"a.jpg", "cjpeg -quality 85 " + src + " >"},
      {"p.jpg", "cjpeg -quality 90 -progressive " + src + " >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name);
    sh(c.make + " '" + path + "'");
    Bytes want;
    // JPEG decoders may differ in how they enlarge the colour channels, so the reference is djpeg,
    // with its smoothing turned off, instead of ImageMagick.
    if (c.name.find(".jpg") != std::string::npos) {
      sh("djpeg -nosmooth -pnm '" + path + "' > '" + file("d.ppm") + "'");
      const PictavoTest::Pnm p = PictavoTest::readPnm(file("d.ppm"));
      want.assign(p.bytes.begin(), p.bytes.end());
      // djpeg writes red first, so bytes 0 and 2 of each pixel change places. Writing the bound as
      // i + 2 keeps the loop from starting when readPnm failed and want is empty; the size check
      // below then reports it.
      for (size_t i = 0; i + 2 < want.size(); i += 3) std::swap(want[i], want[i + 2]);
    } else {
      // "[0]" takes the first image of files that can hold several, such as GIF and PSD.
      sh("convert-im6.q16 '" + path + "[0]' -depth 8 bgr:'" + file("want.bgr") + "'");
      want = bytes(file("want.bgr"));
    }
    TwClientView* v = nullptr;
    ASSERT_EQ(CreateView(path.c_str(), -1, &v), TW_OK);
    int32_t w = 0, h = 0, bits = 0, size = 0;
    const uint8_t* px = GetImageData(&w, &h, &bits, &size, &v);
    EXPECT_EQ(w, 97);
    EXPECT_EQ(h, 61);
    // The sizes must agree before the bytes are compared: 97 * 61 * 3 = 17751.
    ASSERT_EQ(size_t(size), want.size());
    EXPECT_TRUE(Bytes(px, px + size) == want);
    DeleteView(&v);
  }
}

// PICT from netpbm, EPS and Scitex CT from our writers (no peer here writes
// them): the display is what ImageMagick decodes of the PICT and of the
// Scitex CT, and what Ghostscript renders of the EPS.
TEST_F(PictavoFormatsPeer, PictEpsAndScitexCtAreWhatThePeerDecodes) {
  constexpr int w = 97, h = 61;
  const IrsRas src = EpsTest::patterned(Irs::RGB, w, h);
  const std::vector<unsigned char> samples = EpsTest::samples(src, Irs::RGB);
  PictavoTest::writePnm(file("src.ppm"), std::vector<uint8_t>(samples.begin(), samples.end()), w, h, 3);
  // The PICT file is made from this copy with at most 200 colours. Its peer decodes the PICT
  // itself, so the reduction does not count as a difference.
  sh("convert-im6.q16 '" + file("src.ppm") + "' -colors 200 +dither '" + file("q.ppm") + "'");
  // The size, resolution and pixel type must be in the bag before the ImfFileSct is built on it.
  // The file, the bag and the writer are held by local pointers that let go when the lambda
  // returns, before anything reads the file.
  auto writeSct = [&](const std::string& out) {
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
    bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72, 72)));
    bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<ImfFileSct> sct(new ImfFileSct(f.get(), bag.get(), true));
    sct->codec().writeRows(src);
  };
  // The files come from a command or from a writer in this process, so the maker is a function.
  // For the EPS files Ghostscript crops to the bounding box and renders at 72 dpi, one pixel a
  // point, which gives the 97 x 61 pixels expected below.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string decode;  // $in, $out: the peer's BGR bytes
  } cases[] = {
      {"a.pict", [&](const std::string& out) { sh("{ ppmtopict '" + file("q.ppm") + "' > '" + out + "'; } 2>/dev/null"); },
       "convert-im6.q16 '$in' -depth 8 bgr:'$out'"},
      {"a.sct", writeSct, "convert-im6.q16 'sct:$in' -depth 8 bgr:'$out'"},
      {"bin.eps", [&](const std::string& out) { EpsTest::write(out, src, EpsTest::options(src, 2).get(), 16); },
       "gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=bmp16m -r72 -sOutputFile='$out.bmp' '$in' && "
       "convert-im6.q16 '$out.bmp' -depth 8 bgr:'$out'"},
      {"hex.eps", [&](const std::string& out) { EpsTest::write(out, src, EpsTest::options(src, 1).get(), 16); },
       "gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=bmp16m -r72 -sOutputFile='$out.bmp' '$in' && "
       "convert-im6.q16 '$out.bmp' -depth 8 bgr:'$out'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name), out = file(c.name + ".bgr");
    c.make(path);
    std::string decode = c.decode;
    // Each search starts again from the front, so the loop ends only if the path itself does not
    // contain the mark. "$out.bmp" becomes the output path with ".bmp" added, which keeps the
    // intermediate bitmap in the same folder.
    for (size_t at; (at = decode.find("$in")) != std::string::npos;) decode.replace(at, 3, path);
    for (size_t at; (at = decode.find("$out")) != std::string::npos;) decode.replace(at, 4, out);
    sh(decode);
    const Bytes want = bytes(out);
    TwClientView* v = nullptr;
    ASSERT_EQ(CreateView(path.c_str(), -1, &v), TW_OK);
    // ASSERT_EQ on the size comes before the comparison, so a display of another size is reported
    // as such and its bytes are not compared.
    int32_t dw = 0, dh = 0, bits = 0, size = 0;
    const uint8_t* px = GetImageData(&dw, &dh, &bits, &size, &v);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    ASSERT_EQ(size_t(size), want.size());
    EXPECT_TRUE(Bytes(px, px + size) == want);
    DeleteView(&v);
  }
}
