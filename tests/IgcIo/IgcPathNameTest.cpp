/*
 * Checks how a path object is joined, split, normalised, compared and looked up on disk. Most
 * tests feed a table of cases through fresh objects and turn both the result and the expectation
 * into text with str, so null and empty results stay distinct. The last test works on real files
 * in a folder of its own, which it removes at the end.
 */
#include "IgcIo/IgcPathName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives null a visible text of its own: a null result then cannot pass for an empty one, and null
// never reaches the std::string constructor, which does not accept it.
std::string str(const char* s) { return s ? s : "(null)"; }
std::string str(const IgcString& s) { return str(s.c_str()); }

TEST(IgcPathName, JoinPutsOneSeparatorBetween) {
  // A null or empty folder is resolved against the current folder, so those two expectations
  // depend on where the test runs.
  std::string cwd = fs::current_path().string();
  struct Case {
    const char* dir;
    const char* name;
    std::string expected;
  } cases[] = {
      {"/dir", "a.tif", "/dir/a.tif"},    {"/dir/", "a.tif", "/dir/a.tif"}, {"/dir/sub/..", "a.tif", "/dir/a.tif"},
      {nullptr, "a.tif", cwd + "/a.tif"}, {"", "a.tif", cwd + "/a.tif"},    {"/dir", nullptr, "(null)"},
  };
  for (const Case& c : cases) {
    IgcPathName dir(c.dir), p;
    p.join(dir, c.name);
    EXPECT_EQ(str(p.text()), c.expected) << str(c.dir) << " + " << str(c.name);
  }
}

// The parent keeps its trailing separator, so "/dir/" is its own parent and has an empty file
// name. A bare name has a null parent, and only null text gives a null file name.
TEST(IgcPathName, ParentAndFileName) {
  struct Case {
    const char* text;
    const char* parent;
    const char* file;
  } cases[] = {
      {"/dir/a.tif", "/dir/", "a.tif"}, {"/dir/", "/dir/", ""}, {"/a.tif", "/", "a.tif"},
      {"a.tif", nullptr, "a.tif"},      {"", nullptr, ""},      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    IgcPathName p(c.text);
    EXPECT_EQ(str(p.parent().text()), str(c.parent)) << str(c.text);
    EXPECT_EQ(str(p.fileName()), str(c.file)) << str(c.text);
  }
}

// n limits how many characters may follow the dot: "x.tiff" has four, so 3 finds no suffix and the
// base name stays whole, while 4 splits it. A leading dot starts no suffix even when it is in
// reach, and a final dot is dropped from the base though the suffix is null.
TEST(IgcPathName, SuffixStartsAtADotAmongTheLastCharacters) {
  struct Case {
    const char* text;
    int n;
    const char* base;
    const char* suffix;
  } cases[] = {
      {"/d/x.tiff", 3, "x.tiff", nullptr}, {"/d/x.tiff", 4, "x", "tiff"}, {"/d/x.tif", 3, "x", "tif"},
      {"/d/a.b.tif", 3, "a.b", "tif"},     {"/d/x.", 3, "x", nullptr},    {"/d/.profile", 10, ".profile", nullptr},
      {"/d.dir/x", 3, "x", nullptr},       {"", 3, "", nullptr},          {nullptr, 3, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    IgcPathName p(c.text);
    EXPECT_EQ(str(p.baseName(c.n)), str(c.base)) << str(c.text) << " " << c.n;
    EXPECT_EQ(str(p.suffix(c.n)), str(c.suffix)) << str(c.text) << " " << c.n;
  }
}

TEST(IgcPathName, SetFullKeepsANameWhoseFullPathIsTooLong) {
  IgcPathName p;
  EXPECT_EQ(str(p.setFull("/a/../b")), "/b");
  // The separator plus kMaxPath letters is already one character over kMaxPath, so the "/./y"
  // added below must come back as written instead of being folded.
  std::string longName = "/" + std::string(IgcPathName::kMaxPath, 'x');
  EXPECT_EQ(str(p.setFull((longName + "/./y").c_str())), longName + "/./y");
  // A long name is handled whole by the other operations.
  IgcPathName longPath((longName + "/file.tiff").c_str());
  EXPECT_STREQ(longPath.fileName(), "file.tiff");
  EXPECT_EQ(str(longPath.suffix(4)), "tiff");
  EXPECT_EQ(str(longPath.parent().text()), longName + "/");
  // An empty name gives null and also clears the long text kept from the call before.
  EXPECT_EQ(p.setFull(""), nullptr);
  EXPECT_EQ(p.text(), nullptr);
}

TEST(IgcPathName, ComparisonIsExact) {
  EXPECT_TRUE(IgcPathName("/d/a.tif") == IgcPathName("/d/a.tif"));
  EXPECT_FALSE(IgcPathName("/d/a.tif") == IgcPathName("/d/A.tif"));
  EXPECT_TRUE(IgcPathName() == IgcPathName());
  EXPECT_FALSE(IgcPathName() == IgcPathName(""));
}

TEST(IgcPathName, ExistsAndIsDirectory) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("pathname-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream closes at the end of the statement, so the file is complete before it is
  // queried.
  std::ofstream(dir / "f") << "x";
  std::ofstream(dir / ".hidden") << "x";
  IgcPathName d(dir.c_str()), f((dir / "f").c_str()), h((dir / ".hidden").c_str()), none((dir / "no").c_str());
  EXPECT_TRUE(d.exists() && d.isDirectory());
  EXPECT_TRUE(f.exists());
  EXPECT_FALSE(f.isDirectory());
  EXPECT_FALSE(f.isHidden());
  EXPECT_TRUE(h.isHidden());
  EXPECT_FALSE(none.exists());
  EXPECT_FALSE(IgcPathName("").exists());
  EXPECT_FALSE(IgcPathName().exists());
  fs::remove_all(dir);
}

}  // namespace
