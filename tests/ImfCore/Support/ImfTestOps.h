#pragma once
// Test operator nodes over 8-bit rasters of any component count.
//
// ImfTestPointOp: a per-pixel arithmetic node, every colour sample s of its
// area becoming (s * mul + add) mod 256, over its predecessor's pixels (its
// tiles take their predecessor's tile as background). Only full resolution
// is primary: reduced levels derive from its own full-resolution tiles.
//
// ImfTestBoxOp: a neighbourhood node with a border of 1: inside its area
// each sample becomes the rounded mean ((sum + 4) / 9) of the 3 x 3 samples
// around it, the image's edge pixels repeated beyond the edge; outside its
// area the predecessor's pixels. Its tiles read the predecessor's pixels of
// the tile grown by the border through one request.
//
// Both count the computeTile runs that made pixels, process-wide, and log
// every run in imftest::computeLog (a tile run twice at once is counted).

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "ImfCore/ImfLeafNode.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "ImfCore/Support/ImfTestComputeLog.h"

// (s * mul + add) mod 256 over every colour sample of rect of the raster.
inline void ImfTestPointLoop(IrsRas& ras, const IgcRect& rect, int mul, int add) {
  if (rect.isEmpty()) return;
  IrsBufUpdateAccess<unsigned char> acc;
  acc.open(ras, rect);
  const int n = ras.numComponents();
  const int w = rect.x1 - rect.x0;
  unsigned char* row = acc.ptr();
  for (int y = rect.y0; y < rect.y1; ++y, row += acc.rowInc()) {
    unsigned char* p = row;
    if (acc.pixelInc() == n) {
      for (int i = 0; i < w * n; ++i) p[i] = uint8_t(p[i] * mul + add);
    } else {
      for (int x = 0; x < w; ++x, p += acc.pixelInc())
        for (int c = 0; c < n; ++c) p[c] = uint8_t(p[c] * mul + add);
    }
  }
}

class ImfTestOpBase : public ImfLeafNode {
 public:
  static std::atomic<int64_t>& computed() {
    static std::atomic<int64_t> n{0};
    return n;
  }

 protected:
  // The area (full-resolution pixels) the op changes; empty: the whole image.
  explicit ImfTestOpBase(const IgcRectArea& area) : opArea_(area) {}
  void freeze() override {
    if (ImfNode* pred = predecessorNode()) setArea(opArea_.isEmpty() ? IgcRectArea(pred->bounds()) : opArea_);
    ImfLeafNode::freeze();
  }
  int scaleSupport(double scale) const override { return scale == 1.0 ? 0 : (scale > 1.0 ? 3 : 1); }
  // The part of the tile's rectangle the op changes.
  IgcRectArea changedIn(const IgcRect& tileRect) const {
    IgcRectArea a = area();
    a.clipTo(tileRect);
    return a;
  }
  IgcRectArea opArea_;
};

class ImfTestPointOp : public ImfTestOpBase {
 public:
  ImfTestPointOp(int mul, int add, const IgcRectArea& area = IgcRectArea())
      : ImfTestOpBase(area), mul_(mul), add_(add) {}

  bool needsBackground() const override { return true; }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    imftest::ComputeRun run(tile);
    IrsRas& ras = tile.ras(tile.rasSpec());
    for (const IgcRect& r : changedIn(ras.rect())) ImfTestPointLoop(ras, r, mul_, add_);
    ++computed();
    return nullptr;
  }
  IgcSmartPointer<ImfNode> clone() const override {
    IgcSmartPointer<ImfNode> n(new ImfTestPointOp(mul_, add_, opArea_));
    return n;
  }

 private:
  int mul_, add_;
};

class ImfTestBoxOp : public ImfTestOpBase {
 public:
  explicit ImfTestBoxOp(const IgcRectArea& area = IgcRectArea()) : ImfTestOpBase(area) {}

  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override {
    imftest::ComputeRun run(tile);
    IrsRas& dst = tile.ras(tile.rasSpec());
    const IgcRect r = dst.rect();
    if (first == end) {
      ImfRasRequest req;
      req.scale = 1.0;
      req.setPixelType(dst.pixelType().id());
      req.area = IgcRectArea(IgcRect(r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1));
      req.extendEdges = true;
      SupplierList list;
      predecessor()->supplyRect(list, req);
      tile.addSuppliers(list);
      return nullptr;
    }
    IrsRas src = ImfRasSupplier::of(*first)->getRaster();
    const IgcRect image = props().bounds();
    const int n = dst.numComponents();
    IrsBufReadAccess<unsigned char> in;
    in.open(src, src.rect());
    IrsBufWriteAccess<unsigned char> out;
    out.open(dst, r);
    const IgcRectArea changed = changedIn(r);
    auto at = [&](int x, int y) {
      // The image's edge pixels repeated beyond it.
      x = std::clamp(x, std::max(image.x0, src.rect().x0), std::min(image.x1, src.rect().x1) - 1);
      y = std::clamp(y, std::max(image.y0, src.rect().y0), std::min(image.y1, src.rect().y1) - 1);
      return in.ptr() + (y - src.rect().y0) * in.rowInc() + (x - src.rect().x0) * in.pixelInc();
    };
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        unsigned char* o = out.ptr() + (y - r.y0) * out.rowInc() + (x - r.x0) * out.pixelInc();
        const bool inside = changed.intersects(IgcRect(x, y, x + 1, y + 1));
        for (int c = 0; c < n; ++c) {
          if (!inside) {
            o[c] = at(x, y)[c];
            continue;
          }
          int sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy)[c];
          o[c] = uint8_t((sum + 4) / 9);
        }
      }
    ++computed();
    return nullptr;
  }
  IgcSmartPointer<ImfNode> clone() const override {
    IgcSmartPointer<ImfNode> n(new ImfTestBoxOp(opArea_));
    return n;
  }
};
