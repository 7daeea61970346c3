// Conversion definitions (the per-pair chains of row steps and their table)
// and the raster conversion dispatcher IrsRas::convert.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBufFillGuard.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsConvSteps.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

// ---- Definitions ----

namespace {

// Sized for the largest index slot() gives with both ids at 159: 159 * 159 + 159 = 25440.
constexpr int kSlots = 159 * 159 + 160;
// Read without the lock; a cell goes from null to a finished definition once and is then kept
// until exit. gTableMutex only serialises the building.
std::atomic<const IrsConvDef*> gTable[kSlots];
IgcMutex gTableMutex("IrsConvDefMut");

// Destination first. Source ids from 1 to 159 give each pair its own cell: (1, 159) is 318 and (2,
// 1) is 319.
inline int slot(IrsPixelType d, IrsPixelType s) { return d.id() * 159 + s.id(); }

// Ranks the maps for the choice of a working map. DS228 stands between Normal4 and Normal8, so it
// wins over the former and yields to the latter.
int mapOrder(Map m) {
  switch (m) {
    case Normal1:
      return 1;
    case Normal2:
      return 2;
    case Normal4:
      return 3;
    case DS228:
      return 4;
    case Normal8:
      return 5;
    case Normal16:
      return 6;
    case MapFloat:
      return 7;
    case MapDouble:
      return 8;
    case MapComplex:
      return 9;
    default:
      IgcUnrecoverable(IgcNewWhere("IrsConvert", __LINE__));
  }
}

// The inverse of mapOrder and must be changed together with it. Ranks start at 1, so entry 0 is
// only a filler.
constexpr Map kByOrder[] = {Normal1, Normal1,  Normal2,  Normal4,   DS228,
                            Normal8, Normal16, MapFloat, MapDouble, MapComplex};

// Relies on the data type id being the base-2 logarithm of the sample width: an id of 3 means 8
// bits.
int bitsOf(Map m) { return 1 << IrsMapDataType(m); }

}  // namespace

// Picks the higher-ranked of the two maps, so Normal1 with Normal16 works in Normal16. Complex is
// kept only when both sides are complex; paired with anything else it falls back to MapDouble.
Map IrsConvDef::workingMap(Map a, Map b) {
  const int oa = mapOrder(a), ob = mapOrder(b);
  int o = std::max(oa, ob);
  if (o == 9 && std::min(oa, ob) < 9) o = 8;
  return kByOrder[o];
}

// Tells whether the colour steps may work on premultiplied samples directly. Both types must be
// premultiplied, and the three early exits rule out certain colour changes even then.
bool IrsConvDef::alphaAware(IrsPixelType d, IrsPixelType s, Map w) {
  const ColorGroup gd = d.colorGroup(), gs = s.colorGroup();
  if (gs == CG_CMYK && (gd == CG_RGB || gd == CG_Mono)) return false;
  if (gs == CG_RGB && gd == CG_CMYK) return false;
  if (w == DS228 && s.isAdditive() != d.isAdditive()) return false;
  return s.isPremultiplied() && d.isPremultiplied();
}

