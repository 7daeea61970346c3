#pragma once
// Checks of point operators against references written in the tests: random
// rasters of 8- and 16-bit gray, RGB and CMYK types, with and without a
// varying alpha plane, go through the operator's point driver; the colour
// samples must equal the reference's, the alpha plane must be unchanged.
// And a colour-mapped root for the colour-map freeze.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImfCore/Support/ImfTestLeaf.h"
#include "ImfCore/ImfTAS_Hotlist.h"
#include "ImfOp/ImfOp_Filter1x1.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/IrsPixelType.h"

namespace ImfOpTest {

// The reference: the expected samples of one pixel (n samples, type t).
using PixelRef = std::function<void(int* px, const IrsPixelType& t)>;

inline const std::vector<PixelTypeId>& pointTypes() {
  static const std::vector<PixelTypeId> t = {Irs::BW, Irs::WB, Irs::RGB, Irs::BGR, Irs::BGRx, Irs::CMYK,
                                             Irs::BW16, Irs::RGB16, Irs::CMYK16, Irs::RGBU, Irs::CMYKU};
  return t;
}

// The operator through its driver on each type, with and without alpha.
inline void expectPointRule(const ImfOp_Filter1x1& op, const PixelRef& ref,
                            const std::vector<PixelTypeId>& types = pointTypes(), bool alphaToo = true) {
  const IgcRect rect(3, -2, 40, 29);
  uint32_t seed = 7;
  for (PixelTypeId id : types)
    for (bool alpha : {false, true}) {
      if (alpha && !alphaToo) continue;
      const IrsPixelType t(id);
      IrsRas ras = alpha ? IrsCreateRasAlpha(IrsRasSpec(id, rect)) : IrsCreateRasRaster(IrsRasSpec(id, rect));
      const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
      const int n = t.numComponents();
      const size_t count = static_cast<size_t>(rect.x1 - rect.x0) * (rect.y1 - rect.y0);
      std::vector<int> in = randomSamples(count * n, max, ++seed);
      put(ras, in);
      std::vector<int> a;
      if (alpha) {
        IrsRas av = ras.alpha();
        a = randomSamples(count, max, ++seed);
        put(av, a);
      }
      op.runPoint(ras);
      std::vector<int> expect = in;
      for (size_t p = 0; p < count; ++p) ref(&expect[p * n], t);
      const std::vector<int> got = samples(ras);
      size_t bad = 0, first = 0;
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expect[i] && bad++ == 0) first = i;
      EXPECT_EQ(bad, 0u) << t.name() << (alpha ? " with alpha" : "") << ": sample " << first << " was "
                         << in[first] << ", is " << got[first] << ", expected " << expect[first];
      if (alpha) {
        IrsRas av = ras.alpha();
        EXPECT_EQ(samples(av), a) << t.name() << ": the alpha plane changed";
      }
    }
}

// A root of an indexed image whose colour map (n entries, "BGR") holds
// entry i = (b, g, r) = (i, 2 i + 1, 255 - i); the map's own copy stays
// with the root.
inline IgcSmartPointer<ImfTestLeaf> indexedRoot(int entries, PixelTypeId type = Irs::Index) {
  IgcSmartPointer<ImfTestLeaf> root = ImfTestLeaf::root(IgcXY(16, 16), type);
  IrsRas map = IrsCreateRasRaster(IrsRasSpec(Irs::BGR, IgcRect(0, 0, entries, 1)));
  std::vector<int> s;
  for (int i = 0; i < entries; ++i) s.insert(s.end(), {i, (2 * i + 1) & 255, 255 - i});
  put(map, s);
  root->writableBag()->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  return root;
}

// The red, green, blue samples of the map a node's properties hold (empty
// when none).
inline std::vector<int> colorMapOf(const ImfNode& node) {
  IgcBagItemRef<IrsRas> item;
  item.lookup(IgcKey_ImageColorMap::id(), node.readBag());
  if (!item) return {};
  EXPECT_EQ(item.get()->value().pixelType().id(), Irs::RGB);
  return samples(item.get()->value());
}

// The RGB samples of the root's map (red first), for references.
inline std::vector<int> rootMapRgb(int entries) {
  std::vector<int> s;
  for (int i = 0; i < entries; ++i) s.insert(s.end(), {255 - i, (2 * i + 1) & 255, i});
  return s;
}

// The node connected on the root; its colour map afterwards.
inline std::vector<int> colorMapAfterFreeze(ImfNode& op, ImfTestLeaf& root) {
  ImfTAS_HotlistSet hot;
  op.setPredecessor(&root, &hot);
  return colorMapOf(op);
}

}  // namespace ImfOpTest
