// Scitex CT files we write read in ImageMagick (whose coder only reads
// them) to the samples written, and in our reader.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfSct.h"
#include "IgcFf/RasterCodecTest.h"

// Writes a small raster with IgcFfSct for each of three pixel types, then checks the file twice:
// ImageMagick's convert dumps it as raw samples, and a second IgcFfSct reads it back. Both results
// must equal one reference string that holds the samples pixel by pixel, components together. The
// odd width makes every stored line need a pad byte, so a slip in the padding would shift the
// samples after it.
TEST(IgcFfSctPeer, FilesWeWriteReadInThePeerToTheSamplesWritten) {
  PictavoTest::TempDir dir;
  const int w = 37, h = 23;
  struct Case {
    Irs::PixelTypeId type;
    const char* raw;  // the peer's raw form
  };
  for (Case c : {Case{Irs::RGB, "rgb"}, Case{Irs::BW, "gray"}, Case{Irs::CMYK, "cmyk"}}) {
    const IrsPixelType type(c.type);
    SCOPED_TRACE(type.name());
    const int comps = type.numColorComponents();
    std::string samples;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < comps; ++k) samples.push_back(static_cast<char>(x * 37 + y * 101 + k * 53));
    IrsRas src = IrsCreateRas(IrsRasSpec(c.type, IgcRect(0, 0, w, h)));
    {
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(src);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < comps; ++k)
            acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(samples[(y * w + x) * comps + k]);
    }
    const std::string path = dir.file(std::string("w") + c.raw + ".sct");
    {
      // The inner block lets the codec and then the file go before convert opens the path; the
      // codec is declared last, so it is destroyed first, while its file still exists.
      IgcSmartPointer<IgcBag> save = IgcBag::create();
      save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
      save->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(150, 150)));
      save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfSct codec;
      codec.create(f.get(), save.get());
      codec.writeRows(src);
    }
    const std::string out = dir.file("back.raw");
    RasterTest::run(RasterTest::kConvert + " '" + path + "' -depth 8 " + c.raw + ":" + out);
    const std::string peer = PictavoTest::readFile(out);
    EXPECT_TRUE(peer == samples) << RasterTest::firstDiff(peer, samples);
    const std::string info = RasterTest::run("/usr/bin/identify-im6.q16 -format '%wx%h %x %y' '" + path + "'");
    EXPECT_EQ(info.substr(0, 5), "37x23") << info;
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openRead(path);
    IgcFfSct back;
    back.open(f.get());
    // The header keeps eight digits of a length: 37 / 150 is stored as .24666666, which reads back
    // slightly above 150, hence the tolerance.
    EXPECT_NEAR(back.dpi().x, 150, 1e-4);
    const std::string ours = RasterTest::samplesOf(back.readRows(0, INT_MAX));
    EXPECT_TRUE(ours == samples) << RasterTest::firstDiff(ours, samples);
  }
}
