#include "Igc/IgcTrackerDialog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/Igc_Grab.h"
#include "Platform/PlatModule.h"

namespace fs = std::filesystem;

namespace {

// The stand-in library built beside this executable, loaded by a module of
// the test's own.
struct StandIn {
  IgcModulePtr module{new IgcModule("Gaugeview.dll")};
  int calls(int entry) const { return module->entry<int (*)(int)>("gaugeviewStandInCalls")(entry); }
  void watch(int* flag) const { module->entry<void (*)(int*)>("gaugeviewStandInWatch")(flag); }
};

TEST(IgcTrackerDialogTest, CoreStartShowsTheWindowOncePerProcessAndItsLastReleaseUnloadsTheLibrary) {
  ASSERT_TRUE(fs::exists(fs::path(Plat::ownModuleFolder()) / "libGaugeview.so"));
  ASSERT_FALSE(Igc_IsGrabbed());
  int unloaded = 0;
  auto standIn = std::make_unique<StandIn>();
  standIn->watch(&unloaded);
  int shown = standIn->calls(0);

  Igc_Grab();
  EXPECT_TRUE(IgcTrackerDialog::current());
  EXPECT_EQ(standIn->calls(0), shown + 1);
  Igc_Grab();
  Igc_Release();
  EXPECT_TRUE(IgcTrackerDialog::current());
  Igc_Release();
  EXPECT_FALSE(IgcTrackerDialog::current());

  // Once per process: a later first grab loads nothing.
  Igc_Grab();
  EXPECT_FALSE(IgcTrackerDialog::current());
  Igc_Release();
  EXPECT_EQ(standIn->calls(0), shown + 1);
  EXPECT_EQ(standIn->calls(1), 0);  // showProps and destroyWindow are never called
  EXPECT_EQ(standIn->calls(2), 0);
  EXPECT_TRUE(IgcExceptionQueueEmpty());

  // The released dialog no longer holds the library: ours was the last hold.
  EXPECT_EQ(unloaded, 0);
  standIn.reset();
  EXPECT_EQ(unloaded, 1);
}

TEST(IgcTrackerDialogTest, DialogResolvesTheThreeEntryPoints) {
  StandIn standIn;
  IgcSmartPointer<IgcTrackerDialog> dialog(new IgcTrackerDialog());
  int before[3] = {standIn.calls(0), standIn.calls(1), standIn.calls(2)};
  dialog->showWindow();
  dialog->showProps();
  dialog->destroyWindow();
  dialog->destroyWindow();
  EXPECT_EQ(standIn.calls(0), before[0] + 1);
  EXPECT_EQ(standIn.calls(1), before[1] + 1);
  EXPECT_EQ(standIn.calls(2), before[2] + 2);
  EXPECT_STREQ(dialog->fileName(), "Gaugeview.dll");
}

}  // namespace
