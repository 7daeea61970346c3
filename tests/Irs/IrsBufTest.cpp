// The buffer interface: base answers, guarded changes, access opening,
// per-pixel transfer, byte sizes.

#include "Irs/IrsBuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_RasterAlpha.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// A buffer that records the calls the interface makes and answers what the
// test sets.
class RecordingBuf : public IrsBuf {
 public:
  explicit RecordingBuf(IrsPixelType t = RGB) : type(t) {}
  IrsPixelType type;
  // With the increments below, 4 by 3 RGB pixels take 36 bytes, which fit in the 64 of pixels. A
  // test that changes size, type or increments must keep the addresses it touches inside that
  // array.
  IgcXY size{4, 3};
  ValueCase color = Raster;
  ValueCase alpha = One;
  bool alphaOn = false;
  // Every ability starts refused, so a guarded change raises unless the test has switched on the
  // flag it needs.
  bool canColor = false, canAlpha = false, canIncs = false, canPremult = false, canRetypeFlag = false,
       canReorientFlag = false, canInvert = false;
  IgcXY incs{3, 12};
  int begins = 0, ends = 0, materializes = 0, alphaMaterializes = 0, contents = 0, alphaContents = 0;
  std::vector<std::string> changes;
  uint8_t pixels[64] = {};

  bool canMaterializeColor() const override { return canColor; }
  bool canMaterializeAlpha() const override { return canAlpha; }
  bool canSetIncrements() const override { return canIncs; }
  bool canSetPremultiplied() const override { return canPremult; }
  bool canRetype() const override { return canRetypeFlag; }
  bool canReorient() const override { return canReorientFlag; }
  bool canInvertMatte() const override { return canInvert; }
  // Besides counting, this turns the plane into a stored one, so the interface finds Raster when
  // it asks again. The alpha counterpart only counts and leaves its value case as set.
  void materializeColor() override {
    ++materializes;
    color = Raster;
  }
  void materializeAlpha() override { ++alphaMaterializes; }
  void setIncrements(IgcXY) override { changes.push_back("setIncrements"); }
  void setPremultiplied(bool) override { changes.push_back("setPremultiplied"); }
  // The type really changes here, so a test can tell a refused retype from one that went through.
  void setPixelType(IrsPixelType t) override {
    changes.push_back("setPixelType");
    type = t;
  }
  void reorient(IgcSymmetry) override { changes.push_back("reorient"); }
  void invertMatte() override { changes.push_back("invertMatte"); }
  void setColormap(IrsBuf*) override { changes.push_back("setColormap"); }
  ValueCase valueCase() const override { return color; }
  ValueCase alphaValueCase() const override { return alpha; }
  bool hasAlpha() const override { return alphaOn; }
  void markHasContents() override { ++contents; }
  void markAlphaHasContents() override { ++alphaContents; }
  void beginAccess(IrsBufAccess&, const IgcRect&, IgcXY p, IrsSamplePtr& first, IgcXY& i) override {
    ++begins;
    // The address is counted in bytes from the start of pixels: position (1, 1) gives 3 + 12 = 15.
    // Neither the rect nor the position is checked, so bounds are left to the interface.
    first = IrsSamplePtr(pixels + incs.x * p.x + incs.y * p.y, 0);
    i = incs;
  }
  // Alpha shares the color bytes, increments and begin counter. Tests that tell the planes apart
  // look at contents and alphaContents instead.
  void beginAlphaAccess(IrsBufAccess& r, const IgcRect& rect, IgcXY p, IrsSamplePtr& first, IgcXY& i) override {
    beginAccess(r, rect, p, first, i);
  }
  void endAccess(IrsBufAccess&) override { ++ends; }
  void endAlphaAccess(IrsBufAccess&) override { ++ends; }
  const IrsPixelType& pixelType() const override { return type; }
  IgcXY dim() const override { return size; }
  IgcXY increments() const override { return incs; }
};

}  // namespace

