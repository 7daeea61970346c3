#pragma once
// Test helpers over the real scheduler: a fixture that starts the image
// core with a number of workers, and reads of pixels through a state's
// supplyRect (each supplier waited for, its raster copied out).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

// 8-bit pixels of a rectangle, row by row, n samples a pixel.
struct ImfTestPixels {
  IgcRect rect;
  int n = 0;
  std::vector<uint8_t> s;

  uint8_t at(int x, int y, int c) const { return s[size_t(((y - rect.y0) * rect.size().x + (x - rect.x0)) * n + c)]; }
  uint8_t& at(int x, int y, int c) { return s[size_t(((y - rect.y0) * rect.size().x + (x - rect.x0)) * n + c)]; }
  bool operator==(const ImfTestPixels& o) const { return rect == o.rect && n == o.n && s == o.s; }
};

inline ImfTestPixels ImfTestPixelsOf(const IrsRasConst& ras, const IgcRect& rect) {
  ImfTestPixels p{rect, ras.numComponents(), {}};
  p.s.assign(size_t(rect.size().x) * rect.size().y * p.n, 0);
  IrsBufReadAccess<unsigned char> acc;
  acc.open(ras, rect);
  for (int y = rect.y0; y < rect.y1; ++y)
    for (int x = rect.x0; x < rect.x1; ++x) {
      const unsigned char* q = acc.ptr() + (y - rect.y0) * acc.rowInc() + (x - rect.x0) * acc.pixelInc();
      for (int c = 0; c < p.n; ++c) p.at(x, y, c) = q[c];
    }
  return p;
}

// Waits for every supplier the request yields and copies its raster's part
// of the area's bounds. The suppliers are handed back in *suppliers when asked.
inline ImfTestPixels ImfTestRead(ImfImageState& state, const ImfRasRequest& request,
                                 std::vector<IgcSmartPointer<ImfRasSupplier>>* suppliers = nullptr) {
  ImfImageState::SupplierList list;
  state.supplyRect(list, request);
  IgcRect want = request.area.isEmpty() ? state.props().boundsAtScale(request.scale) : request.area.bounds();
  ImfTestPixels out{want, 0, {}};
  for (IgcWorkSupplierNode& e : list) {
    IgcSmartPointer<ImfRasSupplier> sup;
    sup.set(ImfRasSupplier::of(e));
    IgcWaiter w(sup.get());
    EXPECT_TRUE(w.wait(IgcPriRank::class3Half))
        << (w.exception() ? w.exception()->rootCause()->description() : "no exception") << " at scale " << request.scale;
    IrsRas r = sup->getRaster();
    if (out.n == 0) {
      out.n = r.numComponents();
      out.s.assign(size_t(want.size().x) * want.size().y * out.n, 0);
    }
    IgcRect part = r.rect() & want;
    if (!part.isEmpty()) {
      ImfTestPixels p = ImfTestPixelsOf(r, part);
      for (int y = part.y0; y < part.y1; ++y)
        for (int x = part.x0; x < part.x1; ++x)
          for (int c = 0; c < out.n; ++c) out.at(x, y, c) = p.at(x, y, c);
    }
    if (suppliers) suppliers->push_back(sup);
  }
  list.deleteAll();
  return out;
}

// A request for the whole image at a scale in the state's pixel type.
inline ImfRasRequest ImfTestRequest(double scale, const IgcRectArea& area = IgcRectArea()) {
  ImfRasRequest r;
  r.scale = scale;
  r.area = area;
  return r;
}

// The image core started, with workers on the scheduler; the scheduler
// drains before it stops, so that what the test made is freed.
class ImfSchedulerFixture : public ::testing::Test {
 protected:
  explicit ImfSchedulerFixture(int workers = 8) : workers_(workers) {}
  void SetUp() override {
    ImfCore_Grab();
    scope_.emplace(workers_);
    IgcClearExceptionQueue();
  }
  void TearDown() override {
    scope_.reset();
    ImfCore_Release();
  }
  int workers_;
  std::optional<imftest::SchedulerScope> scope_;
};
