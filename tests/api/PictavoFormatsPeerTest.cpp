// Every format the engine reads, written by peers at run time, opens with
// CreateView at its own resolution, and its display is exactly what the
// peer decodes: ImageMagick's "BGR" bytes, for JPEG djpeg -nosmooth's
// (in BGR order).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "api/Pictavo.h"
#include "TestFiles.h"
#include "TestPnm.h"

using PictavoTest::runCommand;

namespace {

using Bytes = std::vector<uint8_t>;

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
  sh("convert-im6.q16 -size 97x61 plasma:fractal -seed 11 -depth 8 '" + file("src.ppm") + "'");
  const std::string src = "'" + file("src.ppm") + "'";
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
    if (c.name.find(".jpg") != std::string::npos) {
      sh("djpeg -nosmooth -pnm '" + path + "' > '" + file("d.ppm") + "'");
      const PictavoTest::Pnm p = PictavoTest::readPnm(file("d.ppm"));
      want.assign(p.bytes.begin(), p.bytes.end());
      for (size_t i = 0; i + 2 < want.size(); i += 3) std::swap(want[i], want[i + 2]);
    } else {
      sh("convert-im6.q16 '" + path + "[0]' -depth 8 bgr:'" + file("want.bgr") + "'");
      want = bytes(file("want.bgr"));
    }
    TwClientView* v = nullptr;
    ASSERT_EQ(CreateView(path.c_str(), -1, &v), TW_OK);
    int32_t w = 0, h = 0, bits = 0, size = 0;
    const uint8_t* px = GetImageData(&w, &h, &bits, &size, &v);
    EXPECT_EQ(w, 97);
    EXPECT_EQ(h, 61);
    ASSERT_EQ(size_t(size), want.size());
    EXPECT_TRUE(Bytes(px, px + size) == want);
    DeleteView(&v);
  }
}
