/*
 * Checks that starting the sockets layer without its Windows libraries raises a module error and
 * leaves both library pointers null, and that the entry name tables keep their order.
 */
#include "Igc/IgcIoNet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

template <class Library>
void expectModuleNotFound(const char* fileName) {
  try {
    IgcSmartPointer<Library> library(new Library());
    ADD_FAILURE() << fileName << " was bound";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    ASSERT_NE(dynamic_cast<IgcEx_Module*>(e), nullptr) << e->description();
    EXPECT_EQ(std::string(e->description()), std::string("Module not found: ") + fileName);
    // The module error wraps the system error that caused it; 126 is the Windows code for a module
    // that was not found.
    auto* cause = dynamic_cast<IgcEx_System*>(e->causePtr());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), 126);
  }
}

}  // namespace

// The sockets libraries do not exist here: binding fails cleanly.
TEST(IgcIoNetTest, BindingFailsWithModuleNotFound) {
  expectModuleNotFound<IgcIoNetNt>("WS2_32.DLL");
  expectModuleNotFound<IgcIoNetNtMs>("MSWSOCK.DLL");
}

TEST(IgcIoNetTest, SwitchOffBindsNothing) {
  IgcIoNetStart(false);
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
  IgcIoNetStop();
}

// The start fails on the first library, WS2_32.DLL. Stopping must still work after such a failed
// start.
TEST(IgcIoNetTest, SwitchOnLeavesStartByTheModuleError) {
  try {
    IgcIoNetStart(true);
    ADD_FAILURE() << "the sockets library was bound";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_Module*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Module not found: WS2_32.DLL");
  }
  EXPECT_EQ(IgcIoNetLibrary(), nullptr);
  EXPECT_EQ(IgcIoNetMsLibrary(), nullptr);
  IgcIoNetStop();
}

// Samples fixed positions, so inserting or removing a name before one of them shifts the table and
// fails the test.
TEST(IgcIoNetTest, EntryNamesInBindingOrder) {
  EXPECT_STREQ(IgcIoNetNt::kProcNames[0], "bind");
  EXPECT_STREQ(IgcIoNetNt::kProcNames[19], "socket");
  EXPECT_STREQ(IgcIoNetNt::kProcNames[29], "WSASendTo");
  EXPECT_STREQ(IgcIoNetNtMs::kProcNames[2], "GetAcceptExSockaddrs");
}
