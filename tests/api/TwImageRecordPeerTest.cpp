// The image record opened from TIFF files made here by convert-im6.q16 (the
// mask marked with tiffset): the pixel class of every colour group the files
// open as, whatever the record's storage held before and whatever file the
// record held last.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "IgcIo/IgcPathName.h"
#include "TestFiles.h"
#include "api/Pictavo.h"
#include "api/TwImageRecord.h"

namespace {

class TwImageRecordPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  std::string make(const std::string& name, const std::string& command) {
    const std::string path = dir_.file(name);
    std::string out;
    EXPECT_EQ(PictavoTest::runCommand(command + " '" + path + "'", &out), 0) << command << "\n" << out;
    return path;
  }

  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(TwImageRecordPeer, EveryColourGroupHasAPixelClass) {
  const std::string gray = "convert-im6.q16 -size 20x10 gradient: -depth 8 -type Grayscale -compress none";
  // A one-sample file marked as a transparency mask opens as a matte.
  const std::string mask = make("mask.tif", gray);
  std::string out;
  ASSERT_EQ(PictavoTest::runCommand("tiffset -s 254 4 '" + mask + "'", &out), 0) << out;
  struct Case {
    std::string path;
    Irs::ColorGroup group;
    int pixelClass;
  } cases[] = {
      {make("rgb.tif", "convert-im6.q16 -size 20x10 gradient:red-blue -depth 8 -type TrueColor"), Irs::CG_RGB, 0},
      {make("cmyk.tif", "convert-im6.q16 -size 20x10 gradient:red-blue -depth 8 -colorspace CMYK"), Irs::CG_CMYK, 1},
      {make("gray.tif", gray), Irs::CG_Mono, 2},
      // The other groups count as RGB.
      {mask, Irs::CG_Matte, 0},
  };
  // Over storage filled with a pattern, as a record whose fields nothing
  // set would hold; then one record opened on every file in turn.
  alignas(TwImageRecord) unsigned char storage[sizeof(TwImageRecord)];
  for (const Case& c : cases) {
    std::memset(storage, 0xA5, sizeof storage);
    auto* record = new (storage) TwImageRecord;
    record->open(IgcPathName(c.path.c_str()), -1);
    EXPECT_EQ(record->image->headProps()->pixelType().colorGroup(), c.group) << c.path;
    EXPECT_EQ(record->pixelClass, c.pixelClass) << c.path;
    record->~TwImageRecord();
  }
  TwImageRecord reused;
  for (const Case& c : cases) {
    reused.open(IgcPathName(c.path.c_str()), -1);
    EXPECT_EQ(reused.pixelClass, c.pixelClass) << c.path;
  }
}
