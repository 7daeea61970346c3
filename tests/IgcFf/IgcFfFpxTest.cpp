// The FlashPix codec without its toolkit (none lies beside this test): the
// detector and the save mapping, and opening or creating, which fail with the
// module error unwrapped.

#include "IgcFf/IgcFfFpx.h"

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFf_Grab.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "TestFiles.h"

TEST(IgcFfFpx, DetectsCompoundDocumentsOpenedByPath) {
  PictavoTest::TempDir dir;
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // The full eight bytes are required: they match alone or with data behind them, but seven of
  // them do not.
  struct {
    std::string bytes;
    bool fpx;
  } cases[] = {{ole, true}, {ole + "anything", true}, {ole.substr(0, 7), false}, {"GIF89a\0\0", false}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string p = dir.file("f" + std::to_string(i++));
    PictavoTest::writeFile(p, c.bytes);
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    EXPECT_EQ(IgcFfFpx::detect(f.get()), c.fpx) << c.bytes.size();
  }
  // A null file is answered with false and raises nothing.
  EXPECT_FALSE(IgcFfFpx::detect(nullptr));
}

TEST(IgcFfFpx, SaveMappingByColourGroup) {
  // mapSavePixelType rewrites its argument to the type that will be saved and returns whether the
  // change loses information. RGBU to RGB reports no loss, while RGB16 to RGB and CMYK to RGB do.
  struct {
    Irs::PixelTypeId in, out;
    bool lost;
  } cases[] = {{Irs::BGR, Irs::BGR, false},   {Irs::RGB, Irs::RGB, false},   {Irs::RGBU, Irs::RGB, false},
               {Irs::RGB16, Irs::RGB, true},  {Irs::BW, Irs::BW, false},     {Irs::BW16, Irs::BW, true},
               {Irs::CMYK, Irs::RGB, true},   {Irs::BGRx, Irs::RGB, false}};
  for (const auto& c : cases) {
    // t is overwritten by the call, so the failure messages build the type from c.in again to name
    // the input.
    IrsPixelType t(c.in);
    EXPECT_EQ(IgcFfFpx::mapSavePixelType(t), c.lost) << IrsPixelType(c.in).name();
    EXPECT_EQ(t, IrsPixelType(c.out)) << IrsPixelType(c.in).name();
  }
  // A palette type has no entry in the mapping and raises an exception.
  IrsPixelType index(Irs::Index);
  EXPECT_TRUE(IgcFfTest::caught([&] { IgcFfFpx::mapSavePixelType(index); }));
}

TEST(IgcFfFpx, WithoutTheToolkitOpenAndCreateRaiseTheModuleError) {
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(10, 10)));
  // The second pass uses new codec objects and must fail in the same way, so a failed first
  // attempt may not change what later ones report.
  for (int i = 0; i < 2; ++i) {
    IgcFfFpx a, b;
    IgcExceptionPtr e = IgcFfTest::caught([&] { a.open(IgcPathName("/tmp/none.fpx"), nullptr); });
    ASSERT_TRUE(e);
    EXPECT_NE(dynamic_cast<IgcEx_Module*>(e.get()), nullptr) << e->description();
    e = IgcFfTest::caught([&] { b.create(IgcPathName("/tmp/none.fpx"), o.get()); });
    ASSERT_TRUE(e);
    EXPECT_NE(dynamic_cast<IgcEx_Module*>(e.get()), nullptr) << e->description();
  }
  // After four failed attempts no module may remain cached.
  EXPECT_EQ(IgcFfFpxCachedModule(), nullptr);
}
