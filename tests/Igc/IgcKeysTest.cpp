/*
 * Checks the static keys of IGC_STATIC_KEYS against a hand-written table and against the IgcKey
 * registry. The key list is expanded into a vector of names, descriptions and function pointers; a
 * test calls a key's id() first, and lookups by that number must then find the key's name and
 * description. The registry and the done state of the keys are shared by the whole process, so the
 * tests affect one another: the first two need a registry that still holds the names, and the last
 * one clears it.
 */
#include "Igc/IgcKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row made from a key class. The strings are taken as pointers, while id and isDone are kept
// as addresses of static member functions, so building a row calls neither; the test decides when
// id() runs and can ask isDone() afterwards.
struct KeyEntry {
  const char* name;
  const char* description;
  int32_t (*id)();
  bool (*isDone)();
};

// Every static key, in declaration order.
std::vector<KeyEntry> allKeys() {
// Turns one list item into a KeyEntry followed by a comma, so the expanded list can stand directly
// between the braces of the vector's initializer. The Description argument goes unused: the text
// comes from Name::keyDescription, so the row holds what the class carries.
#define KEY_ENTRY_(Name, Description) KeyEntry{Name::keyName, Name::keyDescription, &Name::id, &Name::isDone},
  return {IGC_STATIC_KEYS(KEY_ENTRY_)};
#undef KEY_ENTRY_
}

