// A view's rendering on the real scheduler (8 workers), against the image
// model's own assembled read of the same pixels.
//
// A 4096 x 4096 RGB small-raster anchor with a pushed per-pixel node over the
// whole image (fresh node each iteration, so no tile is cached), tiles of
// 1024 (what the exports set for an image this size). Ours: a view shows the
// whole image at the zoom in a BGR display, tile by tile through window
// ports, until waitForLayers returns. Baseline: one mosaic supplier of the
// whole image at the zoom waited for, then converted into a BGR raster.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "BenchRatio.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "ImfView/ImfView.h"
#include "ImfView/ImfWindowPort.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 4096;
constexpr int kWorkers = 8;

// A display raster over the render rectangle; ports convert into their own
// raster and copy it in.
class BenchView : public ImfView {
 public:
  ~BenchView() override { suspendUpdates(); }
  const IrsPixelType& displayPixelType() const override { return type_; }
  void deliverRegion(const IrsRasConst& r) override { put(r); }
  void deliverRegionForwarded(const IrsRasConst& r, double, const IgcRect&) override { put(r); }
  void clearArea(const IgcRectArea&) override {}
  void showUnrendered(const IgcRectArea&) override {}
  IrsRas makeDisplayRaster(const IgcRectArea& a, IrsPixelType t) override {
    return IrsCreateRasRaster(IrsRasSpec(t, a.bounds()));
  }
  ImfWindowPort* newWindowPort(const IgcRect& area, double scale) override { return new Port(this, area, scale); }
  ImfWindowPort* newWindowPortResized(const IgcRect& area, double scale) override {
    {
      std::lock_guard<std::mutex> l(m_);
      if (display_.isEmpty() || display_.rect() != renderRect())
        display_ = IrsCreateRasRaster(IrsRasSpec(type_, renderRect()));
    }
    return newWindowPort(area, scale);
  }

 private:
  class Port : public ImfWindowPort {
   public:
    Port(BenchView* v, const IgcRect& area, double scale) : v_(v), scale_(scale) {
      raster_ = IrsCreateRasRaster(IrsRasSpec(v->type_, area, scale));
    }
    void deliverStrip() override { v_->put(raster_); }
    double scale() const override { return scale_; }

   private:
    BenchView* v_;
    double scale_;
  };
  void put(const IrsRasConst& r) {
    std::lock_guard<std::mutex> l(m_);
    IgcRect part = r.rect() & display_.rect();
    if (part.isEmpty()) return;
    IrsRas d(display_, part);
    d.convert(IrsRasConst(r, part));
  }
  IrsPixelType type_{Irs::BGR};
  std::mutex m_;
  IrsRas display_;
};

struct Setup {
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  Setup() {
    ImfCore_Grab();
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    s.stop();
    s.setWorkerCount(kWorkers);
    s.start();
    ImfTileSettings::setTileDim(1024);
    IrsRas ras = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, kSide, kSide)));
    ras.fillColor(10, 200, 90, 0, 0);
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(ras));
    anchor->freeze();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

IgcSmartPointer<ImfImage> freshImage() {
  IgcSmartPointer<ImfImage> image = ImfImage::create(setup().anchor.get());
  IgcSmartPointer<ImfNode> op(new ImfTestPointOp(3, 7));
  image->push(op.get(), 0);
  return image;
}

double zoomOf(const benchmark::State& state) { return 1.0 / double(state.range(0)); }

void BM_View(benchmark::State& state) {
  const double zoom = zoomOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    IgcSmartPointer<ImfImage> image = freshImage();
    state.ResumeTiming();
    BenchView view;
    view.setView(IgcRect(image->headProps()->dimAtScale(zoom)), zoom, IgcXY());
    view.attachImage(image);
    view.resumeUpdates();
    view.waitForLayers();
  }
}

void BM_Mosaic(benchmark::State& state) {
  const double zoom = zoomOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    IgcSmartPointer<ImfImage> image = freshImage();
    state.ResumeTiming();
    IgcSmartPointer<ImfImageState> s = image->headState();
    const IgcRect rect(image->headProps()->dimAtScale(zoom));
    IgcSmartPointer<ImfRasSupplier> sup = s->supplierFor(IrsRasSpec(s->pixelType(), rect, zoom));
    IgcWaiter w(sup.get());
    w.wait(IgcPriRank::class3Half);
    IrsRas display = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::BGR), rect, zoom));
    display.convert(sup->getRaster());
    benchmark::DoNotOptimize(display.buffer());
  }
}

}  // namespace

BENCHMARK(BM_View)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Mosaic)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
  BenchRatio r("A view's rendering against one assembled read (time ratio view / read)",
               {{"BM_View/1/repeats:3/real_time", "BM_Mosaic/1/repeats:3/real_time", "zoom 1"},
                {"BM_View/2/repeats:3/real_time", "BM_Mosaic/2/repeats:3/real_time", "zoom 1/2"},
                {"BM_View/8/repeats:3/real_time", "BM_Mosaic/8/repeats:3/real_time", "zoom 1/8"}});
  return r.run(argc, argv);
}