// Builds the chain in a fixed order: map in, reorder, matte collapse, colour, reorder, map out.
// All steps between the two map changes work in W. If none is needed, as between two types that
// differ only in padding, a single copy is added so that the row is still written.
void IrsConvDef::build(IrsConvDef& def, IrsPixelType D, IrsPixelType S) {
  def = IrsConvDef();
  const Map W = workingMap(S.componentMap(0), D.componentMap(0));
  const IrsPixelType TS = IrsUnpaddedType(S.id()), TD = IrsUnpaddedType(D.id());
  const bool A = alphaAware(TD, TS, W);
  IrsPixelType US, UD;
  // US and UD are the types after reordering; below, their component counts decide where the steps
  // may write.
  const IrsConvStepFn normaliser = IrsSelectSourceNormaliser(TS, &US);
  const IrsConvStepFn denormaliser = IrsSelectDestDenormaliser(TD, &UD);
  const Map mapTS = TS.componentMap(0), mapTD = TD.componentMap(0);
  // When the working map is the destination's own, steps can write straight into the destination
  // row and no final map change is needed.
  const bool wIsDst = W == mapTD;
  const int ccTD = TD.numColorComponents();
  int temp = 0;
  // Appends a step. One temporary row is shared by all steps that do not write the destination, so
  // its width is the largest that any of them asks for.
  auto add = [&](IrsConvStepFn fn, int components, Map map, bool intoDst, int tempAtLeast) {
    IrsConvStep& st = def.steps[def.stepCount++];
    st.fn = fn;
    st.components = components;
    st.map = map;
    st.intoDestination = intoDst ? 1 : 0;
    if (!intoDst) temp = std::max(temp, tempAtLeast);
  };
  // Intermediate pixels must fit the destination's. For a KOnly destination UD is CMYK: four
  // samples written at a one-sample step would run into the neighbouring pixels, so such chains
  // use the temporary row.
  const bool uOk = US.numColorComponents() <= ccTD && UD.numColorComponents() <= ccTD;
  // a. map in
  if (mapTS != W)
    add(IrsFindMapConverter(W, mapTS), TS.numComponents(), W, wIsDst && TS.numColorComponents() <= ccTD && uOk,
        TS.numComponents());
  // b. source normaliser
  if (normaliser) add(normaliser, 0, W, wIsDst && uOk, US.numComponents());
  // c. matte collapse
  if (TS.matteType().numComponents() == 3 && TD.matteType().numComponents() == 1) {
    // This step reads three alphas per pixel to produce one, so the dispatcher has to supply a
    // matte row.
    add(IrsSelectMatte3To1(A), 0, W, wIsDst && uOk, US.numComponents());
    def.needsMatte = true;
  }
  // d. colour
  const ColorGroup gd = TD.colorGroup(), gs = TS.colorGroup();
  if (gd != gs) {
    bool needsMatte = false;
    // The selector reports through needsMatte whether its step reads alpha. The result may only
    // raise the definition's flag, since the matte collapse may have set it already.
    const IrsConvStepFn f = IrsSelectSpaceTransform(TD, TS, W, A, &needsMatte);
    if (needsMatte) def.needsMatte = true;
    add(f, 0, W, wIsDst && UD.numColorComponents() <= ccTD, UD.numComponents());
  } else if ((gd == CG_Matte && TD.isInverted() != TS.isInverted() && TD.numComponents() == TS.numComponents()) ||
             (gd == CG_Mono && TD.isAdditive() != TS.isAdditive())) {
    // A premultiplied sample is v = a * c, and its inverse a * (1 - c) equals a - v. The inversion
    // therefore needs the alpha of each pixel; the plain one below does not.
    if (gd == CG_Mono && A) {
      add(IrsInvertMonoPremul, TD.numComponents(), W, wIsDst, UD.numComponents());
      def.needsMatte = true;
    } else {
      add(IrsInvertSamples, TD.numComponents(), W, wIsDst, UD.numComponents());
    }
  } else if (gd == CG_Matte && TD.numComponents() != TS.numComponents()) {
    add(IrsSelectMatteCountStep(TD, TS), 0, W, wIsDst, UD.numComponents());
  } else if (gd == CG_Pure && TD.numComponents() != TS.numComponents()) {
    // Generic samples of different counts have no common meaning.
    IgcThrowLogicError(IgcNewWhere("IrsConvertSpace", __LINE__), "No Colorspace Transform");
  }
  // e. destination denormaliser
  if (denormaliser) add(denormaliser, 0, W, wIsDst, TD.numComponents());
  // f. map out
  if (mapTD != W) add(IrsFindMapConverter(mapTD, W), TD.numComponents(), W, true, 0);
  // g. lone copy
  if (def.stepCount == 0) add(IrsSelectCopyStep(W), TD.numComponents(), W, true, 0);
  // A value of 0 means that every step writes the destination, and the dispatcher then allocates
  // no temporary row.
  def.tempComponents = temp;
  def.working = W;
}

