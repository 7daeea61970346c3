#include <gtest/gtest.h>

#include "IgcIoNetStandIn.h"

// The second library lacks "TransmitFile": start undoes the first binding
// (cleaned up after the second library is unloaded) and leaves by the error.
TEST(IgcIoNetMsEntryMissingTest, FailedSecondBindingReleasesTheFirst) {
  NetStandIn s;
  IgcExceptionPtr e;
  try {
    IgcIoNetStart(true);
  } catch (IgcException* caught) {
    e = IgcExceptionPtr(caught);
  }
  ASSERT_NE(dynamic_cast<IgcEx_ModuleEntryPointName*>(e.get()), nullptr);
  EXPECT_STREQ(e->description(), "Module entry point name not found: TransmitFile(MSWSOCK.DLL)");
  EXPECT_EQ(s.log(), "startup ms-load ms-unload cleanup ");
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
}
