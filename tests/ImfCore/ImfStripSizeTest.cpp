// The strip in which one pyramid level is read or written.

#include "ImfCore/ImfStripSize.h"

#include <gtest/gtest.h>

namespace {

struct StripCase {
  const char* what;
  int w, h, a, b, k;
  int wantW, wantH;
};

const StripCase kCases[] = {
    {"large level, whole rows: an even number near budget / width", 4000, 3000, 4000, 64, 0, 4000, 76},
    {"limit below the size on both axes", 4000, 3000, 2000, 64, -1, 2000, 64},
    {"small image: the whole image", 500, 400, 500, 400, 0, 500, 400},
    {"small image, larger limit", 500, 400, 9000, 9000, 0, 500, 400},
    {"whole columns: the same rule across", 3000, 4000, 64, 4000, 0, 76, 4000},
    {"magnified level cut by the limit's size", 1000, 1000, 2000, 2000, 1, 2000, 142},
    // 50000 x 50000 passes 2^31: the product is taken in 64 bits.
    {"a level above 2^31 pixels is still cut", 50000, 50000, 50000, 64, 0, 50000, 6},
    // No pixels across: no division by the empty side.
    {"empty width at a reduced level", 0, 3000, 4000, 4000, -1, 0, 1500},
    {"empty height", 3000, 0, 3000, 4000, 0, 3000, 0},
};

}  // namespace

TEST(ImfStripSize, TableOfCases) {
  for (const StripCase& c : kCases) {
    IgcXY got = ImfStripSize(c.w, c.h, c.a, c.b, c.k);
    EXPECT_EQ(got.x, c.wantW) << c.what;
    EXPECT_EQ(got.y, c.wantH) << c.what;
  }
}
