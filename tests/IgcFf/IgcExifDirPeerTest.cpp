// The Exif directory against ImageMagick: an Exif JPEG file whose tags
// ImageMagick reports reads to the same values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IgcFf/ExifBytes.h"
#include "IgcFf/IgcExifDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "TestFiles.h"

using namespace ExifBytes;

namespace {

// A nonzero exit is recorded as a failure with the command and its output, but the output is still
// returned, so the test goes on and later checks show what came of it.
std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// Takes the peer's fractions as text: "28/10" gives 2.8 and "-1/3" a negative third. Text without
// a slash is read whole as one number.
double ratio(const std::string& text) {
  const std::size_t slash = text.find('/');
  return slash == std::string::npos ? std::stod(text) : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

}  // namespace

TEST(IgcExifDirPeer, TagsThePeerReportsReadTheSame) {
  PictavoTest::TempDir dir;
  const std::string plain = dir.file("plain.jpg");
  // This picture carries the JPEG data; the loop below puts its own Exif segment in front of it,
  // once for each byte order.
  run("/usr/bin/convert-im6.q16 -size 16x8 xc:gray " + plain);
  const std::string jpeg = PictavoTest::readFile(plain);
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    // The last argument asks for a first directory that holds only the Exif pointer. It starts at
    // 8 and takes 2 + 12 + 4 bytes, which puts the Exif directory at 26. The tags must stay in
    // ascending order for the reader to match them all.
    const std::string tiff =
        exifTiff(mm,
                 {{33434, 5, 1, u32(1, mm) + u32(250, mm)},
                  {33437, 5, 1, u32(28, mm) + u32(10, mm)},
                  {34855, 3, 1, u16(400, mm)},
                  {36867, 2, 20, std::string("2024:01:02 03:04:05\0", 20)},
                  {36868, 2, 20, std::string("2024:01:02 03:04:06\0", 20)},
                  {37380, 10, 1, u32(static_cast<std::uint32_t>(-1), mm) + u32(3, mm)},
                  {37385, 3, 1, u16(16, mm)},
                  {40962, 4, 1, u32(16, mm)},
                  {40963, 3, 1, u16(8, mm)}},
                 0, -1, true);
    const std::string app1 = "Exif" + std::string(2, '\0') + tiff;
    const std::string file = dir.file(mm ? "mm.jpg" : "ii.jpg");
    // The segment's length counts its own two bytes, hence the + 2, and is big-endian even when
    // the TIFF data is "II". substr(2) drops the plain file's start marker, since the new header
    // already has one.
    PictavoTest::writeFile(file, "\xFF\xD8\xFF\xE1" + u16(static_cast<unsigned>(app1.size() + 2), true) + app1 + jpeg.substr(2));

    std::string peer = run("/usr/bin/identify-im6.q16 -format "
                           "'%[EXIF:ExposureTime]|%[EXIF:FNumber]|%[EXIF:PhotographicSensitivity]|%[EXIF:DateTimeOriginal]|"
                           "%[EXIF:DateTimeDigitized]|%[EXIF:ExposureBiasValue]|%[EXIF:Flash]|%[EXIF:PixelXDimension]|"
                           "%[EXIF:PixelYDimension]' " + file);
    // The peer names tag 34855 by its later Exif name.
    std::vector<std::string> v;
    // Eight bars separate nine fields; the last has no bar after it and is pushed after the loop.
    std::size_t from = 0;
    for (std::size_t bar; (bar = peer.find('|', from)) != std::string::npos; from = bar + 1) v.push_back(peer.substr(from, bar - from));
    v.push_back(peer.substr(from));
    SCOPED_TRACE(peer);
    // Must stop the test on a mismatch, because v[0] to v[8] are indexed below.
    ASSERT_EQ(v.size(), 9u);

    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(file.c_str()), IgcFileRaw::ModeRead);
    // The TIFF structure starts at 12: 4 bytes of markers, 2 of length and 6 of "Exif" with its
    // two zeros. The 26 counts from there, not from the start of the file.
    IgcExifDir d(raw.get(), 12, 26, mm);
    d.read();
    EXPECT_DOUBLE_EQ(d.exposureTime_.value_, ratio(v[0]));
    EXPECT_DOUBLE_EQ(d.fNumber_.value_, ratio(v[1]));
    EXPECT_EQ(d.isoSpeedRatings_.value_, std::stoi(v[2]));
    EXPECT_EQ(std::string(d.dateTimeOriginal_.text()), v[3]);
    EXPECT_EQ(std::string(d.dateTimeDigitized_.text()), v[4]);
    EXPECT_DOUBLE_EQ(d.exposureBiasValue_.value_, ratio(v[5]));
    EXPECT_EQ(d.flash_.value_, std::stoi(v[6]));
    EXPECT_EQ(d.pixelXDimension_.value_, std::stoi(v[7]));
    EXPECT_EQ(d.pixelYDimension_.value_, std::stoi(v[8]));
  }
}
