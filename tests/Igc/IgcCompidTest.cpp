/*
 * Checks how an id takes its tag from a keyword string and how live ids form a sorted global list.
 * Constructing an id links it in and destroying it unlinks it, so the list test compares the tags
 * before, during and after.
 */
#include "Igc/IgcCompid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> listTags() {
  const char* tags[64];
  int n = IgcCompidList::tags(tags, 64);
  EXPECT_LE(n, 64);
  return std::vector<std::string>(tags, tags + n);
}

TEST(IgcCompidTest, TagIsTheTextAfterTheFirstBlankCutAtItsLastBlank) {
  struct Case {
    const char* keyword;
    const char* tag;
  };
  // In the second case the text after the first blank is "two words $", and cutting at its last
  // blank leaves "two words". An empty result becomes "(no tag)".
  const Case cases[] = {
      {"$Name: Release_2_1 $", "Release_2_1"},
      {"$Name: two words $", "two words"},
      {"NoBlankAtAll", "(no tag)"},
      {"$Name:  $", "(no tag)"},
      {"$Name: ", "(no tag)"},
      {"prefix tail", "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    std::vector<char> keyword(c.keyword, c.keyword + std::strlen(c.keyword) + 1);
    IgcCompid id(keyword.data());
    EXPECT_STREQ(id.tag(), c.tag);
  }
}

TEST(IgcCompidTest, ListIsSortedByTagBytesWithTheCoreFirst) {
  std::vector<std::string> before = listTags();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), IgcCoreCompid().tag());
  EXPECT_TRUE(IgcCoreCompid().isCore());

  // "\xC3" (above every ASCII byte) and "A" (below the core's tag) included.
  const char* words[] = {"$Name: m $", "$Name: \xC3z $", "$Name: A $", "$Name: zz $", "$Name: Ab $"};
  // Growing the outer vector moves the inner ones without moving their characters, so pointers
  // given to earlier ids stay valid.
  std::vector<std::vector<char>> keywords;
  std::vector<std::unique_ptr<IgcCompid>> ids;
  for (const char* w : words) {
    keywords.emplace_back(w, w + std::strlen(w) + 1);
    ids.push_back(std::make_unique<IgcCompid>(keywords.back().data()));
  }
  std::vector<std::string> after = listTags();
  ASSERT_EQ(after.size(), before.size() + 5);
  EXPECT_EQ(after.front(), IgcCoreCompid().tag());
  // Starts at 2 because the core at index 0 is outside the sort order.
  for (std::size_t i = 2; i < after.size(); ++i)
    EXPECT_LE(std::strcmp(after[i - 1].c_str(), after[i].c_str()), 0) << after[i - 1] << " before " << after[i];
  EXPECT_EQ(after.back(), "\xC3z");
  EXPECT_EQ(after[1], "A");

  std::ostringstream os;
  IgcCompidList::dump(os);
  EXPECT_NE(os.str().find("\tAb\n"), std::string::npos);

  ids.clear();  // each id unlinks itself
  EXPECT_EQ(listTags(), before);
}

}  // namespace
