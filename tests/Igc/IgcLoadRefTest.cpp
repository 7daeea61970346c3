/*
 * Checks that IgcLoadRefList looks pointers up by id in the order they were added and, when
 * destroyed, passes each one to the dropper stored with it, and that IgcLoadRef dumps its fields.
 */
#include "Igc/IgcLoadRef.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A dropper receives only the pointer, so it reaches the running test's vector through this
// global, which must be set before the list is destroyed.
std::vector<int>* gDropped = nullptr;
void dropInt(void* p) { gDropped->push_back(*static_cast<int*>(p)); }

}  // namespace

TEST(IgcLoadRefList, FindReturnsTheFirstEntryWithTheId) {
  int a = 1, b = 2, c = 3;
  IgcLoadRefList list;
  EXPECT_EQ(list.find(5), nullptr);
  list.add(5, &a);
  list.add(0, &c);
  list.add(7, &b);
  list.add(5, &c);
  EXPECT_EQ(list.find(5), &a);
  EXPECT_EQ(list.find(7), &b);
  EXPECT_EQ(list.find(6), nullptr);
  EXPECT_EQ(list.find(0), nullptr);  // id 0 never resolves
  EXPECT_TRUE(list.contains(7));
  EXPECT_FALSE(list.contains(6));
}

TEST(IgcLoadRefList, DestructionDropsEachPointerInListOrder) {
  std::vector<int> dropped;
  gDropped = &dropped;
  int v[4] = {10, 20, 30, 40};
  {
    IgcLoadRefList list;
    list.add(1, &v[0], dropInt);
    list.add(2, &v[1]);  // no dropper
    list.add(3, &v[2], dropInt);
    list.add(1, &v[3], dropInt);
  }
  // 20 is missing because it was added without a dropper; 40 is dropped although its id 1 repeats.
  EXPECT_EQ(dropped, (std::vector<int>{10, 30, 40}));
  gDropped = nullptr;
}

TEST(IgcLoadRef, DumpLines) {
  int x = 0;
  IgcLoadRef r(42, &x, dropInt);
  std::ostringstream os;
  r.dump(os, 1, IgcDumpContext{"L", 1, nullptr});
  std::ostringstream ptr, fn;
  ptr << static_cast<void*>(&x);
  fn << reinterpret_cast<void*>(&dropInt);
  EXPECT_EQ(os.str(),
            "L:     IgcLoadRef: \n"
            "L:       id:      42\n"
            "L:       ptr:     " +
                ptr.str() +
                "\n"
                "L:       dropper: " +
                fn.str() + "\n");
}