TEST(IrsBuf, BaseRefusesWhatItDoesNotProvide) {
  RecordingBuf b;
  // The qualified name bypasses the overrides of RecordingBuf and reaches the base's own answer.
  const IrsRaised r = IrsCatchRaise([&] { b.IrsBuf::fill(IgcRect(0, 0, 1, 1), IrsSamples()); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("IrsBuf: Illegal call or undefined virtual"));
  EXPECT_TRUE(IrsCatchRaise([&] { b.IrsBuf::materializeColor(); }).unsupported);
  EXPECT_TRUE(b.IrsBuf::canDecode());
  EXPECT_FALSE(b.IrsBuf::canMaterializeColor());
}

TEST(IrsBuf, UsesAlphaAsksNothingForTypesWithoutMatte) {
  RecordingBuf b(GenericThree);
  // Alpha is present and stored here, so only the pixel type can make the answer false.
  b.alphaOn = true;
  b.alpha = Raster;
  EXPECT_FALSE(b.usesAlpha());
  RecordingBuf c(RGB);
  c.alphaOn = true;
  c.alpha = Raster;
  EXPECT_TRUE(c.usesAlpha());
  // Alpha that is One throughout counts as not used, even though the buffer has it.
  c.alpha = One;
  EXPECT_FALSE(c.usesAlpha());
}

TEST(IrsBuf, WriteOpenMaterializesAndMarksContents) {
  RecordingBuf b;
  // A solid plane has no per-pixel storage to write to, so opening it for writing has to
  // materialize it first.
  b.color = Solid;
  b.canColor = true;
  IrsBufWriteAccess<unsigned char> acc;
  acc.begin(&b, IgcRect(0, 0, 2, 2), IgcXY(0, 0));
  EXPECT_EQ(b.materializes, 1);
  EXPECT_EQ(b.contents, 1);
  EXPECT_EQ(acc.buffer(), &b);
  acc.end();
  EXPECT_EQ(b.ends, 1);
  EXPECT_EQ(acc.buffer(), nullptr);
}

TEST(IrsBuf, WriteOpenOnBufferThatCannotMaterializeLeavesRecordIdle) {
  RecordingBuf b;
  b.color = Solid;
  {
    IrsBufWriteAccess<unsigned char> acc;
    // The plane is solid and canColor is false, so preparation raises before beginAccess is
    // called. The accessor must not hold the buffer by then, or its destructor would end an access
    // that never began.
    const IrsRaised r = IrsCatchRaise([&] { acc.begin(&b, IgcRect(0, 0, 2, 2), IgcXY(0, 0)); });
    EXPECT_EQ(r.description, IrsUnsupportedText("IrsBuf can't mutate"));
    EXPECT_EQ(acc.buffer(), nullptr);
    EXPECT_EQ(b.begins, 0);
  }
  EXPECT_EQ(b.ends, 0);  // the destructor owes no end
}

TEST(IrsBuf, NoMutateSkipsPreparationButMarksTheRightPlane) {
  RecordingBuf b;
  // Solid with canColor false would raise if the update access tried to prepare the plane, so a
  // quiet begin shows that it does not.
  b.color = Solid;
  IrsBufUpdateAccess<unsigned char> acc;
  acc.begin(&b, IgcRect(0, 0, 1, 1), IgcXY(0, 0));
  EXPECT_EQ(b.materializes, 0);
  EXPECT_EQ(b.contents, 1);
  EXPECT_EQ(b.alphaContents, 0);
  acc.end();
  IrsBufAlphaUpdateAccess<unsigned char> alpha;
  alpha.begin(&b, IgcRect(0, 0, 1, 1), IgcXY(0, 0));
  EXPECT_EQ(b.alphaContents, 1);
  // The count is still the 1 from the color access, so opening alpha did not mark the color plane.
  EXPECT_EQ(b.contents, 1);
}

TEST(IrsBuf, AccessOutsideTheBufferIsRefused) {
  RecordingBuf b;
  IrsBufReadAccess<unsigned char> acc;
  // The buffer is 4 pixels wide and the rect ends at x = 5. The bounds check comes before
  // beginAccess, so nothing is begun and the accessor stays idle.
  const IrsRaised r = IrsCatchRaise([&] { acc.begin(&b, IgcRect(2, 0, 5, 1), IgcXY(2, 0)); });
  EXPECT_TRUE(r.logicError);
  EXPECT_EQ(b.begins, 0);
  EXPECT_EQ(acc.buffer(), nullptr);
}

TEST(IrsBuf, GuardedChanges) {
  RecordingBuf b;
  // Same type: nothing even though retyping is refused.
  b.changePixelType(RGB);
  EXPECT_TRUE(b.changes.empty());
  EXPECT_EQ(IrsCatchRaise([&] { b.changePixelType(BW); }).description, IrsUnsupportedText("IrsBuf can't mutate"));
  b.canRetypeFlag = true;
  b.changePixelType(BW);  // 3 -> 1 components, both 8-bit
  EXPECT_EQ(b.changes.back(), "setPixelType");
  // The accepted change left the type at BW, so RGB is put back by hand for the refusals below.
  b.type = RGB;
  EXPECT_TRUE(IrsCatchRaise([&] { b.changePixelType(CMYK); }).raised);  // more components
  // One component would fit into three, but 16-bit samples do not match the 8-bit ones, so
  // permission to retype is not enough.
  EXPECT_TRUE(IrsCatchRaise([&] { b.changePixelType(BW16); }).raised);  // other data type
  EXPECT_EQ(b.type, IrsPixelType(RGB));

  b.changeOrientation(IgcSymmetry(0));
  // The one entry is the setPixelType from above: symmetry 0 changes nothing, so it is neither
  // passed on nor refused, although canReorient is false.
  EXPECT_EQ(b.changes.size(), 1u);
  EXPECT_TRUE(IrsCatchRaise([&] { b.changeOrientation(IgcSymmetry(1)); }).raised);

  // The buffer is RGB and cannot invert either. The text shows that the matte check is the one
  // that answers.
  EXPECT_EQ(IrsCatchRaise([&] { b.changeMatteInversion(); }).description,
            IrsUnsupportedText("Matte invert on non-matte"));
  RecordingBuf m(Matte);
  EXPECT_TRUE(IrsCatchRaise([&] { m.changeMatteInversion(); }).raised);
  m.canInvert = true;
  m.changeMatteInversion();
  EXPECT_EQ(m.changes.back(), "invertMatte");

  // The requested state already holds, so the call returns quietly with canPremult false. The
  // opposite request needs the ability and raises.
  b.changePremultiplied(true);  // RGB is premultiplied already
  EXPECT_TRUE(IrsCatchRaise([&] { b.changePremultiplied(false); }).raised);
}

TEST(IrsBuf, ChangeIncrementsWithEqualIncrementsStillLaysOutUnstoredAlpha) {
  RecordingBuf b;
  b.changeIncrements(IgcXY(3, 12));
  EXPECT_TRUE(b.changes.empty());
  b.alphaOn = true;
  b.alpha = Solid;
  // The increments are equal, but solid alpha has no layout of its own yet, so the request is not
  // a no-op and needs canSetIncrements. The same call without alpha passed above with that flag
  // off.
  EXPECT_TRUE(IrsCatchRaise([&] { b.changeIncrements(IgcXY(3, 12)); }).raised);
  b.canIncs = true;
  b.changeIncrements(IgcXY(3, 12));
  EXPECT_EQ(b.changes.back(), "setIncrements");
}

TEST(IrsBuf, ChangeColormapChecksTheMap) {
  RecordingBuf idx(Index);
  auto map = [](int w, int h) { return IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, w, h))); };
  IrsRas ok = map(256, 1);
  idx.changeColormap(ok.buf());
  EXPECT_EQ(idx.changes.back(), "setColormap");
  const std::string text = IrsUnsupportedText("Colormap buffer with wrong rect, pixeltype, or other");
  // One map has a single entry too many. The other has only 32 entries but spreads them over two
  // rows, and a map must be one row.
  IrsRas big = map(257, 1), tall = map(16, 2);
  EXPECT_EQ(IrsCatchRaise([&] { idx.changeColormap(big.buf()); }).description, text);
  EXPECT_EQ(IrsCatchRaise([&] { idx.changeColormap(tall.buf()); }).description, text);
  EXPECT_EQ(IrsCatchRaise([&] { idx.changeColormap(nullptr); }).description, text);
  RecordingBuf empty(RGB);
  // The type and the height are acceptable, so the zero width is what gets this map refused.
  empty.size = IgcXY(0, 1);
  EXPECT_EQ(IrsCatchRaise([&] { idx.changeColormap(&empty); }).description, text);
  RecordingBuf rgb(RGB);
  // The map is the one accepted above, so the refusal comes from the target not being indexed.
  EXPECT_EQ(IrsCatchRaise([&] { rgb.changeColormap(ok.buf()); }).description,
            IrsUnsupportedText("Index-specific operation on non-indexed buffer"));
  // Only the first call reached setColormap; the refused ones left the index buffer unchanged.
  EXPECT_EQ(idx.changes.size(), 1u);
}

