#include "ImfCore/ImfRasSupplierMulti.h"

#include <gtest/gtest.h>

#include "ImfCore/Support/ImfTestChain.h"

// Not under ThreadSanitizer: its allocator gives up on the attempt of a
// 12-terabyte raster before the engine can report it.

using namespace imftest;

namespace {

class ImfRasSupplierTest : public ::testing::Test {
 protected:
  SchedulerScope sched{4};
};

TEST_F(ImfRasSupplierTest, AHugeMosaicCountsItsCostIn64BitsAndFailsWithAnEngineException) {
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(2000000, 2000000));
  ImfRasSupplierMultiKey key(root, IgcRectArea(IgcRect(0, 0, 2000000, 2000000)), 1.0, IrsDefaultPixelValue, false);
  IgcSmartPointer<ImfRasSupplierMulti> m = key.supplier();
  EXPECT_EQ(m->memoryCost(), int64_t(2000000) * 2000000 * 3);
  // The raster is made before the first tile is asked for when nothing is
  // inside the image; here: a mosaic wholly outside.
  ImfRasSupplierMultiKey outside(root, IgcRectArea(IgcRect(2000000, 0, 4000000, 2000000)), 1.0,
                                 IrsDefaultPixelValue, false);
  IgcSmartPointer<ImfRasSupplierMulti> o = outside.supplier();
  IgcWaiter w(o.get());
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  ASSERT_TRUE(w.exception());
  EXPECT_NE(dynamic_cast<IgcEx_Alloc*>(w.exception()->rootCause()), nullptr);
  EXPECT_TRUE(root->failure());
  o.release();
  m.release();
  root->release();
  IgcWorkStepLoop();
}

}  // namespace
