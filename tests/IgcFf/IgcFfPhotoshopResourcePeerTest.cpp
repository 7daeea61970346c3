// Photoshop resources against ImageMagick: the resources it writes into a PSD
// (extracted with its "8BIM:" output) parse to its values, and the clipping
// path we write, attached to a PSD by it, is the path it draws.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/PsResBytes.h"
#include "TestFiles.h"

namespace {

const std::string kConvert = "/usr/bin/convert-im6.q16";
const std::string kIdentify = "/usr/bin/identify-im6.q16";

using Reader = IgcSmartPointer<IgcFfPhotoshopResourceReader>;

std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// A pixel path of a 200 x 100 image: one closed curve contour, one closed polygon.
IgcPath pixelPath() {
  IgcPath p;
  p.moveTo(IgcFXY(20, 10));
  p.curveTo(IgcFXY(60, 10), IgcFXY(100, 30), IgcFXY(120, 50));
  p.curveTo(IgcFXY(150, 70), IgcFXY(40, 90), IgcFXY(20, 10));
  p.closeContour();
  p.moveTo(IgcFXY(10, 90));
  p.lineTo(IgcFXY(190, 90));
  p.lineTo(IgcFXY(190, 60));
  p.closeContour();
  p.setName("Outline");
  return p;
}

std::vector<double> numbersOfPathData(const std::string& svg) {
  const std::size_t from = svg.find("d=\"");
  EXPECT_NE(from, std::string::npos) << svg;
  if (from == std::string::npos) return {};
  const std::size_t to = svg.find('"', from + 3);
  std::vector<double> out;
  std::istringstream in(svg.substr(from + 3, to - from - 3));
  std::string word;
  while (in >> word)
    if (word.find_first_of("0123456789") != std::string::npos) out.push_back(std::stod(word));
  return out;
}

}  // namespace

TEST(IgcFfPhotoshopResourcePeer, ResolutionWrittenByThePeerParses) {
  PictavoTest::TempDir dir;
  const std::string psd = dir.file("r.psd");
  for (int dpi : {72, 300, 1200}) {
    run(kConvert + " -size 10x8 xc:red -units PixelsPerInch -density " + std::to_string(dpi) + " " + psd);
    std::string bytes = run(kConvert + " " + psd + " 8BIM:-");
    Reader r(new IgcFfMemoryPhotoshopResourceReader(PsRes::buffer(bytes)));
    double h, v;
    r->resolution(h, v);
    // The peer writes the fraction's low byte as 1.
    EXPECT_NEAR(h, dpi, 1.0 / 65536);
    EXPECT_NEAR(v, dpi, 1.0 / 65536);
  }
}

TEST(IgcFfPhotoshopResourcePeer, ClipPathWeWriteIsThePathThePeerDraws) {
  PictavoTest::TempDir dir;
  PsRes::StringWriter sw;
  sw.clipPath_ = IgcFfPhotoshopPathNormalize(pixelPath(), 200, 100);
  sw.clipPathFlatness_ = 0.2;
  sw.resolution_[0] = sw.resolution_[1] = 150;
  sw.writeAll();
  const std::string ours = sw.out;
  PictavoTest::writeFile(dir.file("ours.8bim"), ours);
  const std::string psd = dir.file("p.psd");
  run(kConvert + " -size 200x100 xc:white -profile " + dir.file("ours.8bim") + " " + psd);

  // The peer draws our clipping path in pixels: M start, C c1 c2 end per curve,
  // L end per line, in our order.
  std::vector<double> got = numbersOfPathData(run(kIdentify + " -format '%[8BIM:1999,2998:#1]' " + psd));
  std::vector<double> expected;
  const IgcPath drawn = pixelPath();
  for (const IgcContour& c : drawn.contours()) {
    expected.push_back(c.startPoint().x);
    expected.push_back(c.startPoint().y);
    for (const IgcContourSegment& s : c.segments()) {
      if (s.kind() == 2)
        for (const IgcFXY& p : {s.controlPoint1(), s.controlPoint2()}) {
          expected.push_back(p.x);
          expected.push_back(p.y);
        }
      expected.push_back(s.end().x);
      expected.push_back(s.end().y);
    }
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-3) << i;

  // And what the peer keeps of our resources reads back as we wrote it.
  Reader r(new IgcFfMemoryPhotoshopResourceReader(PsRes::buffer(run(kConvert + " " + psd + " 8BIM:-"))));
  EXPECT_STREQ(r->clipPath().name(), "Outline");
  EXPECT_DOUBLE_EQ(r->clipPathFlatness_, 0.2);
  EXPECT_TRUE(IgcFfPhotoshopPathDenormalize(r->clipPath(), 200, 100).contours().count() == 2);
  double h, v;
  r->resolution(h, v);
  // The peer takes our resolution and writes its own block for it.
  EXPECT_NEAR(h, 150, 1.0 / 65536);
}