TEST(IrsBuf, ByteSize) {
  struct Case {
    PixelTypeId type;
    IgcRect rect;
    IgcXY incs;
    int bytes;
  };
  // Zero increments put all pixels on the same spot, so the size is that of one pixel, rounded up
  // to a byte: 3 for RGB, 6 for RGB16, 1 for BW1. Otherwise the bits are counted first: 100 * 10
  // one-bit samples make 125 bytes. The sign of an increment does not matter. In the padded case
  // the last sample is at 2 * 2 + 1 * 3 = 7, so 8 bytes are needed although each span is only 6.
  const Case cases[] = {
      {RGB, IgcRect(0, 0, 10, 10), IgcXY(0, 0), 3},
      {BW1, IgcRect(0, 0, 10, 10), IgcXY(0, 0), 1},
      {BW1, IgcRect(0, 0, 100, 10), IgcXY(1, 100), 125},
      {RGB, IgcRect(0, 0, 4, 2), IgcXY(-3, -12), 24},
      {RGB, IgcRect(0, 0, 4, 2), IgcXY(3, 12), 24},
      // Padded pixels: the last sample lies beyond both spans.
      {BW, IgcRect(0, 0, 3, 2), IgcXY(2, 3), 8},
      {RGB16, IgcRect(0, 0, 5, 1), IgcXY(0, 0), 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IrsBufByteSize(c.type, c.rect, c.incs), c.bytes) << IrsPixelTypeName(c.type) << " " << c.incs;
  // 50000 rows of 150000 bytes are 7.5e9 bytes, more than 32 bits can hold.
  const IrsRaised r = IrsCatchRaise([] { IrsBufByteSize(RGB, IgcRect(0, 0, 50000, 50000), IgcXY(3, 150000)); });
  EXPECT_EQ(r.description, "Computation overflowed");
  EXPECT_EQ(IrsNaturalIncs(IrsPixelType(CMYK), 7), IgcXY(4, 28));
}

// Layouts whose spans, or span times bits, pass 64 bits: a wrapped product
// would size a block far smaller than the plane.
TEST(IrsBuf, ByteSizeRaisesBeforeAnyProductWraps) {
  struct Case {
    PixelTypeId type;
    IgcRect rect;
    IgcXY incs;
  };
  // The minimum is built by subtraction because 2147483648 does not fit in an int, so its negation
  // is not an int either.
  constexpr int kMax = 0x7fffffff, kMin = -kMax - 1;
  // The kMin to kMax rects are 2^32 - 1 wide, a width that already overflows int. Times an
  // increment of 2^31 - 1 it stays just below 2^63, so the span itself fits and only the next
  // step, times 8 bits or plus the second span, would wrap. The negative increments check that
  // magnitudes are taken in 64 bits, since kMin has no positive counterpart in int.
  const Case cases[] = {
      // 2^60 samples of 64 bits.
      {BWD, IgcRect(0, 0, 1073741822, 1073741822), IgcXY(1, 1073741822)},
      // Spans just under 2^63 samples, times 8 bits.
      {BW, IgcRect(kMin, 0, kMax, 1), IgcXY(kMax, 1)},
      {BW, IgcRect(0, kMin, 1, kMax), IgcXY(1, kMin)},
      // The padded reach: two spans just under 2^63 each.
      {BW1, IgcRect(kMin, kMin, kMax, kMax), IgcXY(kMax, kMax)},
      {BW1, IgcRect(kMin, kMin, kMax, kMax), IgcXY(-kMax, -kMax)},
  };
  for (const Case& c : cases) {
    const IrsRaised r = IrsCatchRaise([&] { IrsBufByteSize(c.type, c.rect, c.incs); });
    EXPECT_EQ(r.description, "Computation overflowed") << IrsPixelTypeName(c.type) << " " << c.incs;
  }
}

// Every kind of plane, on its own memory or the caller's, is refused before
// a block is sized or the caller's memory wrapped.
TEST(IrsBuf, CreatingAPlaneThatWouldWrapRaisesOverflow) {
  // Each side is 2^30 - 2, so the plane has almost 2^60 samples of 64 bits, or about 2^66 bits. A
  // size wrapped to 64 bits could look small enough to allocate.
  const IrsRasSpec spec(BWD, IgcRect(0, 0, 1073741822, 1073741822));
  const IrsRasSpec alphaSpec(RGBD, IgcRect(0, 0, 1073741822, 1073741822));
  const IgcXY incs(1, 1073741822), alphaIncs(1, 1073741822), rgbIncs(3, 1073741822);
  // Aligned for 64-bit samples and far smaller than the planes described, so it serves only as an
  // address to pass in.
  alignas(8) uint8_t mem[64] = {};
  IrsSamplePtr first(mem, 0);
  const std::function<void()> creations[] = {
      [&] { IrsCreateRasRaster(spec); },
      [&] { IrsCreateRasRaster(spec, {}, incs); },
      [&] { IrsCreateRasOnMemory(spec, incs, &first); },
      [&] {
        IgcSmartPointer<IrsBuf> out;
        IrsBuf_RasterAlpha::createWithAllocator(out, alphaSpec, {}, rgbIncs, alphaIncs);
      },
      [&] {
        IgcSmartPointer<IrsBuf> out;
        IrsBuf_RasterAlpha::createOnMemory(out, alphaSpec, rgbIncs, &first, alphaIncs, &first);
      },
      [&] {
        IgcSmartPointer<IrsBuf_Standard> out;
        IrsBuf_Standard::create(out, spec, incs, nullptr);
      },
      [&] {
        IgcSmartPointer<IrsBuf_Standard> out;
        IrsBuf_Standard::create(out, spec, incs, &first);
      },
      [&] {
        IgcSmartPointer<IrsBuf_Standard> out;
        IrsBuf_Standard::createForOverwrite(out, spec, {});
      },
      // A constant plane holds one pixel until it is written.
      [&] {
        IrsRas ras = IrsCreateRasStandard(spec);
        ras.buf()->prepareColorWrite();
      },
  };
  int i = 0;
  for (const auto& create : creations)
    EXPECT_EQ(IrsCatchRaise(create).description, "Computation overflowed") << "creation " << i++;
  // The refused creations that were given this memory wrote nothing to its first byte.
  EXPECT_EQ(mem[0], 0);
}

TEST(IrsBuf, BaseAllocatorIsAlwaysNull) {
  RecordingBuf b;
  struct Fake : IgcAllocator {
    void* allocate(std::size_t) override { return nullptr; }
    void free(void*, std::size_t) override {}
    bool isPagePool() const override { return false; }
  };
  // allocator() returns a holder that can be assigned to, but the base does not keep what is put
  // there: the next call yields an empty holder again.
  b.allocator() = new Fake;
  EXPECT_FALSE(b.allocator());
  // Threads storing into their holder at once do not meet.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        b.allocator() = new Fake;
        EXPECT_FALSE(b.allocator());
      }
    });
  // The lambdas hold b by reference, so they must finish before it goes out of scope. Destroying a
  // thread that is still joinable would also terminate the program.
  for (auto& t : threads) t.join();
}