// All 79 names and descriptions exactly as the system registers them, typos
// included, in declaration order; written out by hand, not from the key list.
struct Expected {
  // Ties the row to its key class, so a class paired with the wrong name shows up when e.id() is
  // compared with the id computed from e.name.
  int32_t (*id)();
  const char* name;
  // Null means the key must have no description at all; an empty text would fail the check.
  const char* description;
};
// Rows are compared with the key list by index, so a new key needs its row at the same position
// here, and the count of 79 in the first two tests goes up with it.
const Expected kExpected[] = {
    {&IgcKey_TestKey::id, "IgcKey_TestKey", "IgcKey test key"},
    {&IgcKey_ImageName::id, "IgcKey_ImageName", "Image name"},
    {&IgcKey_ImagePixelType::id, "IgcKey_ImagePixelType", "Image pixel type"},
    {&IgcKey_ImageOriginalPixelType::id, "IgcKey_ImageOriginalPixelType", "Image Original pixel type"},
    {&IgcKey_ImageRectXxx::id, "IgcKey_ImageRectXxx", "Image rect"},
    {&IgcKey_ImageDim::id, "IgcKey_ImageDim", "Image dimension"},
    {&IgcKey_ImagePosition::id, "IgcKey_ImagePosition", "Image position"},
    {&IgcKey_ImageDpi::id, "IgcKey_ImageDpi", "Image dpi"},
    {&IgcKey_ImageHasAlpha::id, "IgcKey_ImageHasAlpha", "Image has alpha"},
    {&IgcKey_ImageDoAlpha::id, "IgcKey_ImageDoAlpha", "Image do alpha"},
    {&IgcKey_ImageColorMap::id, "IgcKey_ImageColorMap", "Image colormap"},
    {&IgcKey_ImageClipPath::id, "IgcKey_ImageClipPath", "Image clip path"},
    {&IgcKey_ImageClipPathFlatness::id, "IgcKey_ImageClipPathFlatness", "Flatness value for clip path"},
    {&IgcKey_ImagePathCount::id, "IgcKey_ImagePathCount", "Count of paths"},
    {&IgcKey_ImageEmbeddedPath1::id, "IgcKey_ImageEmbeddedPath1", "Image Embedded Path1"},
    {&IgcKey_ImageEmbeddedPath2::id, "IgcKey_ImageEmbeddedPath2", "Image Embedded Path2"},
    {&IgcKey_ImageEmbeddedPath3::id, "IgcKey_ImageEmbeddedPath3", "Image Embedded Path3"},
    {&IgcKey_ImageEmbeddedPath4::id, "IgcKey_ImageEmbeddedPath4", "Image Embedded Path4"},
    {&IgcKey_ImageEmbeddedPath5::id, "IgcKey_ImageEmbeddedPath5", "Image Embedded Path5"},
    {&IgcKey_ImageFileDepth::id, "IgcKey_ImageFileDepth", "Image file pixel depth"},
    {&IgcKey_ImageOrder::id, "IgcKey_ImageOrder", "Image order"},
    {&IgcKey_ImageDitherType::id, "IgcKey_ImageDitherType", "Image Dither Type"},
    {&IgcKey_ImageDoInterlace::id, "IgcKey_ImageDoInterlace", "Image Do Interlace"},
    {&IgcKey_ImageTransparencyToColor::id, "IgcKey_ImageTransparencyToColor", "Image Transparency To Color"},
    {&IgcKey_ImageTransIndexColor::id, "IgcKey_ImageTransIndexColor", "Transparnecy Index Color"},
    {&IgcKey_ImageFileFormat::id, "IgcKey_ImageFileFormat", "Image file format"},
    {&IgcKey_ImageNumber::id, "IgcKey_ImageNumber", "Image number"},
    {&IgcKey_ImageIccProfile::id, "IgcKey_ImageIccProfile", "Image ICC profile"},
    {&IgcKey_ImageTransIndex::id, "IgcKey_ImageTransIndex", "Image transparency index"},
    {&IgcKey_ImageNumAlphaChannels::id, "IgcKey_ImageNumAlphaChannels", "Image Number of Alpha Channels"},
    {&IgcKey_ImageAlphaChannelParams::id, "IgcKey_ImageAlphaChannelParams", "Image Alpha Channel Parameters"},
    {&IgcKey_ImageHasLayers::id, "IgcKey_ImageHasLayers", "Image has Layers"},
    {&IgcKey_PhotoshopThumbnailExists::id, "IgcKey_PhotoshopThumbnailExists", "Photoshop thumbnail"},
    {&IgcKey_PhotoshopThumbnailScale::id, "IgcKey_PhotoshopThumbnailScale", "Photoshop thumbnail scale"},
    {&IgcKey_PhotoshopIptcRecord::id, "IgcKey_PhotoshopIptcRecord", "Photoshop IPTC record"},
    {&IgcKey_PsdCompressed::id, "IgcKey_PsdCompressed", "Photoshop compression"},
    {&IgcKey_BmpCompression::id, "IgcKey_BmpCompression", "BMP compression"},
    {&IgcKey_EpsEncoding::id, "IgcKey_EpsEncoding", "EPS encoding"},
    {&IgcKey_EpsLowerLeft::id, "IgcKey_EpsLowerLeft", "EPS lower-left"},
    {&IgcKey_EpsTitle::id, "IgcKey_EpsTitle", "EPS title"},
    {&IgcKey_EpsCreator::id, "IgcKey_EpsCreator", "EPS creator"},
    {&IgcKey_EpsIsDcs::id, "IgcKey_EpsIsDcs", "EPS is file DCS"},
    {&IgcKey_EpsDownSampleScale::id, "IgcKey_EpsDownSampleScale", "EPS downsample scale"},
    {&IgcKey_EpsHasTiffPreview::id, "IgcKey_EpsHasTiffPreview", "EPS has TIFF preview"},
    {&IgcKey_EpsTiffScale::id, "IgcKey_EpsTiffScale", "EPS TIFF scale"},
    {&IgcKey_EpsWriteLikePhotoshop::id, "IgcKey_EpsWriteLikePhotoshop", "EPS write file like Photoshop"},
    {&IgcKey_EpsUseSeparationNames::id, "IgcKey_EpsUseSeparationNames", "EPS use names of separations"},
    {&IgcKey_EpsCyanSeparation::id, "IgcKey_EpsCyanSeparation", "EPS name of cyan separation"},
    {&IgcKey_EpsMagentaSeparation::id, "IgcKey_EpsMagentaSeparation", "EPS name of Magenta separation"},
    {&IgcKey_EpsYellowSeparation::id, "IgcKey_EpsYellowSeparation", "EPS name of Yellow separation"},
    {&IgcKey_EpsBlackSeparation::id, "IgcKey_EpsBlackSeparation", "EPS name of Black separation"},
    {&IgcKey_FpxMultiRes::id, "IgcKey_FpxMultiRes", "FlashPix is multi-res"},
    {&IgcKey_FpxCompression::id, "IgcKey_FpxCompression", "FlashPix compression"},
    {&IgcKey_FpxCompressionQuality::id, "IgcKey_FpxCompressionQuality", "FlashPix JPEG quality"},
    {&IgcKey_GifIsInterlaced::id, "IgcKey_GifIsInterlaced", "GIF interlaced"},
    {&IgcKey_JpegDataOrder::id, "IgcKey_JpegDataOrder", nullptr},
    {&IgcKey_JpegQuality::id, "IgcKey_JpegQuality", "JPEG quality"},
    {&IgcKey_JpegIsExif::id, "IgcKey_JpegIsExif", "JPEG file is EXIF"},
    {&IgcKey_JpegThumbnailScale::id, "IgcKey_JpegThumbnailScale", nullptr},
    {&IgcKey_JpegWriteJfifHeader::id, "IgcKey_JpegWriteJfifHeader", nullptr},
    {&IgcKey_JpegSample2H1V::id, "IgcKey_JpegSample2H1V", nullptr},
    {&IgcKey_JpegExifMake::id, "IgcKey_JpegExifMake", "JPEG/EXIF camera make"},
    {&IgcKey_JpegExifModel::id, "IgcKey_JpegExifModel", "JPEG/EXIF camera model"},
    {&IgcKey_JpegExifOrientation::id, "IgcKey_JpegExifOrientation", "JPEG/EXIF orientation"},
    {&IgcKey_JpegExifDateTime::id, "IgcKey_JpegExifDateTime", "JPEG/EXIF date"},
    {&IgcKey_JpegExifOriginalDateTime::id, "IgcKey_JpegExifOriginalDateTime", "JPEG/EXIF original date"},
    {&IgcKey_JpegExifDigitizedDateTime::id, "IgcKey_JpegExifDigitizedDateTime", "JPEG/EXIF dititized date"},
    {&IgcKey_TiffPreallocate::id, "IgcKey_TiffPreallocate", nullptr},
    {&IgcKey_TiffMinScale::id, "IgcKey_TiffMinScale", "TIFF min scale"},
    {&IgcKey_TiffMaxScale::id, "IgcKey_TiffMaxScale", "TIFF max scale"},
    {&IgcKey_TiffTileDim::id, "IgcKey_TiffTileDim", "TIFF tile/strip dimension"},
    {&IgcKey_TiffCompression::id, "IgcKey_TiffCompression", "TIFF compression"},
    {&IgcKey_TiffJpegQuality::id, "IgcKey_TiffJpegQuality", "TIFF JPEG quality"},
    {&IgcKey_TiffJpegTilesIncludeTables::id, "IgcKey_TiffJpegTilesIncludeTables", "TIFF JPEG abbreviated tiles"},
    {&IgcKey_TiffIsTiled::id, "IgcKey_TiffIsTiled", "TIFF is tiled"},
    {&IgcKey_TiffExtraSample::id, "IgcKey_TiffExtraSample", "TIFF Extra Sample"},
    {&IgcKey_PNGPaletteTrans::id, "IgcKey_PNGPaletteTrans", "PNG palette transparency"},
    {&IgcKey_PCXPaletteType::id, "IgcKey_PCXPaletteType", "PCX Palette Type"},
    {&IgcKey_PaletteIsCreated::id, "IgcKey_PaletteIsCreated", "Is Palette Created"},
};

