// Opening files: the empty file, a named format that does not match, an
// unknown format, the tile-area limit on every stored level; and what the
// TIFF file tells of the levels of files made by peers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfCore/ImfTileAddrSpatialOrder.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFileTiff.h"
#include "Irs/IrsBagItems.h"
#include "ImfFile/Support/ImfFilePeer.h"
#include "TestFiles.h"


namespace {

// Opens files written by outside tools and checks either the text of the refusal or what the
// opened file and its anchor report. The tests make their files in the fixture's folder with shell
// commands, then go through open, or through openError when the message matters. A format code
// given to open travels in a bag as the image file format key; code 0 passes no bag and leaves the
// choice to the probes. The later tests put an ImfAnchor_File on the opened file and follow how it
// changes that file's state and path.
class ImfFileOpenPeer : public imffiletest::FilePeerTest {
 protected:
  static IgcSmartPointer<ImfFile> open(const std::string& path, int named = 0) {
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    if (named) bag->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), named));
    return ImfFileOpen(raw.get(), named ? bag.get() : nullptr);
  }
  // The text of the exception opening raises; empty when it opens.
  static std::string openError(const std::string& path, int named = 0) {
    try {
      open(path, named);
    } catch (IgcException* e) {
      // Engine exceptions are thrown as pointers, so the holder takes this one over. The returned
      // string is built before the holder goes out of scope.
      IgcExceptionPtr hold(e);
      // A wrong exception class is recorded as a failure, yet the text is still returned for the
      // caller to compare.
      EXPECT_NE(dynamic_cast<ImfFileException*>(e), nullptr) << e->description();
      return e->description();
    }
    return "";
  }

};

}  // namespace

TEST_F(ImfFileOpenPeer, RefusalsNameTheFileAndTheReason) {
  PictavoTest::writeFile(file("empty.tif"), "");
  // 4096 equal bytes are not empty but match no format, which leads to the unsupported refusal
  // instead of the empty one.
  PictavoTest::writeFile(file("junk.bin"), std::string(4096, 'q'));
  sh("convert-im6.q16 -size 8x8 xc:red '" + file("a.png") + "'");
  struct Case {
    std::string name;
    int named;
    std::string text;
  } cases[] = {
      {"empty.tif", 0, "File " + file("empty.tif") + " is empty"},
      {"empty.tif", IgcFf_Types::kTiff, "File " + file("empty.tif") + " is empty"},
      {"a.png", IgcFf_Types::kTiff, "File " + file("a.png") + " is not of type: Tagged Image File Format (TIFF)"},
      {"junk.bin", 0, "File " + file("junk.bin") + " is unsupported file format"},
  };
  // The empty file gives the same text with and without a named format, so emptiness is reported
  // ahead of a type mismatch. The PNG is refused once TIFF is named: a named format is not
  // replaced by the one the contents would suit.
  for (const Case& c : cases) EXPECT_EQ(openError(file(c.name), c.named), c.text) << c.name;
}

// With all rows in one strip, the tile is the whole image. 4096 x 4096 = 16777216 pixels still
// opens, and one more column gives 4097 x 4096 = 16781312, which is refused.
TEST_F(ImfFileOpenPeer, TileAreaIsLimitedOnEveryStoredLevel) {
  sh("pbmmake -white 4096 4096 | pnmtotiff -g4 -rowsperstrip 4096 > '" + file("edge.tif") + "' 2>/dev/null");
  sh("pbmmake -white 4097 4096 | pnmtotiff -g4 -rowsperstrip 4096 > '" + file("over.tif") + "' 2>/dev/null");
  // A tiled full resolution over a reduced directory of one huge strip.
  sh("pbmmake -white 8194 8192 | pnmtotiff -g4 > '" + file("big0.tif") + "' 2>/dev/null");
  // The full resolution gets small 64 x 64 tiles, so only the level appended next can break the
  // limit. Its 4097 x 4096 pixels are exactly half of 8194 x 8192.
  sh("tiffcp -c g4 -t -w 64 -l 64 '" + file("big0.tif") + "' '" + file("pyr.tif") + "'");
  // Appends the oversized image as a second directory, kept as a single strip of 4096 rows.
  sh("tiffcp -a -s -r 4096 '" + file("over.tif") + "' '" + file("pyr.tif") + "'");
  // Tag 254 is the TIFF subfile type, and its value 1 marks directory 1 as a reduced version of
  // another image. Without it the directory would be just another page.
  sh("tiffset -d 1 -s 254 1 '" + file("pyr.tif") + "'");
  EXPECT_EQ(openError(file("edge.tif")), "");
  EXPECT_EQ(openError(file("over.tif")), "File " + file("over.tif") + " has too large of a tile area of 16781312 pixels");
  EXPECT_EQ(openError(file("pyr.tif")), "File " + file("pyr.tif") + " has too large of a tile area of 16781312 pixels");
}

