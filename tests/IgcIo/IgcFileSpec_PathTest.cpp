/*
 * Checks file specs made from path names: comparison by exact text, names kept as given, and the
 * creation of temporary files. The two temporary-file tests steer createTemp through the TMP
 * environment variable. That variable belongs to the whole process, so each test saves the old
 * value first and puts it back, or unsets it, as its last step.
 */
#include "IgcIo/IgcFileSpec_Path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "Igc/IgcException.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/Support/IgcIoTestFiles.h"

namespace fs = std::filesystem;

namespace {

IgcSmartPointer<IgcFileSpec> spec(const char* text) { return IgcFileSpec_Path::create(IgcPathName(text)); }

// Reports the same name as a path spec used below but has another type, so only the type can make
// the comparison fail. Its own sameAs returns true, which would show up if the path spec handed
// the question over to its operand.
class NotAPath : public IgcFileSpec {
 public:
  bool sameAs(const IgcFileSpec&) const override { return true; }
  bool exists() const override { return true; }
  IgcSmartPointer<IgcFileRaw> openRaw(int) override { return {}; }
  IgcSmartPointer<IgcFileRaw> openRawCreate(std::int64_t) override { return {}; }
  const char* name() const override { return "/d/a.tif"; }
};

TEST(IgcFileSpec_Path, SameAsComparesTextsExactly) {
  IgcSmartPointer<IgcFileSpec> other(new NotAPath);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/d/a.tif", "/d/a.tif", true},
      // Two files on this platform.
      {"/d/A.TIF", "/d/a.tif", false},
      {nullptr, nullptr, true},
      {nullptr, "/d/a.tif", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spec(c.a)->sameAs(*spec(c.b)), c.same) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    // Asked the other way round as well, since a null text must differ from a real one from either
    // side.
    EXPECT_EQ(spec(c.b)->sameAs(*spec(c.a)), c.same);
  }
  EXPECT_FALSE(spec("/d/a.tif")->sameAs(*other));
}

TEST(IgcFileSpec_Path, CreateKeepsTheTextUnchanged) {
  // Resolving the path would drop "rel/..", so this text shows any such change.
  IgcSmartPointer<IgcFileSpec> s = spec("rel/../x.tif");
  EXPECT_STREQ(s->name(), "rel/../x.tif");
  EXPECT_FALSE(s->exists());
  // A null text stays null and does not turn into an empty string.
  EXPECT_EQ(spec(nullptr)->name(), nullptr);
}

TEST(IgcFileSpec_Path, TemporaryNamesAreNewPrivateFiles) {
  IgcIoTest::TempDir dir;
  const char* old = std::getenv("TMP");
  // A copy, because setenv may invalidate the text getenv returned. Later the old pointer is only
  // tested for null, which tells an unset variable from an empty one.
  std::string saved = old ? old : "";
  ::setenv("TMP", dir.path().c_str(), 1);
  // The kept text is what the file name must start with: at most five characters, so "abcdef"
  // gives "abcde", and null acts like an empty prefix.
  struct Case {
    const char* prefix;
    const char* kept;
  } cases[] = {{"_itmp", "_itmp"}, {"iTmp_", "iTmp_"}, {"abcdef", "abcde"}, {"", ""}, {nullptr, ""}};
  // Shared by all prefixes, so the 15 calls must give 15 different names, even though the empty
  // and the null prefix both give bare digits.
  std::set<std::string> names;
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      IgcSmartPointer<IgcFileSpec> s = IgcFileSpec_Path::createTemp(c.prefix);
      fs::path p(s->name());
      EXPECT_EQ(p.parent_path().parent_path(), dir.path());  // in the private folder
      std::string file = p.filename().string();
      std::size_t n = std::strlen(c.kept);
      EXPECT_EQ(file.substr(0, n), c.kept);
      EXPECT_GT(file.size(), n);
      // An empty tail would pass this search too, which is why the size is checked before it.
      EXPECT_EQ(file.find_first_not_of("0123456789", n), std::string::npos) << file;
      EXPECT_TRUE(s->exists());
      EXPECT_EQ(fs::file_size(p), 0u);
      EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_TRUE(names.insert(file).second) << file;
    }
  }
  if (old)
    ::setenv("TMP", saved.c_str(), 1);
  else
    ::unsetenv("TMP");
}

TEST(IgcFileSpec_Path, ATemporaryNameThatCannotBeMadeIsAnOpenFailure) {
  const char* old = std::getenv("TMP");
  std::string saved = old ? old : "";
  // A folder nobody may create files in, the superuser included.
  ::setenv("TMP", "/proc", 1);
  IgcExceptionPtr e;
  try {
    IgcFileSpec_Path::createTemp("_itmp");
  } catch (IgcException* x) {
    // Kept beyond the handler, so the checks below can still read the exception.
    e = x;
  }
  ASSERT_TRUE(e && dynamic_cast<IgcIoEx_OpenFailure*>(e.get()));
  // The message joins the TMP folder and the prefix, with no digits after them.
  EXPECT_STREQ(e->description(), "Failure in opening file /proc/_itmp");
  if (old)
    ::setenv("TMP", saved.c_str(), 1);
  else
    ::unsetenv("TMP");
}

}  // namespace