// Works in two passes: first the class constants against the table, without calling id(), then the
// registry's answers for the ids that the table's function pointers return.
TEST(IgcKeysTest, KeysRegisterTheirNamesAndDescriptionsVerbatim) {
  ASSERT_EQ(std::size(kExpected), 79u);
  const std::vector<KeyEntry> keys = allKeys();
  // Has to stop the test on failure: the loop below runs to keys.size() but also indexes
  // kExpected, so 80 keys against 79 rows would read past the table.
  ASSERT_EQ(keys.size(), std::size(kExpected));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_STREQ(keys[i].name, kExpected[i].name);
    if (kExpected[i].description)
      EXPECT_STREQ(keys[i].description, kExpected[i].description);
    else
      EXPECT_EQ(keys[i].description, nullptr);
  }
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    int32_t id = e.id();
    // idOf sees only this file's own literal, so a match shows that the id follows from the text
    // of the name.
    EXPECT_EQ(id, IgcKey::idOf(e.name));
    EXPECT_STREQ(IgcKey::name(id), e.name);
    if (e.description)
      EXPECT_STREQ(IgcKey::description(id), e.description);
    else
      EXPECT_EQ(IgcKey::description(id), nullptr);
  }
}

TEST(IgcKeysTest, EveryStaticKeyRegistersWithoutCollision) {
  std::vector<KeyEntry> keys = allKeys();
  EXPECT_EQ(keys.size(), 79u);
  EXPECT_STREQ(keys.front().name, "IgcKey_TestKey");
  EXPECT_STREQ(keys.back().name, "IgcKey_PaletteIsCreated");
  // Gathers the ids to find duplicates: two keys sharing one id would take a single place, giving
  // 78 ids for 79 keys in the size check after the loop.
  std::set<int32_t> ids;
  int withoutDescription = 0;
  for (const KeyEntry& k : keys) {
    SCOPED_TRACE(k.name);
    int32_t id = 0;
    try {
      id = k.id();
    } catch (IgcException* e) {
      // The exception arrives as a raw pointer and is handed to an IgcExceptionPtr first; that
      // object lives until the continue leaves the handler, after description() has been read. A
      // key that throws is also missing from ids, so the size check fails too.
      IgcExceptionPtr drop(e);
      ADD_FAILURE() << e->description();
      continue;
    }
    EXPECT_TRUE(k.isDone());
    EXPECT_EQ(id, IgcKey::idOf(k.name));
    EXPECT_STREQ(IgcKey::name(id), k.name);
    // Compares the pointers, not the texts: the registry has to give back the very address the
    // class holds, and a copy with the same letters would fail. Keys without a description pass
    // with null on both sides.
    EXPECT_EQ(IgcKey::description(id), k.description);
    ids.insert(id);
    if (!k.description) ++withoutDescription;
  }
  EXPECT_EQ(ids.size(), keys.size());
  // The five are IgcKey_JpegDataOrder, IgcKey_JpegThumbnailScale, IgcKey_JpegWriteJfifHeader,
  // IgcKey_JpegSample2H1V and IgcKey_TiffPreallocate, the nullptr rows of kExpected.
  EXPECT_EQ(withoutDescription, 5);
}