TEST(IrsBuf, PerPixelTransferOfTheBase) {
  RecordingBuf b(RGB);
  IrsSamples v;
  v.set(IgcDtBit8Id, 10, 20, 30, 0, 0);
  b.writePixelValue(IgcPos(1, 1), v);
  // Pixel (1, 1) starts at 3 + 12 = 15, so its three components are bytes 15 to 17.
  EXPECT_EQ(b.pixels[15], 10);
  EXPECT_EQ(b.pixels[17], 30);
  EXPECT_EQ(b.contents, 1);
  IrsSamples out;
  out.set(IgcDtBit8Id, 7, 7, 7, 7, 7);
  // One position lies left of the buffer, one just past its width of 4 and one just past its
  // height of 3. Reads there return without touching the output, which keeps its 7s.
  for (IgcPos p : {IgcPos(-1, 0), IgcPos(4, 0), IgcPos(0, 3)}) {
    b.readPixelValue(p, out);
    EXPECT_EQ(out.bytes()[0], 7);
  }
  b.readPixelValue(IgcPos(1, 1), out);
  EXPECT_EQ(out.bytes()[1], 20);
  // A component outside the pixel touches nothing.
  IrsSample s;
  s.bytes()[0] = 99;
  b.writeSample(IgcPos(0, 0), s, 3);
  // Component 3 of a three-component pixel would land on byte 3, the first byte of the next pixel,
  // so it has to be dropped.
  EXPECT_EQ(b.pixels[3], 0);
  b.writeSample(IgcPos(0, 0), s, 2);
  EXPECT_EQ(b.pixels[2], 99);
  // Alpha without alpha reads full scale and opens nothing.
  const int begins = b.begins;
  IrsSample a;
  b.readAlphaSample(IgcPos(0, 0), a);
  EXPECT_EQ(a.bytes()[0], 255);
  EXPECT_EQ(b.begins, begins);
}

