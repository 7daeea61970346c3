// Bags holding the fourteen kinds of values over a parent chain: every value
// read back through the child, the child's overrides and hiders, dumps of
// the raster layer's values, and a round trip of the values a child sees
// through the storable stream (ASCII and binary, both byte orders) into a
// fresh bag. The two image-model records are stood in for by records of the
// same shape (a record above the pooled sizes with a 16-bit value; two
// 32-bit values).

#include "Irs/IrsBagItems.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// A plain record with no pointers, so copying it copies the whole value. The initializers matter
// to the tests: a record read back from the stream gets only its name and opacity from there and
// keeps these defaults for the rest.
struct AlphaParamsLike {
  char name[256] = {};
  int16_t colorSpace = 0;
  uint8_t colorIndicates = 0;
  int16_t color[4] = {255, 255, 255, 255};
  int16_t opacity = 101;
};
// Must stay an aggregate, as it is built below with TileOrderLike{21, 5}. Both of those values
// differ from the defaults here, so a load that failed to fill the record would show.
struct TileOrderLike {
  int32_t flags = 13;
  int32_t caseIndex = -1;
};

}  // namespace

// The unnamed namespace is closed around the two specialisations because a specialisation has to
// stand in a namespace that encloses its primary template. They also have to come before the first
// use of IgcBagItemT_ with these records.
template <>
struct IgcBagValue<AlphaParamsLike> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const AlphaParamsLike& v) {
    IgcDumpPrefix(os, c);
    os << v.name << " " << v.opacity << std::endl;
  }
};
template <>
struct IgcBagValue<TileOrderLike> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const TileOrderLike& v) {
    IgcDumpPrefix(os, c);
    os << v.flags << " " << v.caseIndex << std::endl;
  }
};

namespace {

// Three pixels in one row: (0, 0, 1), (10, 20, 31) and (20, 40, 61). The added 1 keeps the first
// pixel from being all zero, so it differs from a cleared one. The raster kind in kinds() repeats
// these formulas in its comparison, so the two have to change together.
IrsRas colormap() {
  IrsRas map = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 3, 1)));
  for (int i = 0; i < 3; ++i) {
    IrsSamples s;
    s.set(IgcDtBit8Id, 10 * i, 20 * i, 30 * i + 1, 0, 0);
    map.buf()->writePixelValue(IgcPos(i, 0), s);
  }
  return map;
}

// Builds a new path on every call, so a comparison with a stored path tests equal contents, not a
// shared object. Besides the straight line it has a curve and a closed contour, so several segment
// kinds go through the stream.
IgcPath trianglePath() {
  IgcPath p;
  p.moveTo(IgcFXY(0.5, 1));
  p.lineTo(IgcFXY(10, 1.25));
  p.curveTo(IgcFXY(11, 5), IgcFXY(7, 9), IgcFXY(3, 8));
  p.closeContour();
  p.setFillType(1);
  return p;
}

// One key's value kind: how it is put, compared, and written to and read
// from a storable stream.
struct Kind {
  // Names the kind in failure messages only; lookups go by key.
  const char* what;
  int key;
  // Returns a new item that the tests hand straight to IgcBag::put and don't delete themselves.
  std::function<IgcBagItem_*(int key)> make;
  std::function<bool(const IgcBag*, int key)> matches;  // the bag shows the value made
  // Writes the value alone. The caller has already written the key and the separator after it.
  std::function<void(const IgcBag*, int key, IgcStorableWriter&)> store;
  // Has to read exactly what store wrote, in the same order and with the same separators. One
  // field too many or too few would put every later record of the stream out of step.
  std::function<IgcBagItem_*(int key, IgcStorableReader&)> load;
};

// Looks the key up through the bag and its parents and returns a reference into the item found.
// The local ref is gone on return, so the reference is good only while a bag of the chain still
// holds the item. An absent or hidden key throws instead of giving a default, so a matches
// function fails the test loudly on it.
template <class T>
const T& valueOf(const IgcBag* bag, int key) {
  IgcBagItemRef<T> ref;
  ref.lookup(key, bag);
  if (!ref) throw std::runtime_error("absent");
  return ref.get()->value();
}