TEST_F(ImfFileOpenPeer, TiffLevelsTilesAndCodes) {
  sh("convert-im6.q16 -size 512x384 gradient:red-blue -depth 8 -type TrueColor '" + file("src.ppm") + "'");
  sh("vips tiffsave '" + file("src.ppm") + "' '" + file("p256.tif") + "' --tile --tile-width 256 --tile-height 256 --pyramid");
  sh("vips tiffsave '" + file("src.ppm") + "' '" + file("j.tif") + "' --tile --pyramid --compression jpeg");
  // The suffix ,0 copies the first directory alone, so this file has strips and no reduced level.
  sh("tiffcp -s -c lzw -r 32 '" + file("p256.tif") + ",0' '" + file("strips.tif") + "'");
  // vips stops the pyramid at the level that fits one tile: 512 x 384 in
  // 256 x 256 tiles has two levels.
  IgcSmartPointer<ImfFile> p = open(file("p256.tif"));
  IgcSmartPointer<ImfFile> s = open(file("strips.tif"));
  IgcSmartPointer<ImfFile> j = open(file("j.tif"));
  // The mode is set on all three files before any level is asked for, the same state an anchor
  // leaves its file in.
  for (ImfFile* f : {p.get(), s.get(), j.get()}) f->setLevelOffsetMode(true);
  struct Level {
    double scale;
    bool pyramid, strips;
  } levels[] = {{1.0, true, true},   {0.5, true, false},  {0.25, false, false}, {0.75, false, false},
                {3.0, false, false}, {2.0, false, false}, {0.0, false, false}, {-1.0, false, false}};
  // Only stored scales count as levels: 0.75 lies between two of them, 0.25 below the last, and 2
  // and 3 above full size. Zero and negative scales are answered with false, not with an
  // exception.
  for (const Level& l : levels) {
    EXPECT_EQ(p->hasLevel(l.scale), l.pyramid) << l.scale;
    EXPECT_EQ(s->hasLevel(l.scale), l.strips) << l.scale;
  }
  EXPECT_TRUE(p->tileOrder().flags() & ImfTileAddrSpatialOrder::isPyramid);
  EXPECT_FALSE(s->tileOrder().flags() & ImfTileAddrSpatialOrder::isPyramid);
  EXPECT_EQ(p->tileDim(1.0), IgcXY(256, 256));
  EXPECT_EQ(p->rectAtScale(0.5), IgcRect(0, 0, 256, 192));
  // A scale that is not stored still has a rectangle, its size rounded up: 512 x 0.3 = 153.6 gives
  // 154 and 384 x 0.3 = 115.2 gives 116.
  EXPECT_EQ(p->rectAtScale(0.3), IgcRect(0, 0, 154, 116));
  // The LZW strips have level code 0, while the JPEG pyramid reports its own code on the full and
  // on the half level.
  EXPECT_EQ(s->levelCode(1.0), 0);
  EXPECT_EQ(j->levelCode(1.0), ImfFileTiff::kJpegLevelCode);
  EXPECT_EQ(j->levelCode(0.5), ImfFileTiff::kJpegLevelCode);
  EXPECT_EQ(p->formatCode(), IgcFf_Types::kTiff);
  EXPECT_EQ(p->maxStoredScale(), 1.0);
}