TEST(IrsBuf, InvertedMatteTransfersPlainValues) {
  RecordingBuf b(MatteInv);
  IrsSamples v;
  v.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  b.writePixelValue(IgcPos(0, 0), v);
  // The caller passes plain alpha and the buffer stores its complement: 255 - 200 = 55. Reading
  // complements it again.
  EXPECT_EQ(b.pixels[0], 55);
  IrsSamples out;
  b.readPixelValue(IgcPos(0, 0), out);
  EXPECT_EQ(out.bytes()[0], 200);
}

TEST(IrsBuf, OneBitComponentsMoveFieldByField) {
  RecordingBuf b(RGB1);
  b.incs = IgcXY(3, 12);
  IrsSamples v;
  // Three one-bit components sit side by side in the top bits of one byte, first component
  // highest.
  v.bytes()[0] = 0xA0;  // 1, 0, 1
  b.writePixelValue(IgcPos(0, 0), v);
  EXPECT_EQ(b.pixels[0] & 0xE0, 0xA0);
  IrsSample s;
  // A one-bit sample is carried in the top bit of its byte. Writing it to component 1 sets bit 6,
  // turning 0xA0 into 0xE0 with both neighbors kept.
  s.bytes()[0] = 0x80;
  b.writeSample(IgcPos(0, 0), s, 1);
  EXPECT_EQ(b.pixels[0] & 0xE0, 0xE0);
  EXPECT_EQ(b.pixels[0] & 0x1F, 0);
}