// The order of this list is part of the tests: all[1] is expected to be the int and all[4] the
// raster view, and odd or even positions decide which bag an item goes into. A new kind belongs at
// the end, with a key of its own, and the expected count of 14 has to follow.
std::vector<Kind> kinds() {
  std::vector<Kind> k;
  // Stored as one character; on reading, whatever is not '1' counts as false.
  k.push_back({"bool", IgcKey_ImageHasAlpha::id(), [](int key) { return new IgcBagItem_bool(key, true); },
               [](const IgcBag* b, int key) { return valueOf<bool>(b, key) == true; },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeChar(valueOf<bool>(b, key) ? '1' : '0'); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_bool(key, r.readChar() == '1'); }});
  k.push_back({"int", IgcKey_ImageNumber::id(), [](int key) { return new IgcBagItem_int(key, -123456); },
               [](const IgcBag* b, int key) { return valueOf<int>(b, key) == -123456; },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeInt(valueOf<int>(b, key)); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_int(key, r.readInt()); }});
  // The sum 0.1 + 0.2 is not the double nearest to 0.3, and it takes 17 significant digits to come
  // back exactly from text. The comparison is exact, so a stream with a lower precision would fail
  // here in ASCII mode.
  k.push_back({"double", IgcKey_ImageClipPathFlatness::id(), [](int key) { return new IgcBagItem_double(key, 0.1 + 0.2); },
               [](const IgcBag* b, int key) { return valueOf<double>(b, key) == 0.1 + 0.2; },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeDouble(valueOf<double>(b, key)); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_double(key, r.readDouble()); }});
  k.push_back({"bytes", IgcKey_ImageIccProfile::id(),
               [](int key) {
                 IgcSmartPointer<IgcBufBase> buf = IgcBufBase::create(IgcBufSpec(5));
                 // The length is given because the data ends in a zero byte. The bytes include a
                 // space and a line feed, which have a meaning of their own in a text stream.
                 std::memcpy(buf->rwData(), "\x01\x20\x0a\xff\x00", 5);
                 return new IgcBagItem_IgcBufBase_Ptr(key, buf);
               },
               [](const IgcBag* b, int key) {
                 const auto& buf = valueOf<IgcSmartPointer<IgcBufBase>>(b, key);
                 // The pointer and the count are checked first, so memcmp reads five bytes only
                 // when they are there.
                 return buf && buf->count() == 5 && std::memcmp(buf->data(), "\x01\x20\x0a\xff\x00", 5) == 0;
               },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const auto& buf = valueOf<IgcSmartPointer<IgcBufBase>>(b, key);
                 // The count comes first so that the reader can size its buffer. A separator
                 // precedes each byte, so an empty buffer would be just "0" with no comma after
                 // it.
                 w.writeInt(buf->count());
                 for (int i = 0; i < buf->count(); ++i) {
                   w.writeSeparator(',');
                   // Bytes go out as numbers, not characters, so the space, line feed and zero
                   // can't be taken for part of the text layout. Reading narrows them again
                   // without loss, as none is above 255.
                   w.writeUShort(buf->data()[i]);
                 }
               },
               [](int key, IgcStorableReader& r) {
                 const int n = r.readInt();
                 IgcSmartPointer<IgcBufBase> buf = IgcBufBase::create(IgcBufSpec(n));
                 for (int i = 0; i < n; ++i) {
                   r.expectSeparator(',');
                   buf->rwData()[i] = static_cast<unsigned char>(r.readUShort());
                 }
                 return new IgcBagItem_IgcBufBase_Ptr(key, buf);
               }});
  k.push_back({"raster view", IgcKey_ImageColorMap::id(), [](int key) { return new IgcBagItem_IrsRas(key, colormap()); },
               [](const IgcBag* b, int key) {
                 const IrsRas& v = valueOf<IrsRas>(b, key);
                 // Type and rectangle are settled before any pixel is read, since the loop relies
                 // on three pixels with three 8-bit samples.
                 if (v.pixelType() != IrsPixelType(RGB) || v.rect() != IgcRect(0, 0, 3, 1)) return false;
                 for (int i = 0; i < 3; ++i) {
                   IrsSamples s;
                   v.getPixel(IgcPos(i, 0), s);
                   if (s.bytes()[0] != 10 * i || s.bytes()[1] != 20 * i || s.bytes()[2] != 30 * i + 1) return false;
                 }
                 return true;
               },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const IrsRas& v = valueOf<IrsRas>(b, key);
                 w.writeInt(v.pixelType().id());
                 w.writeSeparator(',');
                 // Only the right edge is stored, and load rebuilds the rectangle as (0, 0, n, 1).
                 // That is enough for a single row starting at the origin; a map with another
                 // origin or height would need more fields. For this map the samples after it are
                 // 0,0,1,10,20,31,20,40,61.
                 w.writeInt(v.rect().x1);
                 for (int i = 0; i < v.rect().x1; ++i) {
                   IrsSamples s;
                   v.getPixel(IgcPos(i, 0), s);
                   // Three samples are written whatever the pixel type, and load reads three. This
                   // suits RGB; a type with another number of components needs both loops changed.
                   for (int c = 0; c < 3; ++c) {
                     w.writeSeparator(',');
                     w.writeUShort(s.bytes()[c]);
                   }
                 }
               },
               [](int key, IgcStorableReader& r) {
                 // The stored id turns back into a pixel type by conversion from int, so it is
                 // only as stable as the ids themselves.
                 const IrsPixelType t = r.readInt();
                 r.expectSeparator(',');
                 const int n = r.readInt();
                 IrsRas v = IrsCreateRas(IrsRasSpec(t, IgcRect(0, 0, n, 1)));
                 for (int i = 0; i < n; ++i) {
                   IrsSamples s;
                   for (int c = 0; c < 3; ++c) {
                     r.expectSeparator(',');
                     s.bytes()[c] = static_cast<uint8_t>(r.readUShort());
                   }
                   v.buf()->writePixelValue(IgcPos(i, 0), s);
                 }
                 return new IgcBagItem_IrsRas(key, v);
               }});
  k.push_back({"pixel type", IgcKey_ImagePixelType::id(), [](int key) { return new IgcBagItem_IrsPixelType(key, CMYK228); },
               [](const IgcBag* b, int key) { return valueOf<IrsPixelType>(b, key) == IrsPixelType(CMYK228); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeInt(valueOf<IrsPixelType>(b, key).id()); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_IrsPixelType(key, r.readInt()); }});
  // The negative y checks that the sign survives in both the text and the binary form.
  k.push_back({"point", IgcKey_ImageDim::id(), [](int key) { return new IgcBagItem_IgcXY(key, IgcXY(640, -480)); },
               [](const IgcBag* b, int key) { return valueOf<IgcXY>(b, key) == IgcXY(640, -480); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const IgcXY& p = valueOf<IgcXY>(b, key);
                 w.writePair(p.x, p.y);
               },
               [](int key, IgcStorableReader& r) {
                 IgcXY p;
                 r.readPair(p.x, p.y);
                 return new IgcBagItem_IgcXY(key, p);
               }});
  // The coordinates are far apart in size, so the small one would vanish if the text had a fixed
  // number of decimals. They are compared exactly, like the double above.
  k.push_back({"real point", IgcKey_ImageDpi::id(), [](int key) { return new IgcBagItem_IgcFXY(key, IgcFXY(72.5, 1e-7)); },
               [](const IgcBag* b, int key) { return valueOf<IgcFXY>(b, key) == IgcFXY(72.5, 1e-7); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const IgcFXY& p = valueOf<IgcFXY>(b, key);
                 w.writeDouble(p.x);
                 w.writeSeparator(',');
                 w.writeDouble(p.y);
               },
               [](int key, IgcStorableReader& r) {
                 IgcFXY p;
                 p.x = r.readDouble();
                 r.expectSeparator(',');
                 p.y = r.readDouble();
                 return new IgcBagItem_IgcFXY(key, p);
               }});
  k.push_back({"rectangle", IgcKey_ImageRectXxx::id(), [](int key) { return new IgcBagItem_IgcRect(key, IgcRect(-3, 4, 50, 60)); },
               [](const IgcBag* b, int key) { return valueOf<IgcRect>(b, key) == IgcRect(-3, 4, 50, 60); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const IgcRect& r = valueOf<IgcRect>(b, key);
                 w.writePair(r.x0, r.y0);
                 w.writeSeparator(',');
                 w.writePair(r.x1, r.y1);
               },
               [](int key, IgcStorableReader& r) {
                 IgcRect v;
                 r.readPair(v.x0, v.y0);
                 r.expectSeparator(',');
                 r.readPair(v.x1, v.y1);
                 // The corners are read into a scratch rectangle first and then passed through the
                 // same four-value constructor that made the original.
                 return new IgcBagItem_IgcRect(key, IgcRect(v.x0, v.y0, v.x1, v.y1));
               }});
  // The exponent is stored, not the scale it stands for, so an integer is enough and nothing is
  // rounded.
  k.push_back({"scale", IgcKey_TiffMinScale::id(), [](int key) { return new IgcBagItem_IgcPow2(key, IgcPow2(-3)); },
               [](const IgcBag* b, int key) { return valueOf<IgcPow2>(b, key) == IgcPow2(-3); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeInt(valueOf<IgcPow2>(b, key).exponent()); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_IgcPow2(key, IgcPow2(r.readInt())); }});
  k.push_back({"path", IgcKey_ImageClipPath::id(), [](int key) { return new IgcBagItem_IgcPath(key, trianglePath()); },
               [](const IgcBag* b, int key) { return valueOf<IgcPath>(b, key) == trianglePath(); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { valueOf<IgcPath>(b, key).store(w); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_IgcPath(key, IgcPath::load(r)); }});
  // Written and read as one line through c_str(), so this form suits only strings without a line
  // break or an embedded zero.
  k.push_back({"string", IgcKey_ImageName::id(), [](int key) { return new IgcBagItem_IgcString(key, IgcString("scan_01.tif")); },
               [](const IgcBag* b, int key) { return valueOf<IgcString>(b, key) == IgcString("scan_01.tif"); },
               [](const IgcBag* b, int key, IgcStorableWriter& w) { w.writeLine(valueOf<IgcString>(b, key).c_str()); },
               [](int key, IgcStorableReader& r) { return new IgcBagItem_IgcString(key, IgcString(r.readLine().c_str())); }});
  k.push_back({"alpha record", IgcKey_ImageAlphaChannelParams::id(),
               [](int key) {
                 AlphaParamsLike a;
                 // snprintf cuts a name that is too long and still ends it with a zero, so a.name
                 // is a proper string in either case.
                 std::snprintf(a.name, sizeof a.name, "Mask");
                 a.opacity = 50;
                 return new IgcBagItemT_<AlphaParamsLike>(key, a);
               },
               [](const IgcBag* b, int key) {
                 const AlphaParamsLike& a = valueOf<AlphaParamsLike>(b, key);
                 // color[3] is not written to the stream. After a round trip it is 255 because
                 // load starts from a default record, while in the parent chain and clone checks
                 // it comes from the copied item.
                 return std::string(a.name) == "Mask" && a.opacity == 50 && a.color[3] == 255;
               },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const AlphaParamsLike& a = valueOf<AlphaParamsLike>(b, key);
                 w.writeLine(a.name);
                 w.writeShort(a.opacity);
               },
               [](int key, IgcStorableReader& r) {
                 AlphaParamsLike a;
                 // The name passes through "%s" so that a percent sign in it is not read as a
                 // format. Names above 255 characters are cut.
                 std::snprintf(a.name, sizeof a.name, "%s", r.readLine().c_str());
                 a.opacity = r.readShort();
                 return new IgcBagItemT_<AlphaParamsLike>(key, a);
               }});
  k.push_back({"tile order", IgcKey_ImageOrder::id(), [](int key) { return new IgcBagItemT_<TileOrderLike>(key, TileOrderLike{21, 5}); },
               [](const IgcBag* b, int key) {
                 const TileOrderLike& o = valueOf<TileOrderLike>(b, key);
                 return o.flags == 21 && o.caseIndex == 5;
               },
               [](const IgcBag* b, int key, IgcStorableWriter& w) {
                 const TileOrderLike& o = valueOf<TileOrderLike>(b, key);
                 w.writePair(o.flags, o.caseIndex);
               },
               [](int key, IgcStorableReader& r) {
                 TileOrderLike o;
                 r.readPair(o.flags, o.caseIndex);
                 return new IgcBagItemT_<TileOrderLike>(key, o);
               }});
  return k;
}

}  // namespace