// Returns the shared definition for a pair, building it on first use. The acquire load pairs with
// the release store below, so a reader that sees the pointer also sees the finished contents.
const IrsConvDef& IrsConvDef::get(IrsPixelType dst, IrsPixelType src) {
  const int i = slot(dst, src);
  if (const IrsConvDef* d = gTable[i].load(std::memory_order_acquire)) return *d;
  IgcMutexLock lock(gTableMutex);
  // Looked up again under the lock, because another thread may have built the same pair since the
  // first test.
  const IrsConvDef* d = gTable[i].load(std::memory_order_acquire);
  if (!d) {
    // build can throw, for example when no map function exists. The unique_ptr then frees the
    // unfinished definition and the cell stays null, so a later call tries again.
    auto fresh = std::make_unique<IrsConvDef>();
    build(*fresh, dst, src);
    d = fresh.release();
    gTable[i].store(d, std::memory_order_release);
  }
  if (!d) IgcThrowLogicError(IgcNewWhere("IrsConvert", __LINE__), "No Conversion Definition");
  return *d;
}

// Looks without building: null means that the pair has not been converted yet or that the index
// lies outside the table.
const IrsConvDef* IrsConvDef::peek(IrsPixelType dst, IrsPixelType src) noexcept {
  const unsigned i = static_cast<unsigned>(dst.id()) * 159u + static_cast<unsigned>(src.id());
  return i < static_cast<unsigned>(kSlots) ? gTable[i].load(std::memory_order_acquire) : nullptr;
}

namespace {

// Definitions are kept for the life of the process; they are freed at exit
// so that leak checks stay clean.
struct TableTeardown {
  // References handed out by get() end here. The exchange leaves null behind, so no cell keeps a
  // pointer to freed memory.
  ~TableTeardown() {
    for (auto& s : gTable) delete s.exchange(nullptr);
  }
} gTeardown;

}  // namespace

// ---- Dispatcher ----

