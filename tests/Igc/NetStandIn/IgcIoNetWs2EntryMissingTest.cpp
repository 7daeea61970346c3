#include <gtest/gtest.h>

#include "IgcIoNetStandIn.h"

// The sockets library lacks "WSASendTo": after the start-up, the failed
// lookup cleans the library up again before the binding raises; the second
// library is never loaded and nothing stays bound.
TEST(IgcIoNetWs2EntryMissingTest, FailedEntryLookupCleansUpTheStartedLibrary) {
  NetStandIn s;
  IgcExceptionPtr e;
  try {
    IgcIoNetStart(true);
  } catch (IgcException* caught) {
    e = IgcExceptionPtr(caught);
  }
  ASSERT_NE(dynamic_cast<IgcEx_ModuleEntryPointName*>(e.get()), nullptr);
  EXPECT_STREQ(e->description(), "Module entry point name not found: WSASendTo(WS2_32.DLL)");
  EXPECT_EQ(s.log(), "startup cleanup ");
  EXPECT_EQ(s.state->startups, 1);
  EXPECT_EQ(s.state->cleanups, 1);
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
}
