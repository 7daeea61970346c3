// Files made for writing by the JPEG, GIF and EPS file classes, given their
// bands in order as tiles, become readable files of the same object once
// written (JPEG: at the last row; GIF and EPS: at commit), whose pixels are
// what the peers decode from the file written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../IgcFf/EpsFiles.h"
#include "Igc/IgcKeys.h"
#include "ImfCore/ImfTile.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFilePeerSupport.h"
#include "Irs/IrsBagItems.h"

using namespace imffiletest;
using PictavoTest::TempDir;

namespace {

// At the 560 rows per strip the JPEG test expects, 1100 rows make two strips, of 560 and 540 rows,
// so the last band is a short one.
constexpr int kW = 300, kH = 1100;

// Holds one source raster and an image of the same size. The tests write the raster's pixels
// through a file object, then compare what that object reads with what an outside decoder makes of
// the same file, not with the source, since JPEG loses detail and GIF limits colours.
class ImfFileWritePeer : public PeerTest {
 protected:
  void SetUp() override {
    src_ = EpsTest::patterned(Irs::RGB, kW, kH);
    const std::vector<unsigned char> s = EpsTest::samples(src_, Irs::RGB);
    PictavoTest::writePnm(dir_.file("src.ppm"), std::vector<uint8_t>(s.begin(), s.end()), kW, kH, 3);
    // The states the tiles belong to: an image of the same size.
    sh("{ pnmtopng '" + dir_.file("src.ppm") + "' > '" + dir_.file("src.png") + "'; } 2>/dev/null");
    image_ = openImage(dir_.file("src.png"));
  }
  void TearDown() override { image_.release(); }

  // A new bag for each call, so a test can add its own keys to it. The dimensions must match the
  // bands written later. At 72 dpi a pixel is one point, which lets the EPS test render at -r72
  // and get kW by kH pixels.
  IgcSmartPointer<IgcBag> bag(IrsPixelType type) const {
    IgcSmartPointer<IgcBag> b = IgcBag::create();
    b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kW, kH)));
    b->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72, 72)));
    b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
    return b;
  }
  // Every band of the file's tile size, in order, as tiles holding the source.
  void writeBands(ImfFile& f) {
    // Supplies only the state for the tile addresses; the pixels come from src_. The local pointer
    // holds the state while the loop passes it on raw.
    IgcSmartPointer<ImfImageState> s = image_->headState();
    const IgcXY t = f.tileDim(1.0);
    // With bands of 560 rows, k = 0 covers rows 0 to 560 and k = 1 rows 560 to 1100; k = 2 would
    // start at 1120 and ends the loop. The column stays 0, so a tile must span the whole width.
    for (int k = 0; k * t.y < kH; ++k) {
      ImfTileAddr a(1.0, 0, k, t.x, t.y, s.get(), uint8_t(src_.pixelType().id()));
      IgcSmartPointer<ImfTile> tile(new ImfTile(a));
      // The address keeps the full tile height, while the raster is a view of src_ cut at kH.
      tile->setRas(IrsRas(src_, IgcRect(0, k * t.y, kW, std::min(kH, (k + 1) * t.y))));
      f.writeTile(*tile);
    }
  }

  IrsRas src_;
  IgcSmartPointer<ImfImage> image_;
};

}  // namespace

TEST_F(ImfFileWritePeer, AJpegFileReadsItselfOnceItsLastRowIsWritten) {
  const std::string path = dir_.file("w.jpg");
  imftest::SchedulerScope workers(4);
  EXPECT_EQ(failureOf([&] {
              IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
              IgcSmartPointer<ImfFileJpeg> f(new ImfFileJpeg(raw.get(), bag(IrsPixelType(Irs::RGB)).get(), true));
              EXPECT_EQ(f->rowsPerStrip(), 560);
              // Kept only to compare addresses after the write.
              const IgcBag* writing = f->props();
              // No commit follows: the last row alone must turn the file into a readable one.
              writeBands(*f);
              // The props are the new decoder's, which read the file's header.
              EXPECT_NE(f->props(), writing);
              EXPECT_EQ(IgcFfImageProps::dim(f->props()), IgcXY(kW, kH));
              EXPECT_EQ(f->stripCount(), 2);
              EXPECT_FALSE(f->hasLevel(0.5));
              // The match below must be exact, so djpeg has to upsample chroma plainly, without
              // smoothing.
              sh("{ djpeg -nosmooth -pnm '" + path + "' > '" + path + ".ppm'; } 2>/dev/null");
              IgcSmartPointer<ImfImage> back = ImfFileOpenImage(f.get());
              EXPECT_EQ(maxDifference(readLevel(*back, 1.0, kW, kH), PictavoTest::readPnm(path + ".ppm")), 0);
            }),
            "");
}

TEST_F(ImfFileWritePeer, GifAndEpsFilesReadThemselvesAfterCommit) {
  for (int format : {IgcFf_Types::kGif, IgcFf_Types::kEps}) {
    SCOPED_TRACE(format);
    const std::string path = dir_.file(format == IgcFf_Types::kGif ? "w.gif" : "w.eps");
    imftest::SchedulerScope workers(4);
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
                IgcSmartPointer<IgcBag> b = bag(IrsPixelType(Irs::RGB));
                if (format == IgcFf_Types::kEps) b->put(new IgcBagItem_int(IgcKey_EpsEncoding::id(), 2));
                IgcSmartPointer<ImfFile> f;
                if (format == IgcFf_Types::kGif)
                  f = IgcSmartPointer<ImfFile>(new ImfFileGif(raw.get(), b.get(), true));
                else
                  f = IgcSmartPointer<ImfFile>(new ImfFileEps(raw.get(), b.get(), true));
                writeBands(*f);
                // Must come before the peers run, as they open the file by its path.
                f->commit();
                EXPECT_EQ(f->formatCode(), format);
                const Pnm peer =
                    format == IgcFf_Types::kGif
                        ? peerRgb(path, kW, kH)
                        : (sh("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=ppmraw -r72 -sOutputFile='" + path + ".pnm' '" +
                              path + "'"),
                           PictavoTest::readPnm(path + ".pnm"));
                IgcSmartPointer<ImfImage> back = ImfFileOpenImage(f.get());
                EXPECT_EQ(maxDifference(readLevel(*back, 1.0, kW, kH), peer), 0);
              }),
              "");
  }
}