namespace {

using IrsScaleDetail::isConstant;

using IrsBufDetail::dataTypeOf;

// An access record ended when it goes out of scope.
struct Access {
  IrsBufAccess rec;
  IrsSamplePtr first;
  // Steps in samples: x from pixel to pixel, y from row to row.
  IgcXY incs;
  Access(bool write, bool alpha) : rec(write, false, alpha) {}
  ~Access() {
    if (rec.buffer()) {
      try {
        rec.end();
      } catch (IgcException* e) {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // process. It is posted instead.
        IgcPostException(e);
      }
    }
  }
  // The rectangle is in the view's coordinates; adding the offset gives the buffer's. The access
  // starts at the rectangle's minimum corner.
  void open(const IrsRasConst& view, const IgcRect& r) {
    rec.begin(view.buffer(), r + view.offset(), r.minXY() + view.offset(), first, incs);
  }
};

// A temporary raster of a type over a rectangle, with an alpha plane when asked.
IrsRas makeTemp(IrsPixelType t, const IgcRect& r, bool wantAlpha) {
  const IrsRasSpec spec(t, r, 1.0);
  // An alpha plane is added only if it is wanted and the type can take a matte; otherwise a plain
  // raster is enough.
  if (!wantAlpha || !t.takesMatte()) return IrsCreateRasRaster(spec);
  IrsRas v = IrsCreateRasStandard(spec);
  v.buf()->changeHasAlpha(true);
  return v;
}

// Mode 1 keeps the nested convert from choosing the dithering branch, whatever the two depths are.
IrsRas convertedTemp(const IrsRasConst& from, IrsPixelType t, const IgcRect& r) {
  IrsRas temp = makeTemp(t, r, from.usesAlpha());
  temp.convert(IrsRasConst(from, r), 1);
  return temp;
}

// Sample 0 of a block as a comparable value of the map.
double blockValue(const IrsSamples& s, int k, Map m) {
  return IrsSwitchMapNoIndNoComplex(m, [&](auto tag) -> double {
    using T = IrsMapTraits<decltype(tag)::value>;
    const IgcDataTypeId dt = T::dataType;
    IrsSample one = s.sample(k, dt);
    const uint8_t* b = one.bytes();
    if constexpr (T::packed) {
      // Packed samples sit in the high bits of the byte, so a 2-bit sample of 3 is shifted down
      // from 0xC0.
      return b[0] >> (8 - T::bits);
    } else {
      typename T::Sample v;
      std::memcpy(&v, b, sizeof v);
      return static_cast<double>(v);
    }
  });
}

// Step 7: the destination's alpha plane over r.
void settleAlpha(IrsRas& dst, const IrsRasConst& src, const IgcRect& r, int mode) {
  // Brings the destination's alpha over r in line with the source's by the cheapest way: nothing
  // to do, a constant fill, or a conversion of the plane.
  IrsBuf* db = dst.buffer();
  IrsBuf* sb = src.buffer();
  const ValueCase dv = db->alphaValueCase(), sv = sb->alphaValueCase();
  const IrsPixelType dm = db->mattePixelType(), sm = sb->mattePixelType();
  if (dv == sv) {
    if (dv == One || dv == Zero) return;
    if (dv == Encoded)
      IgcThrowLogicError(IgcNewWhere("IrsConvert", __LINE__), "Illegal operation attempted on encoded buffer");
    // Two constant alphas of the same type and count are compared by value; if they agree, the
    // destination is left alone.
    if (dv == Solid && dataTypeOf(db->pixelType()) == dataTypeOf(sb->pixelType()) &&
        dm.numComponents() == sm.numComponents()) {
      IrsSamples a, b;
      dst.readAlphaValue(IgcPos(r.x0, r.y0), a);
      src.readAlphaValue(IgcPos(r.x0, r.y0), b);
      if (a.equals(b, dataTypeOf(dm), dm.numComponents())) return;
    }
  }
  // A constant source alpha is read once, changed to the destination's map and component count,
  // and filled over r.
  if (isConstant(sv)) {
    IrsSamples v;
    v.setOne(sm.componentMap(0));
    src.readAlphaValue(IgcPos(src.rect().x0, src.rect().y0), v);
    const Map dmap = dm.componentMap(0);
    v.convertMap(sm.componentMap(0), dmap);
    if (dm.numComponents() < sm.numComponents()) {
      // From several alphas to one, the largest is kept: 0.2, 0.7, 0.5 gives 0.7. On a tie the
      // lower index stays.
      int best = 0;
      for (int k = 1; k < sm.numComponents(); ++k)
        if (blockValue(v, k, dmap) > blockValue(v, best, dmap)) best = k;
      const IrsSample top = v.sample(best, dataTypeOf(dm));
      v.setSample(0, dataTypeOf(dm), top);
    } else if (dm.numComponents() > sm.numComponents()) {
      // From one alpha to three, the single value is repeated.
      const IrsSample s0 = v.sample(0, dataTypeOf(dm));
      v.setSample(1, dataTypeOf(dm), s0);
      v.setSample(2, dataTypeOf(dm), s0);
    }
    db->fillAlpha(r + dst.offset(), v);
    return;
  }
  // The alpha planes are rasters of their own matte types, so the ordinary conversion handles
  // differences in map, count and inversion.
  IrsRas da(IrsRasConst(dst.alpha(), r));
  da.convert(IrsRasConst(src.alpha(), r), mode);
}

// A row cursor walking a view's rows.
struct RowCursor {
  IrsSamplePtr p;
  IgcDataTypeId dt = IgcDtBit8Id;
  std::ptrdiff_t pixelStep = 0, rowStep = 0;
  IrsConvCursor cursor() const { return IrsConvCursor{p.bytePtr(), p.bitOffset(), pixelStep}; }
  void nextRow() { p.advance(dt, rowStep); }
};

RowCursor rowCursor(const Access& a, IgcDataTypeId dt, int w, int h, bool skipPad) {
  IrsSwitchDataType(dt, [](auto) {});
  RowCursor c;
  c.p = a.first;
  c.dt = dt;
  // With a single column or row no step is ever taken, so it is set to 0 instead of using the
  // access's increment.
  c.pixelStep = w == 1 ? 0 : a.incs.x;
  c.rowStep = h == 1 ? 0 : a.incs.y;
  // Moves past a leading pad so that sample 0 of each pixel is the first component the steps
  // expect.
  if (skipPad) c.p.advance(dt, 1);
  return c;
}

bool leadingPad(const IrsPixelType& t) { return IrsComponentIndex(t.id(), SemPad) == 0; }

// A heap row of samples.
struct Row {
  std::vector<uint64_t> mem;
  // Rounds up to whole 64-bit words and adds a spare one: 300 samples of 8 bits take 38 + 1 words.
  // The word storage also gives alignment fit for doubles.
  void size(int bits, int64_t samples) { mem.assign(static_cast<std::size_t>((bits * samples + 63) / 64 + 1), 0); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(mem.data()); }
};

void convertIndexed(IrsRas& dst, const IrsRasConst& src, const IgcRect& r, int mode);

}  // namespace

