/*
 * Checks how Windows-style module names turn into shared library names, how the program's own
 * folder is found, and which error codes failed loads and symbol lookups leave. Loading needs libm
 * at one of two x86-64 system paths.
 */
#include "Platform/PlatModule.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "Platform/PlatError.h"

TEST(PlatModuleTest, NamesMapToSharedLibraryFiles) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"Gaugeview.dll", "libGaugeview.so"}, {"Gaugeview", "libGaugeview.so"}, {"WS2_32.DLL", "libWS2_32.so"},
      {"MSWSOCK.Dll", "libMSWSOCK.so"},     {"a.b.dll", "liba.b.so"},         {"dll", "libdll.so"},
  };
  // Only a final ".dll" is cut, in upper or lower case; "a.b.dll" keeps its inner dot.
  for (const Case& c : cases) {
    char buf[64];
    ASSERT_TRUE(Plat::moduleFileName(c.name, buf, sizeof buf)) << c.name;
    EXPECT_STREQ(buf, c.file);
  }
  char small[8];
  // "libGaugeview.so" needs 16 bytes with its zero; a short buffer is refused, not filled with a
  // cut name.
  EXPECT_FALSE(Plat::moduleFileName("Gaugeview", small, sizeof small));
}

TEST(PlatModuleTest, OwnFolderIsTheExecutablesFolder) {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminating zero, so the length comes from its result.
  std::string path(exe, static_cast<std::size_t>(n));
  EXPECT_EQ(std::string(Plat::ownModuleFolder()), path.substr(0, path.rfind('/')));
}

TEST(PlatModuleTest, FailuresSetTheWin32Codes) {
  const char* refused[] = {"PictavoNoSuchLibrary", "sub/libm.so.6", "", "/no/such/libx.so"};
  for (const char* name : refused) {
    // Cleared each time, so the previous name's code cannot pass for this one's.
    Plat::setLastError(0);
    EXPECT_EQ(Plat::loadModule(name), nullptr) << name;
    EXPECT_EQ(Plat::lastError(), Plat::kErrorModNotFound);
  }
  EXPECT_EQ(Plat::loadModule(nullptr), nullptr);

  // A system library on the loader's default path.
  Plat::Module* m = Plat::loadModule("/lib/x86_64-linux-gnu/libm.so.6");
  if (!m) m = Plat::loadModule("/usr/lib/x86_64-linux-gnu/libm.so.6");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(Plat::moduleSymbol(m, "cos"), nullptr);
  Plat::setLastError(0);
  EXPECT_EQ(Plat::moduleSymbol(m, "noSuchSymbol"), nullptr);
  EXPECT_EQ(Plat::lastError(), Plat::kErrorProcNotFound);
  Plat::freeModule(m);
}