// After the core's last release empties the registry, the keys keep their
// ids and stay done; lookups give null and the dumps placeholders.
TEST(IgcKeysTest, AfterTheRegistryIsClearedKeysStayDoneWithoutNames) {
  std::vector<KeyEntry> keys = allKeys();
  std::vector<int32_t> ids;
  // The ids are fetched before the clear, which makes each key done and saves the numbers to
  // compare with later.
  for (const KeyEntry& k : keys) ids.push_back(k.id());
  // Calling id() on a done key does not bring its name back, as the loop below shows. A test that
  // needs the names must therefore run before this one, so it stays last in the file.
  IgcKey::clearRegistry();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].name);
    EXPECT_TRUE(keys[i].isDone());
    EXPECT_EQ(keys[i].id(), ids[i]);
    EXPECT_EQ(IgcKey::name(ids[i]), nullptr);
    EXPECT_EQ(IgcKey::description(ids[i]), nullptr);
  }
  std::ostringstream os;
  // The literal also fixes the id itself: if names began to give other numbers, id() and idOf
  // could still agree with each other, but not with -658373022.
  IgcKey_ImageDim::key().dump(os, 1, IgcDumpContext{});
  EXPECT_EQ(os.str(), "(unregistered key) [-658373022] (no description)\n");
}

}  // namespace