// Tries the cheap routes first: indexed or dithered work goes to convertIndexed, equal types are
// copied, and fully opaque or fully clear sources are copied or filled. What is left is converted
// row by row through the steps of the pair's IrsConvDef. A mode other than 1 asks for dithering
// when depth is lost.
void IrsRas::convert(const IrsRasConst& src, int mode) {
  if (!buf_ || !src.buffer()) raiseEmpty();
  IrsBufFillGuard guard(buf_.get());
  IrsPixelType S = src.buffer()->colorPixelType(), D = buf_->colorPixelType();
  IgcRect r = accessibleRect();
  r &= src.accessibleRect();
  // An empty overlap is no error; it returns before the types are even checked.
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  if (S.id() <= 0 || S.id() >= kPixelTypeCount || D.id() <= 0 || D.id() >= kPixelTypeCount)
    IgcThrowLogicError(IgcNewWhere("IrsConvert", __LINE__), "Unexpected IrsPixeltype");
  const IrsPixelType dStored = buf_->pixelType(), sStored = src.buffer()->pixelType();
  if (dStored.isIndexed() || sStored.isIndexed() || (mode != 1 && dataTypeOf(dStored) < dataTypeOf(sStored))) {
    convertIndexed(*this, src, r, mode);
    return;
  }
  const IrsRasConst s(src, r);
  if (D == S) {
    IrsRas(*this, r).copy(s);
    return;
  }
  const ValueCase sAlpha = src.buffer()->alphaValueCase();
  if (sAlpha == One) {
    // With an opaque alpha both premultiplication forms hold the same
    // samples. Types without a partner (the generic types) keep their own.
    IrsPixelType s1 = S, d1 = D;
    // Both sides are reduced to their straight form for the comparison, so a premultiplied source
    // and its straight partner end in a plain copy.
    if (s1.isPremultiplied() && s1.premultPartner().id() != NoPixelTypeId) s1.togglePremultiplied();
    if (d1.isPremultiplied() && d1.premultPartner().id() != NoPixelTypeId) d1.togglePremultiplied();
    if (d1 == s1) {
      IrsRas(*this, r).copyAsStored(s);
      return;
    }
  } else if (sAlpha == Zero && D.isPremultiplied()) {
    // Premultiplied colour at zero alpha is zero whatever the source samples are. The alpha is
    // filled here too, because this return comes before settleAlpha.
    IrsSamples zero;
    zero.setZero(D.componentMap(0));
    buf_->fill(r + offset_, zero);
    if (buf_->hasAlpha()) {
      IrsSamples a;
      a.setZero(buf_->mattePixelType().componentMap(0));
      buf_->fillAlpha(r + offset_, a);
    }
    return;
  }
  // Must come before the matte row is chosen: the destination's own alpha plane may serve as the
  // matte below and has to hold the final values by then.
  if (buf_->hasAlpha()) settleAlpha(*this, s, r, mode);

  // If colour and alpha are both constant, one pixel is converted and its result filled over the
  // whole rectangle.
  const bool solid = isConstant(src.buffer()->valueCase()) && isConstant(sAlpha);
  const int w = solid ? 1 : r.x1 - r.x0;
  const int h = solid ? 1 : r.y1 - r.y0;
  const IgcRect rw = solid ? IgcRect(r.x0, r.y0, r.x0 + 1, r.y0 + 1) : r;
  IrsRas work;
  if (solid) {
    // The single pixel goes to a scratch raster, so the destination's colour is not touched until
    // the final fill.
    work = IrsCreateRasRaster(IrsRasSpec(dStored, rw, 1.0));
  } else {
    work = IrsRas(*this, r);
    work.makeWritable();
  }

  const IrsConvDef& def = IrsConvDef::get(D, S);
  const Map W = def.working;
  // DS228 rows carry a Normal8 matte; the other maps use the working map for both.
  const Map Wm = W == DS228 ? Normal8 : W;

  // Matte row.
  std::vector<IrsConvStep> prep;
  Access matteAcc(false, true);
  RowCursor matteSrc;
  Row matteRow;
  IrsConvCursor matteCursor;
  bool matteDirect = false;
  if (def.needsMatte) {
    const IrsPixelType sm = src.buffer()->mattePixelType();
    const IrsPixelType dm = buf_->mattePixelType();
    const IrsRasConst* chosen = &s;
    IrsPixelType cm = sm;
    // The source's alpha is the default. The destination's plane, settled above, is taken when the
    // source's would need a map change or inversion and the destination's needs neither and has
    // the same count.
    if (!(sm.componentMap(0) == Wm && !sm.isInverted()) && !solid && buf_->hasAlpha() && dm.componentMap(0) == Wm &&
        !dm.isInverted() && dm.numComponents() == sm.numComponents()) {
      chosen = this;
      cm = dm;
    }
    const IgcDataTypeId mdt = dataTypeOf(cm);
    // If either side has three alphas per pixel, the matte row is laid out with room for three.
    const int k = (sm.numComponents() == 3 || dm.numComponents() == 3) ? 3 : 1;
    if (!chosen->buffer()->hasAlpha()) {
      // No alpha plane: every pixel is opaque.
      IrsSamples one;
      one.setOne(Wm);
      matteRow.size(bitsOf(Wm), 6);
      std::memcpy(matteRow.data(), one.bytes(), static_cast<std::size_t>(bitsOf(Wm)) * 6 / 8 + 1);
      // Pixel step 0 makes each column read the same opaque pixel; the row step of 0 below does so
      // for each row.
      matteCursor = IrsConvCursor{matteRow.data(), 0, 0};
      matteDirect = true;
      matteSrc = RowCursor{IrsSamplePtr(matteRow.data(), 0), mdt, 0, 0};
    } else {
      matteAcc.open(IrsRasConst(*chosen), rw);
      matteSrc = rowCursor(matteAcc, mdt, w, h, false);
    }
    // The alpha plane serves as the matte row when it is already in the
    // working map, not inverted and of the right count.
    if (!matteDirect && cm.componentMap(0) == Wm && !cm.isInverted() && sm.numComponents() == dm.numComponents()) {
      matteDirect = true;
    } else if (!matteDirect) {
      // The plane cannot be used as it stands, so each row is first brought into matteRow by the
      // prep steps.
      matteRow.size(bitsOf(Wm), int64_t{k} * w);
      matteCursor = IrsConvCursor{matteRow.data(), 0, w == 1 ? 0 : k};
      IrsConvStep st;
      st.components = cm.numComponents();
      st.map = Wm;
      // The map change comes first because the inversion works on samples of Wm.
      if (cm.componentMap(0) != Wm) {
        st.fn = IrsFindMapConverter(Wm, cm.componentMap(0));
        prep.push_back(st);
      }
      if (cm.isInverted()) {
        st.fn = IrsInvertSamples;
        prep.push_back(st);
      }
      // Reached when only the component counts of the two mattes differ. The copy then lays the
      // samples out at the matte row's own pixel step.
      if (prep.empty()) {
        st.fn = IrsSelectCopyStep(Wm);
        prep.push_back(st);
      }
    }
  }

  // Temporary row.
  Row tempRow;
  IrsConvCursor tempCursor;
  if (def.tempComponents > 0) {
    // One row is enough, since it is overwritten for each y.
    tempRow.size(bitsOf(W), int64_t{def.tempComponents} * w);
    tempCursor = IrsConvCursor{tempRow.data(), 0, def.tempComponents};
  }

  Access dAcc(true, false), sAcc(false, false);
  dAcc.open(work, rw);
  sAcc.open(s, rw);
  RowCursor dc = rowCursor(dAcc, dataTypeOf(dStored), w, h, leadingPad(dStored));
  RowCursor sc = rowCursor(sAcc, dataTypeOf(sStored), w, h, leadingPad(sStored));

  for (int y = 0; y < h; ++y) {
    IrsConvCursor mc;
    if (def.needsMatte) {
      if (matteDirect) {
        mc = matteSrc.cursor();
      } else {
        IrsConvCursor from = matteSrc.cursor();
        // The first prep step reads the alpha plane; a second one reworks matteRow in place.
        for (const IrsConvStep& st : prep) {
          st.fn(matteCursor, from, IrsConvCursor{}, w, st);
          from = matteCursor;
        }
        mc = matteCursor;
      }
      matteSrc.nextRow();
    }
    // The first step reads the source row and each later one reads what the step before it wrote,
    // in the temporary or the destination row.
    IrsConvCursor from = sc.cursor();
    const IrsConvCursor to = dc.cursor();
    for (int i = 0; i < def.stepCount; ++i) {
      const IrsConvStep& st = def.steps[i];
      const IrsConvCursor& into = st.intoDestination ? to : tempCursor;
      st.fn(into, from, mc, w, st);
      from = into;
    }
    sc.nextRow();
    dc.nextRow();
  }
  // Ended explicitly so that a failure reaches the caller, where the destructor would only post
  // it, and so that the scratch raster is closed before it is read back.
  dAcc.rec.end();
  sAcc.rec.end();
  if (matteAcc.rec.buffer()) matteAcc.rec.end();

  if (solid) {
    IrsSamples v;
    work.buffer()->readPixelValue(IgcPos(0, 0), v);
    buf_->fill(r + offset_, v);
  }
}

