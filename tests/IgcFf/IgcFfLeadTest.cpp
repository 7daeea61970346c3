// The writer over the outside multi-format library, without the library
// (none lies beside this test): every save fails with "DLL cannot be found"
// and the library is looked for once. The save mapping and the error texts.

#include "IgcFf/IgcFfLead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/Support/IgcFfTestSupport.h"

// First in this file: the process's first use of the library comes from
// eight threads at once, and makes one attempt.
TEST(IgcFfLead, ConcurrentFirstUsesLookForTheLibraryOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> empty{0}, ready{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      if (!OmnireaderModule::instance()) ++empty;
    });
  while (ready.load() < 8) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(empty.load(), 8);
  EXPECT_EQ(OmnireaderModule::loadAttempts(), 1);
}

TEST(IgcFfLead, WithoutTheLibraryEverySaveFailsAndItIsLookedForOnce) {
  IgcSmartPointer<IgcBag> props = IgcBag::create();
  props->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  props->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(4, 4)));
  for (int i = 0; i < 3; ++i) {
    IgcFfLead lead;
    IgcExceptionPtr e = IgcFfTest::caught([&] { lead.create("/tmp/never-written.ppm", props.get()); });
    ASSERT_TRUE(e);
    EXPECT_NE(dynamic_cast<IgcFfLeadEx_Lead*>(e.get()), nullptr);
    EXPECT_STREQ(e->description(), "Leadtools cannot read: DLL cannot be found");
    EXPECT_STREQ(e->where()->file(), "IgcFfLead");
    EXPECT_EQ(e->where()->line(), 157);
  }
  EXPECT_EQ(OmnireaderModule::instance(), nullptr);
  EXPECT_EQ(OmnireaderModule::loadAttempts(), 1);
}

TEST(IgcFfLead, SaveMappingToBgrAndBgrx) {
  struct {
    Irs::PixelTypeId in, out;
    bool changed;
  } cases[] = {{Irs::RGB, Irs::BGR, false},   {Irs::BGR, Irs::BGR, false},  {Irs::xRGB, Irs::BGRx, false},
               {Irs::xBGR, Irs::BGRx, false}, {Irs::BGRx, Irs::BGRx, false}, {Irs::CMYK, Irs::BGR, true},
               {Irs::BW, Irs::BGR, true},     {Irs::RGB16, Irs::BGR, true}};
  for (const auto& c : cases) {
    IrsPixelType t(c.in);
    EXPECT_EQ(IgcFfLead::mapSavePixelType(t), c.changed) << IrsPixelType(c.in).name();
    EXPECT_EQ(t, IrsPixelType(c.out)) << IrsPixelType(c.in).name();
  }
  EXPECT_STREQ(IgcFfLeadEx_Unsupported("LeadSave", IgcNewWhere("IgcFfLead", 172)).description(),
               "Not supported: LeadSave");
  const std::string longPath(3000, 'p');
  EXPECT_EQ(std::string(IgcFfLeadEx_Lead(longPath.c_str(), IgcNewWhere("IgcFfLead", 179)).description()),
            "Leadtools cannot read: " + longPath);
}
