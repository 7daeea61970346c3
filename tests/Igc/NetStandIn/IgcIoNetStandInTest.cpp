#include <gtest/gtest.h>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIoNetStandIn.h"
#include "Platform/PlatError.h"

namespace {

template <class F>
IgcExceptionPtr raised(F f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcExceptionPtr(e);
  }
  return {};
}

}  // namespace

// Start binds "WS2_32.DLL" (started at version 2.2), then "MSWSOCK.DLL";
// stop releases the second first, then cleans up the first.
TEST(IgcIoNetStandInTest, StartBindsInOrderAndStopReleasesInReverse) {
  NetStandIn s;
  IgcIoNetStart(true);
  ASSERT_NE(IgcIoNetLibrary(), nullptr);
  ASSERT_NE(IgcIoNetMsLibrary(), nullptr);
  EXPECT_EQ(s.state->requestedVersion, 0x0202);
  for (int i = 0; i < IgcIoNetNt::kProcCount; ++i) EXPECT_NE(IgcIoNetLibrary()->proc(i), nullptr) << i;
  for (int i = 0; i < IgcIoNetNtMs::kProcCount; ++i) EXPECT_NE(IgcIoNetMsLibrary()->proc(i), nullptr) << i;
  IgcIoNetStart(true);  // already bound: nothing more
  EXPECT_EQ(s.log(), "startup ms-load ");
  IgcIoNetStop();
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
  EXPECT_EQ(s.log(), "startup ms-load ms-unload cleanup ");
  EXPECT_EQ(s.state->startups, 1);
  EXPECT_EQ(s.state->cleanups, 1);
  IgcIoNetStop();  // nothing bound: nothing happens
  EXPECT_EQ(s.state->cleanups, 1);
}

// A library that starts at another version is cleaned up again and the
// binding raises system error 5; the second library is never loaded.
TEST(IgcIoNetStandInTest, OtherVersionIsCleanedUpAndRaisesSystemError5) {
  NetStandIn s;
  s.state->reportedVersion = 0x0101;
  IgcExceptionPtr e = raised([] { IgcIoNetStart(true); });
  auto* system = dynamic_cast<IgcEx_System*>(e.get());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->code(), 5);
  EXPECT_STREQ(system->where()->file(), "IgcIoNet");
  EXPECT_EQ(s.log(), "startup cleanup ");
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
}

// A failed start-up raises the last system error and needs no clean-up.
TEST(IgcIoNetStandInTest, FailedStartupRaisesTheLastErrorWithoutCleanup) {
  NetStandIn s;
  s.state->startupResult = 10091;
  Plat::setLastError(10091);
  IgcExceptionPtr e = raised([] { IgcSmartPointer<IgcIoNetNt> net(new IgcIoNetNt()); });
  auto* system = dynamic_cast<IgcEx_System*>(e.get());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->code(), 10091);
  EXPECT_EQ(s.log(), "startup ");
  EXPECT_EQ(s.state->cleanups, 0);
}

// A clean-up that fails at release is posted as a warning, not thrown.
TEST(IgcIoNetStandInTest, FailedCleanupAtReleaseIsPostedAsAWarning) {
  NetStandIn s;
  s.state->cleanupResult = -1;
  while (IgcPopWarning()) {
  }
  { IgcSmartPointer<IgcIoNetNt> net(new IgcIoNetNt()); }
  EXPECT_EQ(s.log(), "startup cleanup ");
  IgcExceptionPtr w = IgcPopWarning();
  ASSERT_NE(w.get(), nullptr);
  EXPECT_NE(dynamic_cast<IgcEx_System*>(w.get()), nullptr);
  EXPECT_FALSE(IgcPopWarning());
}