// Limits the area to both rasters and converts each rectangle on its own in mode 1, without
// dithering. An empty area does nothing.
void IrsRas::convertArea(IgcRectArea area, const IrsRasConst& src) {
  area.clipTo(rect_);
  area.clipTo(src.rect());
  for (const IgcRect& r : area) convert(IrsRasConst(src, r), 1);
}

namespace {

// Two colormaps with the same entries: one buffer, or equal colours and
// alphas entry by entry.
bool sameColours(const IrsRasConst& a, const IrsRasConst& b) {
  if (!a.buffer() || !b.buffer()) return false;
  // The cheap test first: the same part of the same buffer needs no comparison.
  if (a.buffer() == b.buffer() && a.rect() == b.rect()) return true;
  const IrsPixelType t = a.pixelType();
  if (t != b.pixelType() || a.rect().size() != b.rect().size()) return false;
  const IrsPixelType m = a.buffer()->mattePixelType();
  const IgcRect ra = a.rect(), rb = b.rect();
  for (int y = 0; y < ra.y1 - ra.y0; ++y)
    for (int x = 0; x < ra.x1 - ra.x0; ++x) {
      // Entries are paired by their position within each rectangle, so two colormaps with
      // different origins can still match.
      const IgcPos pa(ra.x0 + x, ra.y0 + y), pb(rb.x0 + x, rb.y0 + y);
      IrsSamples u, v;
      a.buffer()->readPixelValue(pa + a.offset(), u);
      b.buffer()->readPixelValue(pb + b.offset(), v);
      if (!u.equals(v, dataTypeOf(t), t.numComponents())) return false;
      a.readAlphaValue(pa, u);
      b.readAlphaValue(pb, v);
      if (!u.equals(v, dataTypeOf(m), m.numComponents())) return false;
    }
  return true;
}

// Handles indexed rasters and dithered depth loss. For a direct destination, an indexed source has
// its colormap converted rather than its pixels; for an indexed destination, the pixels are
// matched to the palette in RGB unless the indices can be copied as they are.
void convertIndexed(IrsRas& dst, const IrsRasConst& src, const IgcRect& r, int mode) {
  IrsBuf* db = dst.buffer();
  IrsBuf* sb = src.buffer();
  const IrsPixelType dStored = db->pixelType(), sStored = sb->pixelType();
  const IrsPixelType D = db->colorPixelType();
  // The destination's colours at the map of the source's colours.
  auto T = [&] { return IrsPixelType(D, sb->colorPixelType().componentMap(0)); };
  const IrsRasConst s(src, r);
  if (!dStored.isIndexed()) {
    if (!sStored.isIndexed()) {
      // Colours are converted at the source's depth first, so that precision is lost only in the
      // dithering step.
      IrsRas temp = convertedTemp(s, T(), r);
      IrsRas(dst, r).ditherQuantize(temp);
      return;
    }
    const IrsRasConst cmap = src.dataView();
    if (!cmap.buffer()) IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
    if (mode != 1 && dataTypeOf(dStored) < dataTypeOf(sStored)) {
      IrsRas temp = convertedTemp(cmap, T(), cmap.rect());
      IrsRas(dst, r).ditherQuantizeIndexed(s, temp);
      return;
    }
    // Only the colormap is converted, so the cost of the colour steps depends on the number of
    // entries and not on the number of pixels.
    IrsRas converted = convertedTemp(cmap, dStored, cmap.rect());
    IrsRas(dst, r).copyFromIndexed(s, converted);
    return;
  }
  IrsRasConst cm = dst.dataView();
  IrsRasConst sd = sStored.isIndexed() ? src.dataView() : IrsRasConst();
  if (!cm.buffer()) IgcThrowUnsupported(IgcNewWhere("IrsConvert", __LINE__), "Indexed destination without colormap");
  if (sStored.isIndexed() && !sd.buffer())
    IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
  // Indices of one width over the same colours mean the same pixels.
  if (dStored == sStored && sameColours(cm, sd)) {
    IrsRas(dst, r).copyPlane(s, false);
    return;
  }
  // The mappers compare 8-bit RGB: the palette, and the source's colours
  // (its colormap when it has one), are brought into RGB first.
  if (cm.pixelType() != IrsPixelType(RGB)) cm = convertedTemp(cm, RGB, cm.rect());
  // For an indexed source p remains the index plane and sd supplies its colours; otherwise p holds
  // RGB pixels and sd stays empty.
  IrsRasConst p = s;
  if (sStored.isIndexed()) {
    if (sd.pixelType() != IrsPixelType(RGB)) sd = convertedTemp(sd, RGB, sd.rect());
  } else if (sb->colorPixelType() != IrsPixelType(RGB)) {
    p = convertedTemp(s, RGB, r);
  }
  IrsRas d(dst, r);
  // Mode 1 picks the nearest palette entry and mode 2 spreads the error; other modes are refused
  // for an indexed destination.
  if (mode == 1)
    d.ditherNearestIndex(cm, p, sd);
  else if (mode == 2)
    d.ditherErrorPropIndex(cm, p, sd);
  else
    IgcThrowUnsupported(IgcNewWhere("IrsConvert", __LINE__), "Unexpected IgcDataTypeId");
}

}  // namespace