TEST(IrsBuf, IndexedAlphaWriteIsRefusedInside) {
  RecordingBuf b(Index);
  IrsSample s;
  EXPECT_EQ(IrsCatchRaise([&] { b.writeAlphaSample(IgcPos(0, 0), s); }).description,
            IrsUnsupportedText("Illegal operation on indexed buffer"));
  // The position is tested before the indexed refusal, so a write outside the buffer is ignored
  // instead of raising.
  EXPECT_FALSE(IrsCatchRaise([&] { b.writeAlphaSample(IgcPos(-1, 0), s); }).raised);
}

TEST(IrsBuf, IndexedReadsGoThroughTheColormap) {
  class Indexed : public RecordingBuf {
   public:
    // An index is one byte per pixel, so the increments for a row of 4 pixels are (1, 4).
    Indexed() : RecordingBuf(Index) { incs = IgcXY(1, 4); }
    IgcSmartPointer<IrsBuf> map;
    IgcSmartPointer<IrsBuf> colormap() const override { return map; }
  } b;
  IrsRas cmap = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 1)));
  IrsSamples e;
  e.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  // Only entry 3 is given a color, the entry that pixel (0, 0) selects below.
  cmap.buf()->writePixelValue(IgcPos(3, 0), e);
  b.pixels[0] = 3;
  b.pixels[1] = 200;  // beyond the map
  IrsSamples out;
  b.getPixelColor(IgcPos(0, 0), out);  // no colormap yet: unchanged
  EXPECT_EQ(out.bytes()[0], 0);
  b.map = cmap.getBuffer();
  b.getPixelColor(IgcPos(0, 0), out);
  EXPECT_EQ(out.bytes()[2], 3);
  out.set(IgcDtBit8Id, 9, 9, 9, 0, 0);
  // Index 200 is past the 4 entries of the map, so the lookup leaves the output at its 9s.
  b.readPixelValueIndexed(IgcPos(1, 0), out);
  EXPECT_EQ(out.bytes()[0], 9);
}