// The two images differ by one column, which puts them on either side of the limit for small: 640
// x 480 is still small, 641 x 480 is not.
TEST_F(ImfFileOpenPeer, TheAnchorTakesTheFilesPropertiesAndStoresItsName) {
  sh("convert-im6.q16 -size 641x480 xc:gray -depth 8 -type TrueColor '" + file("big.tif") + "'");
  sh("convert-im6.q16 -size 640x480 xc:gray -depth 8 -type TrueColor '" + file("small.tif") + "'");
  IgcSmartPointer<ImfFile> big = open(file("big.tif"));
  IgcSmartPointer<ImfAnchor_File> a(new ImfAnchor_File(big.get()));
  a->freeze();
  EXPECT_EQ(a->dim(), IgcXY(641, 480));
  EXPECT_EQ(a->fileFormat(), IgcFf_Types::kTiff);
  // Making and freezing the anchor also changes the file itself: level offset mode is on and its
  // properties are locked.
  EXPECT_TRUE(big->levelOffsetMode());
  EXPECT_TRUE(big->props()->isLocked());
  EXPECT_FALSE(a->isSmall());
  EXPECT_STREQ(a->defaultName(), file("big.tif").c_str());
  EXPECT_EQ(a->order().flags(), big->tileOrder().flags());
  IgcSmartPointer<ImfFile> small = open(file("small.tif"));
  IgcSmartPointer<ImfAnchor_File> b(new ImfAnchor_File(small.get()));
  EXPECT_TRUE(b->isSmall());
}

TEST_F(ImfFileOpenPeer, RenamingAnOpenFileMovesItAndRepointsItsRawFile) {
  sh("convert-im6.q16 -size 16x16 xc:gray -depth 8 -type TrueColor '" + file("a.tif") + "'");
  IgcSmartPointer<ImfFile> f = open(file("a.tif"));
  IgcSmartPointer<ImfAnchor_File> a(new ImfAnchor_File(f.get()));
  // The rename moves the file on disk, and both the image file and its raw file must then give the
  // new path.
  a->renameFile(file("b.tif").c_str());
  EXPECT_FALSE(std::filesystem::exists(file("a.tif")));
  EXPECT_TRUE(std::filesystem::exists(file("b.tif")));
  EXPECT_STREQ(f->path(), file("b.tif").c_str());
  EXPECT_STREQ(f->rawFile()->path().text(), file("b.tif").c_str());
  // Moved by someone else: the file follows without touching the disk.
  std::filesystem::rename(file("b.tif"), file("c.tif"));
  // The file already lies at c.tif, so this call only updates the two stored paths; b.tif no
  // longer exists to be moved.
  a->moveFileTo(file("c.tif").c_str());
  EXPECT_STREQ(f->path(), file("c.tif").c_str());
  EXPECT_STREQ(f->rawFile()->path().text(), file("c.tif").c_str());
  EXPECT_TRUE(std::filesystem::exists(file("c.tif")));
}

TEST_F(ImfFileOpenPeer, AZeroDimensionIsRefusedAtOpen) {
  // Tags 256 and 257 are the TIFF image width and length; each is set to 0 in a file of its own.
  for (const char* tag : {"256", "257"}) {
    SCOPED_TRACE(tag);
    const std::string path = file(std::string("zero") + tag + ".tif");
    sh("convert-im6.q16 -size 16x16 xc:gray -depth 8 -type TrueColor '" + path + "'");
    sh("tiffset -s " + std::string(tag) + " 0 '" + path + "'");
    // Opening the raw file stays outside the try, so a failure to reach the file is not mistaken
    // for the refusal under test.
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    bool refused = false;
    // Either step may refuse, the probing or the making of the image; the test accepts both as
    // long as an engine exception comes out.
    try {
      IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
      IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      refused = true;
    }
    EXPECT_TRUE(refused);
  }
}