// Half the kinds in a grandparent, half in a parent, a child that overrides
// one and hides one: the child shows every value but the hidden one, the
// values survive the grandparent's last outside reference, and clones carry
// equal values.
TEST(IrsBagItems, FourteenKindsThroughAParentChain) {
  const std::vector<Kind> all = kinds();
  ASSERT_EQ(all.size(), 14u);
  IgcSmartPointer<IgcBag> grand = IgcBag::create();
  IgcSmartPointer<IgcBag> parent = IgcBag::create(grand.get());
  // Even positions go to the grandparent and odd ones to the parent, seven each, so a read through
  // the child has to climb one or two levels.
  for (std::size_t i = 0; i < all.size(); ++i) (i % 2 ? parent : grand)->put(all[i].make(all[i].key));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  // Drops the test's own reference. From here on the grandparent lives only through the parent,
  // and the checks below would fail or crash if the parent did not keep it.
  grand.release();
  for (const Kind& k : all) EXPECT_TRUE(k.matches(child.get(), k.key)) << k.what;
  // Every kind cloned into a bag of its own.
  IgcSmartPointer<IgcBag> copies = IgcBag::create();
  // find returns the item from whichever bag of the chain has it. It is cloned because the
  // original still belongs to that bag.
  for (const Kind& k : all) copies->put(child->find(k.key)->clone());
  for (const Kind& k : all) EXPECT_TRUE(k.matches(copies.get(), k.key)) << k.what << " (clone)";
  // Override and hide in the child.
  child->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 7));
  // The key is not in the child itself, so removing it there has to hide the inherited value. The
  // parent must go on showing it, which is checked below.
  child->remove(IgcKey_ImageColorMap::id());
  EXPECT_EQ(IgcBagValueOr<int>(child.get(), IgcKey_ImageNumber::id(), 0), 7);
  EXPECT_EQ(child->find(IgcKey_ImageColorMap::id()), nullptr);
  // all[1] is the int overridden in the child and all[4] the raster view hidden there. Seen from
  // the parent, both must be unchanged, the first held by the parent itself and the second by the
  // grandparent.
  EXPECT_TRUE(all[1].matches(parent.get(), all[1].key));
  EXPECT_TRUE(all[4].matches(parent.get(), all[4].key));
  // A read of the wrong type refuses and leaves everything as it was.
  const IrsRaised r = IrsCatchRaise([&] { IgcBagItemRef<IgcPath> ref; ref.lookup(IgcKey_ImageDim::id(), child.get()); });
  EXPECT_TRUE(r.logicError);
  for (const Kind& k : all) {
    // These two are left out because the child no longer shows what make produced: the number is
    // now 7, and valueOf would throw for the hidden colormap.
    if (k.key != IgcKey_ImageNumber::id() && k.key != IgcKey_ImageColorMap::id()) {
      EXPECT_TRUE(k.matches(child.get(), k.key)) << k.what;
    }
  }
}

