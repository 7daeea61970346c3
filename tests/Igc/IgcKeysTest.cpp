#include "Igc/IgcKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct KeyEntry {
  const char* name;
  const char* description;
  int32_t (*id)();
  bool (*isDone)();
};

// Every static key, in declaration order.
std::vector<KeyEntry> allKeys() {
#define KEY_ENTRY_(Name, Description) KeyEntry{Name::keyName, Name::keyDescription, &Name::id, &Name::isDone},
  return {IGC_STATIC_KEYS(KEY_ENTRY_)};
#undef KEY_ENTRY_
}

// Names and descriptions exactly as the system registers them, typos included.
struct Expected {
  int32_t (*id)();
  const char* name;
  const char* description;
};
const Expected kExpected[] = {
    {&IgcKey_TestKey::id, "IgcKey_TestKey", "IgcKey test key"},
    {&IgcKey_ImageOriginalPixelType::id, "IgcKey_ImageOriginalPixelType", "Image Original pixel type"},
    {&IgcKey_ImageRectXxx::id, "IgcKey_ImageRectXxx", "Image rect"},
    {&IgcKey_ImageDim::id, "IgcKey_ImageDim", "Image dimension"},
    {&IgcKey_ImageColorMap::id, "IgcKey_ImageColorMap", "Image colormap"},
    {&IgcKey_ImageClipPathFlatness::id, "IgcKey_ImageClipPathFlatness", "Flatness value for clip path"},
    {&IgcKey_ImagePathCount::id, "IgcKey_ImagePathCount", "Count of paths"},
    {&IgcKey_ImageEmbeddedPath3::id, "IgcKey_ImageEmbeddedPath3", "Image Embedded Path3"},
    {&IgcKey_ImageTransIndexColor::id, "IgcKey_ImageTransIndexColor", "Transparnecy Index Color"},
    {&IgcKey_ImageNumAlphaChannels::id, "IgcKey_ImageNumAlphaChannels", "Image Number of Alpha Channels"},
    {&IgcKey_PsdCompressed::id, "IgcKey_PsdCompressed", "Photoshop compression"},
    {&IgcKey_EpsIsDcs::id, "IgcKey_EpsIsDcs", "EPS is file DCS"},
    {&IgcKey_EpsMagentaSeparation::id, "IgcKey_EpsMagentaSeparation", "EPS name of Magenta separation"},
    {&IgcKey_EpsWriteLikePhotoshop::id, "IgcKey_EpsWriteLikePhotoshop", "EPS write file like Photoshop"},
    {&IgcKey_FpxCompressionQuality::id, "IgcKey_FpxCompressionQuality", "FlashPix JPEG quality"},
    {&IgcKey_JpegDataOrder::id, "IgcKey_JpegDataOrder", nullptr},
    {&IgcKey_JpegThumbnailScale::id, "IgcKey_JpegThumbnailScale", nullptr},
    {&IgcKey_JpegWriteJfifHeader::id, "IgcKey_JpegWriteJfifHeader", nullptr},
    {&IgcKey_JpegSample2H1V::id, "IgcKey_JpegSample2H1V", nullptr},
    {&IgcKey_JpegExifMake::id, "IgcKey_JpegExifMake", "JPEG/EXIF camera make"},
    {&IgcKey_JpegExifDigitizedDateTime::id, "IgcKey_JpegExifDigitizedDateTime", "JPEG/EXIF dititized date"},
    {&IgcKey_TiffPreallocate::id, "IgcKey_TiffPreallocate", nullptr},
    {&IgcKey_TiffTileDim::id, "IgcKey_TiffTileDim", "TIFF tile/strip dimension"},
    {&IgcKey_TiffJpegTilesIncludeTables::id, "IgcKey_TiffJpegTilesIncludeTables", "TIFF JPEG abbreviated tiles"},
    {&IgcKey_TiffExtraSample::id, "IgcKey_TiffExtraSample", "TIFF Extra Sample"},
    {&IgcKey_PNGPaletteTrans::id, "IgcKey_PNGPaletteTrans", "PNG palette transparency"},
    {&IgcKey_PCXPaletteType::id, "IgcKey_PCXPaletteType", "PCX Palette Type"},
    {&IgcKey_PaletteIsCreated::id, "IgcKey_PaletteIsCreated", "Is Palette Created"},
};

TEST(IgcKeysTest, KeysRegisterTheirNamesAndDescriptionsVerbatim) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    int32_t id = e.id();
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
  std::set<int32_t> ids;
  int withoutDescription = 0;
  for (const KeyEntry& k : keys) {
    SCOPED_TRACE(k.name);
    int32_t id = 0;
    try {
      id = k.id();
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
      ADD_FAILURE() << e->description();
      continue;
    }
    EXPECT_TRUE(k.isDone());
    EXPECT_EQ(id, IgcKey::idOf(k.name));
    EXPECT_STREQ(IgcKey::name(id), k.name);
    EXPECT_EQ(IgcKey::description(id), k.description);
    ids.insert(id);
    if (!k.description) ++withoutDescription;
  }
  EXPECT_EQ(ids.size(), keys.size());
  EXPECT_EQ(withoutDescription, 5);
}

// After the core's last release empties the registry, the keys keep their
// ids and stay done; lookups give null and the dumps placeholders.
TEST(IgcKeysTest, AfterTheRegistryIsClearedKeysStayDoneWithoutNames) {
  std::vector<KeyEntry> keys = allKeys();
  std::vector<int32_t> ids;
  for (const KeyEntry& k : keys) ids.push_back(k.id());
  IgcKey::clearRegistry();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].name);
    EXPECT_TRUE(keys[i].isDone());
    EXPECT_EQ(keys[i].id(), ids[i]);
    EXPECT_EQ(IgcKey::name(ids[i]), nullptr);
    EXPECT_EQ(IgcKey::description(ids[i]), nullptr);
  }
  std::ostringstream os;
  IgcKey_ImageDim::key().dump(os, 1, IgcDumpContext{});
  EXPECT_EQ(os.str(), "(unregistered key) [-658373022] (no description)\n");
}

}  // namespace
