// The installed library as a client meets it: cmake --install into a fresh
// prefix, then a C99 client built once through pkg-config and once through
// find_package(Pictavo), each run on a TIFF file: its display equals what
// ImageMagick decodes.

#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"

using PictavoTest::runCommand;

namespace {

// The install and the test image are made once into statics that the tests share. SetUpTestSuite
// only records success in installed_ and made_; SetUp then fails each test before its body runs if
// either is false.
class PictavoInstallPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new PictavoTest::TempDir();
    prefix_ = dir_->file("prefix");
    std::string out;
    installed_ = runCommand("cmake --install '" PICTAVO_BUILD_DIR "' --prefix '" + prefix_ + "'", &out) == 0;
    // Copied now, as out goes on to the commands below.
    installLog_ = out;
    image_ = dir_->file("in.tif");
    made_ = runCommand("convert-im6.q16 -size 37x21 gradient:red-blue -depth 8 -units PixelsPerInch -density 150 '" +
                           image_ + "'", &out) == 0;
    std::string raw = dir_->file("in.bgr");
    made_ = made_ && runCommand("convert-im6.q16 '" + image_ + "' bgr:'" + raw + "'", &out) == 0;
    const std::string bgr = PictavoTest::readFile(raw);
    // The sum depends on byte order, so swapped channels or rows change it: bytes 1, 2 give 1 * 31
    // + 2 = 33, but 2, 1 give 63. Unsigned overflow wraps.
    unsigned long s = 0;
    for (unsigned char c : bgr) s = s * 31u + c;
    // Halves round down: 37 x 21 gives 18 x 10, and 18 * 10 * 3 = 540 bytes.
    expected_ = "open 0 failed 0 bits 8 class 0\nview 0\nsize 37 x 21 at 150 dpi\ndisplay 37 x 21, 8 bits, " +
                std::to_string(bgr.size()) + " bytes, sum " + std::to_string(s) + "\nhalf 18 x 10, 540 bytes\n";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(installed_) << installLog_;
    ASSERT_TRUE(made_);
  }
  static std::string sh(const std::string& cmd) {
    std::string out;
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the caller goes on
    // with whatever was printed.
    EXPECT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  // What the client prints for the test image.
  static std::string run(const std::string& client) {
    // The fresh prefix is not on the loader's search path, so the client finds the shared library
    // only through this variable.
    return sh("LD_LIBRARY_PATH='" + prefix_ + "/lib' '" + client + "' '" + image_ + "'");
  }

  static inline PictavoTest::TempDir* dir_ = nullptr;
  static inline std::string prefix_, image_, installLog_, expected_;
  static inline bool installed_ = false, made_ = false;
};

const char kClient[] = PICTAVO_SOURCE_DIR "/tests/api/Client";

}  // namespace

TEST_F(PictavoInstallPeer, PkgConfigBuildsAStrictC99Client) {
  const std::string exe = dir_->file("client-pc");
  const std::string flags = sh("PKG_CONFIG_PATH='" + prefix_ + "/lib/pkgconfig' pkg-config --cflags --libs pictavo");
  // flags must stay last: the libraries have to follow the source that uses them, and pkg-config's
  // closing newline would end the shell command before anything placed after it.
  sh("cc -std=c99 -pedantic -Wall -Wextra -Werror " PICTAVO_CLIENT_FLAGS " '" + std::string(kClient) +
     "/client.c' -o '" + exe + "' " + flags);
  EXPECT_EQ(run(exe), expected_);
}

TEST_F(PictavoInstallPeer, FindPackageGivesAnImportedTarget) {
  const std::string build = dir_->file("client-cmake");
  // The client flags go to both compiling and linking, as the single cc call above passes them to
  // both.
  sh("cmake -S '" + std::string(kClient) + "' -B '" + build + "' -DCMAKE_PREFIX_PATH='" + prefix_ +
     "' -DCMAKE_C_FLAGS='" PICTAVO_CLIENT_FLAGS "' -DCMAKE_EXE_LINKER_FLAGS='" PICTAVO_CLIENT_FLAGS "'");
  sh("cmake --build '" + build + "'");
  EXPECT_EQ(run(build + "/client"), expected_);
}

TEST_F(PictavoInstallPeer, TheHeaderIsAlsoCxx) {
  const std::string src = dir_->file("cxx.cpp");
  PictavoTest::writeFile(src, "#include <Pictavo.h>\nint main() { TwClientView* v = nullptr; DeleteView(&v); }\n");
  // Only the header is checked: nothing is linked or run, and any warning fails.
  sh("c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I'" + prefix_ + "/include' '" + src + "'");
}