// What the child sees, written key by key (ascending ids) into a storable
// stream and read back into a fresh bag, in each mode and byte order.
TEST(IrsBagItems, RoundTripThroughTheStorableStream) {
  const std::vector<Kind> all = kinds();
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  // Even positions sit in the parent and odd ones in the child, so keys() has to merge both levels
  // for all fourteen to be written.
  for (std::size_t i = 0; i < all.size(); i += 2) parent->put(all[i].make(all[i].key));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  for (std::size_t i = 1; i < all.size(); i += 2) child->put(all[i].make(all[i].key));
  // The pointer returned points into all, which outlives the loops. An unknown key gives null, and
  // the reading side checks for that before using it.
  auto kindOf = [&](int key) -> const Kind* {
    for (const Kind& k : all)
      if (k.key == key) return &k;
    return nullptr;
  };
  for (bool binary : {false, true})
    for (int order : {IgcStorableLittleEndian, IgcStorableBigEndian}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "ASCII") + (order ? " big" : " little"));
      std::stringstream stream;
      stream.precision(17);  // ASCII doubles are written in the stream's own format
      {
        // The inner block ends the writer's life before a reader is opened on the same stream.
        IgcStorableWriter w(stream, binary, order, "IgcBag");
        int count = 0;
        // The keys are counted by walking them once, because the count has to stand ahead of the
        // records. The cast to void only quiets the warning about an unused variable.
        for (int key : child->keys()) (void)key, ++count;
        w.writeInt(count);
        for (int key : child->keys()) {
          w.writeSeparator(';');
          w.writeInt(key);
          w.writeSeparator(';');
          kindOf(key)->store(child.get(), key, w);
        }
      }
      // The reader is given neither the mode nor the byte order and has to find both in what the
      // writer put at the start of the stream.
      IgcStorableReader r(stream);
      EXPECT_EQ(r.isBinary(), binary);
      IgcSmartPointer<IgcBag> back = IgcBag::create();
      const int count = r.readInt();
      ASSERT_EQ(count, 14);
      for (int i = 0; i < count; ++i) {
        r.expectSeparator(';');
        const int key = r.readInt();
        r.expectSeparator(';');
        const Kind* k = kindOf(key);
        // Stops the test here, since k is dereferenced next and without a kind there is no way to
        // tell how many fields to skip.
        ASSERT_NE(k, nullptr) << key;
        try {
          back->put(k->load(key, r));
        } catch (IgcException* e) {
          // The exception arrives as a raw pointer. It is put into its holder before FAIL, which
          // returns from the test at once and would leave no later chance to release it.
          IgcExceptionPtr hold(e);
          FAIL() << k->what << ": " << e->description();
        }
      }
      for (const Kind& k : all) EXPECT_TRUE(k.matches(back.get(), k.key)) << k.what;
      // The fresh bag has no parent, so this shows that all fourteen values are its own and that
      // no key was stored twice or lost.
      EXPECT_EQ(back->ownCount(), 14);
    }
}

TEST(IrsBagItems, RasterValueDumps) {
  std::ostringstream os;
  IgcBagItem_IrsPixelType type(IgcKey_ImagePixelType::id(), RGB);
  type.dump(os, 0, IgcDumpContext{});
  EXPECT_EQ(os.str(), std::string(10, ' ') + "Image pixel type: RGB\n");
  // Empties the text so that the second comparison starts at the beginning of the raster's own
  // dump.
  os.str("");
  IgcBagItem_IrsRas map(IgcKey_ImageColorMap::id(), colormap());
  map.dumpValue(os, 0, IgcDumpContext{"M", 0, nullptr});
  // rfind with position 0 can match only at the start, so this is a prefix test: the label and
  // header lines are fixed, and the rest of the raster dump may change freely. The whole text is
  // printed on failure.
  EXPECT_EQ(os.str().rfind("M: ### IrsRas dump:\nrect: [(0,0)(3,1)]  offset:(0,0)\n", 0), 0u) << os.str();
}
