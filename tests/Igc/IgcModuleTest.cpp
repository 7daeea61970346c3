#include "Igc/IgcModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/PlatModule.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandIn = "PictavoModuleStandIn";

// The stand-in library built beside this executable.
fs::path standInFile() { return fs::path(Plat::ownModuleFolder()) / "libPictavoModuleStandIn.so"; }

// Loads name, expecting a raise of type Ex, and returns the exception so that the caller can look
// further. Both a successful load and a wrong type are recorded as non-fatal failures. After a
// successful load the result is empty, so a caller must check it before use.
template <class Ex>
IgcExceptionPtr expectRaise(const char* name) {
  try {
    IgcModulePtr module(new IgcModule(name, 0));
    ADD_FAILURE() << name << " was loaded";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<Ex*>(e), nullptr) << e->description();
    return hold;
  }
  return IgcExceptionPtr();
}

// A folder of its own, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer. If it fails, path_
    // stays empty, which the tests check before they use the folder.
    std::string pattern = (fs::temp_directory_path() / "IgcModuleTestXXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs with the current folder changed, and changes it back.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST(IgcModuleTest, LoadsByNameAndResolvesEntries) {
  ASSERT_TRUE(fs::exists(standInFile())) << standInFile();
  for (const char* name : {"PictavoModuleStandIn", "PictavoModuleStandIn.dll", "PictavoModuleStandIn.DLL"}) {
    IgcModulePtr module(new IgcModule(name, 0));
    EXPECT_STREQ(module->fileName(), name);
    auto answer = module->entry<int (*)()>("pictavoStandInAnswer");
    EXPECT_EQ(answer(), 42);
    EXPECT_NE(module->entryPoint("pictavoStandInWatch"), nullptr);
  }
}

TEST(IgcModuleTest, MissingLibraryRaisesModuleNotFoundWithSystemCause) {
  IgcExceptionPtr e = expectRaise<IgcEx_Module>("PictavoNoSuchLibrary.dll");
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "Module not found: PictavoNoSuchLibrary.dll");
  EXPECT_STREQ(e->where()->file(), "IgcModule");
  auto* cause = dynamic_cast<IgcEx_System*>(e->causePtr());
  ASSERT_NE(cause, nullptr);
  // 126 is the Windows code ERROR_MOD_NOT_FOUND, expected here although the load goes through
  // another system's loader.
  EXPECT_EQ(cause->code(), 126);
  EXPECT_STREQ(cause->description(), "System error 126: The specified module could not be found.");
}

TEST(IgcModuleTest, MissingEntryRaisesWithEntryThenFileName) {
  IgcModulePtr module(new IgcModule("PictavoModuleStandIn.dll", 0));
  try {
    module->entryPoint("noSuchEntry");
    ADD_FAILURE() << "resolved a missing entry";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_ModuleEntryPointName*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Module entry point name not found: noSuchEntry(PictavoModuleStandIn.dll)");
    EXPECT_EQ(e->causePtr(), nullptr);
  }
  // The module stays loaded and usable.
  EXPECT_EQ(module->entry<int (*)()>("pictavoStandInAnswer")(), 42);
  try {
    // Only the low 16 bits count as the ordinal: 0x10007 is reported as 7.
    module->entryPointByOrdinal(0x10007);
    ADD_FAILURE() << "resolved an ordinal";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_STREQ(e->description(), "Module entry point number not found: 7 (PictavoModuleStandIn.dll)");
  }
}

TEST(IgcModuleTest, LastReleaseFreesTheLibrary) {
  // The library gets this address and the count is read after the unload, so the variable must
  // outlive both module pointers.
  int unloaded = 0;
  {
    IgcModulePtr module(new IgcModule(kStandIn, 0));
    module->entry<void (*)(int*)>("pictavoStandInWatch")(&unloaded);
    IgcModulePtr second = module;
    // Drops one of two references; second still holds the library until the block ends.
    module.release();
    EXPECT_EQ(unloaded, 0);
  }
  EXPECT_EQ(unloaded, 1);
}

TEST(IgcModuleTest, TryLoadDoesNotRaise) {
  EXPECT_FALSE(IgcModule::tryLoad("PictavoNoSuchLibrary"));
  IgcModulePtr module = IgcModule::tryLoad(kStandIn);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->refCount(), 1);
}

TEST(IgcModuleTest, OtherExceptionTexts) {
  EXPECT_STREQ(IgcEx_ModuleStringResource(IgcStaticNowhere(), 12, "a.dll").description(),
               "String corresponding to given number not found: 12 (a.dll)");
  EXPECT_STREQ(IgcEx_ModuleVersionNumber(IgcStaticNowhere(), "a.dll").description(),
               "Module does not have a version number: a.dll");
  EXPECT_STREQ(IgcEx_ModuleVersionString(IgcStaticNowhere(), "a.dll").description(),
               "Module does not have a version string: a.dll");
}

// A library planted in the current folder is never loaded.
TEST(IgcModuleTest, CurrentFolderIsNotSearched) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  fs::copy_file(standInFile(), dir.path() / "libPictavoPlanted.so");
  // Declared after dir, so it is destroyed first: the old folder is current again before the
  // temporary one is removed.
  InFolder in(dir.path());
  expectRaise<IgcEx_Module>("PictavoPlanted.dll");
  // A name with an explicit relative path is refused too, although the file is there and is a
  // loadable library.
  expectRaise<IgcEx_Module>("./libPictavoPlanted.so");
}

// Even when LD_LIBRARY_PATH names the current folder, which the loader itself
// would search; an absolute element of the same path is still used.
TEST(IgcModuleTest, RelativeLibraryPathElementsAreSkipped) {
  // The threadsafe style runs this program anew for the child and repeats the test up to the
  // EXPECT_EXIT. A plain fork would inherit a loader that had already read its search path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder dir, other;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_FALSE(other.path().empty());
  fs::copy_file(standInFile(), dir.path() / "libPictavoPlanted.so");
  fs::copy_file(standInFile(), other.path() / "libPictavoOnPath.so");
  const char* old = std::getenv("LD_LIBRARY_PATH");
  // Copied because setenv may invalidate the string getenv returned; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  // The child is started afresh with this environment, so its loader reads it.
  setenv("LD_LIBRARY_PATH", (std::string(".::") + other.path().string()).c_str(), 1);
  // The child first proves that the loader alone would pick up the planted file, with RTLD_NOLOAD
  // ruling out that it was loaded already; otherwise a refusal by the module search would show
  // nothing. In rc, bit 1 means the planted library was loaded and bit 2 that the one in the
  // absolute folder was not found, so only 0 passes.
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        // The loader alone takes the planted file from the current folder...
        void* raw = ::dlopen("libPictavoPlanted.so", RTLD_NOW | RTLD_NOLOAD);
        bool loaderWould = ::dlopen("libPictavoPlanted.so", RTLD_NOW) != nullptr;
        if (raw || !loaderWould) std::_Exit(3);
        ::dlclose(::dlopen("libPictavoPlanted.so", RTLD_NOW));
        // ...the module search does not.
        int rc = 0;
        if (IgcModule::tryLoad("PictavoPlanted")) rc |= 1;
        if (!IgcModule::tryLoad("PictavoOnPath")) rc |= 2;
        std::_Exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
  // An unset variable is removed again, not left behind as an empty string.
  if (old)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}
