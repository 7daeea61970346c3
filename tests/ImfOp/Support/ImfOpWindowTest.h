#pragma once
// Shared steps of the window filters' tests: the node fixture on 1 or 8
// workers that puts the tile size back, the image of a raster with its
// padded copy (black beyond the edges, what the tiles' sources hold), a
// raster with a random alpha plane, and the check that one-bit samples pass
// through.

#include <gtest/gtest.h>

#include <functional>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/Support/ImfOpTestRas.h"

namespace ImfOpTest {

class WindowNodeTest : public ImfSchedulerFixture, public ::testing::WithParamInterface<int> {
 protected:
  WindowNodeTest() : ImfSchedulerFixture(GetParam()) {}
  void TearDown() override {
    image.release();
    anchor.release();
    ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
    ImfSchedulerFixture::TearDown();
  }
  // The image over input, and `padded`: input grown by pad, black beyond.
  void open(const IrsRas& input, int pad) {
    image.release();
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
    const IgcRect r = input.rect();
    padded = IrsCreateRasRaster(IrsRasSpec(input.pixelType(), IgcRect(r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad)));
    padded.clear();
    padded.copy(input);
  }
  // The samples of the whole image through the node at a tile size; the
  // node is undone afterwards.
  std::vector<int> through(IgcSmartPointer<ImfNode> node, int tileDim) {
    ImfTileSettings::setTileDim(tileDim);
    image->push(node.get(), 0);
    last = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    image->undo(1);
    return std::vector<int>(last.s.begin(), last.s.end());
  }

  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
  IrsRas padded;
  ImfTestPixels last;
};

// A raster of the type over rect with random colour and alpha samples.
inline IrsRas withRandomAlpha(PixelTypeId type, const IgcRect& rect, uint32_t seed) {
  IrsRas r = IrsCreateRasAlpha(IrsRasSpec(type, rect));
  r.copy(randomRas(type, rect, seed));
  IrsRas a = r.alpha();
  const int max = IrsPixelType(type).dataType() == IgcDtBit16Id ? 65535 : 255;
  put(a, randomSamples(static_cast<size_t>(rect.x1 - rect.x0) * (rect.y1 - rect.y0), max, seed + 1));
  return r;
}

// A one-bit source of set pixels grown by the border through apply(dst,
// src): the destination holds the source's pixels.
inline void expectOneBitPassesThrough(int border, const std::function<void(IrsRas&, const IrsRasConst&)>& apply) {
  IrsRas bits = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(-border, -border, 16 + border, 4 + border)));
  bits.clear();
  bits.fillColor(1, 0, 0, 0, 0);
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(0, 0, 16, 4)));
  out.clear();
  apply(out, bits);
  IrsSamples got, want;
  out.getPixelColor(IgcPos(3, 2), got);
  bits.getPixelColor(IgcPos(3, 2), want);
  EXPECT_TRUE(got.equals(want, IgcDtBit1Id, 1));
}

}  // namespace ImfOpTest