TEST(IrsBuf, UnbuiltDataTypesRaiseExceptAlphaReadsWithoutAlpha) {
  RecordingBuf b(MatteF);
  IrsSamples v;
  EXPECT_EQ(IrsCatchRaise([&] { b.readPixelValue(IgcPos(0, 0), v); }).description,
            IrsUnsupportedText("Unexpected IgcDataTypeId"));
  EXPECT_TRUE(IrsCatchRaise([&] { b.writePixelValue(IgcPos(0, 0), v); }).raised);
  IrsSample s;
  // Without alpha the answer needs no access to the plane, so the data type that stops the other
  // transfers does not matter here.
  EXPECT_FALSE(IrsCatchRaise([&] { b.readAlphaSample(IgcPos(0, 0), s); }).raised);
}

TEST(IrsBuf, CopyToRasterOfAnUnownedBufferIsRefused) {
  // Held by a plain pointer, the buffer has no owner yet. The refusal must leave it alive, because
  // it is adopted and used further down.
  auto* raw = new IrsBuf_Raster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 2)), {}, IgcXY());
  IgcSmartPointer<IrsBuf> out;
  EXPECT_TRUE(IrsCatchRaise([&] { raw->copyToRaster(out, {}); }).logicError);
  IgcSmartPointer<IrsBuf> own = raw;  // still alive: adopted here
  own->copyToRaster(out, {});
  EXPECT_EQ(out->dim(), IgcXY(2, 2));
}

// The base's alpha reads turn a stored inverted matte into plain alpha, one
// sample or the whole value.
TEST(IrsBuf, AlphaReadsOfAnInvertedMatteArePlain) {
  // The color type stays RGB and only the matte type is inverted, so the complement must follow
  // mattePixelType, not pixelType.
  class InvertedAlpha : public RecordingBuf {
   public:
    InvertedAlpha() : RecordingBuf(RGB) {
      alphaOn = true;
      alpha = Raster;
    }
    IrsPixelType mattePixelType() const override { return MatteInv; }
  } b;
  // Alpha is read from the shared bytes with x increment 3, so pixel (1, 0) is byte 3. The stored
  // 55 reads as 255 - 55 = 200.
  b.pixels[3] = 55;  // pixel (1, 0)
  IrsSamples v;
  b.readAlphaValue(IgcPos(1, 0), v);
  EXPECT_EQ(v.bytes()[0], 200);
  IrsSample s;
  b.readAlphaSample(IgcPos(1, 0), s);
  EXPECT_EQ(s.bytes()[0], 200);
}

// Packed indices select their entry from the top bits of the byte.
TEST(IrsBuf, PackedIndicesSelectTheirColormapEntry) {
  struct Case {
    PixelTypeId type;
    uint8_t byte;
    int index;
  };
  // The index is the top 1, 2, 4 or 8 bits of the byte: 0x40 is 01 in its top two bits, so entry
  // 1, and 0x90 is 1001 in its top four, so entry 9.
  const Case cases[] = {{Index1, 0x80, 1}, {Index2, 0xC0, 3}, {Index2, 0x40, 1},
                        {Index4, 0x90, 9}, {Index4, 0xF0, 15}, {Index, 0xC8, 200}};
  IrsRas cmap = IrsCreateRasRaster(IrsRasSpec(BW, IgcRect(0, 0, 256, 1)));
  for (int i = 0; i < 256; ++i) {
    IrsSamples e;
    // Entry i holds the gray value i, so the value read back is the index that was selected.
    e.set(IgcDtBit8Id, i, 0, 0, 0, 0);
    cmap.buf()->writePixelValue(IgcPos(i, 0), e);
  }
  for (const Case& c : cases) {
    class Indexed : public RecordingBuf {
     public:
      explicit Indexed(PixelTypeId t) : RecordingBuf(t) { incs = IgcXY(1, 4); }
      IgcSmartPointer<IrsBuf> map;
      IgcSmartPointer<IrsBuf> colormap() const override { return map; }
    } b(c.type);
    b.map = cmap.getBuffer();
    b.pixels[0] = c.byte;
    IrsSamples out;
    b.readPixelValueIndexed(IgcPos(0, 0), out);
    EXPECT_EQ(out.bytes()[0], c.index) << IrsPixelTypeName(c.type);
  }
}
