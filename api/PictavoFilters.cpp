// The filter and colour exports: each builds one operator over the whole
// image and pushes it onto the view's image. Most go through the usual
// push (TwOperation::push) with the fields by which an undone operation is
// recognised as the same one; the preset convolutions other than the
// embossing effects, the centre spot and the pixel-type change are pushed
// as they are.

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Igc/IgcXY.h"
#include "ImfOp/ImfGaussianBody.h"
#include "ImfOp/ImfKernel3x3.h"
#include "ImfOp/ImfOp_AddNoise.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_CenterSpot.h"
#include "ImfOp/ImfOp_ChangePixelType.h"
#include "ImfOp/ImfOp_ColorBalance.h"
#include "ImfOp/ImfOp_Convolution3x3.h"
#include "ImfOp/ImfOp_Desaturate.h"
#include "ImfOp/ImfOp_Despeckle.h"
#include "ImfOp/ImfOp_Diffuse.h"
#include "ImfOp/ImfOp_EdgeDetection.h"
#include "ImfOp/ImfOp_Emboss.h"
#include "ImfOp/ImfOp_FindEdge.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_GaussianBlur.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"
#include "ImfOp/ImfOp_Median.h"
#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_RemapChannels.h"
#include "ImfOp/ImfOp_SelectiveColor.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"
#include "ImfOp/ImfOp_TraceContour.h"
#include "ImfOp/ImfOp_UnsharpMask.h"
#include "api/Pictavo.h"
#include "api/TwExport.h"
#include "api/TwOperation.h"

namespace {

// Builds an Op from the given arguments and returns it as a pointer to its ImfNode base, the one
// type that both the push and the install route take. Op must therefore derive from ImfNode.
template <class Op, class... Args>
IgcSmartPointer<ImfNode> make(Args&&... args) {
  // The new operator goes straight into a smart pointer, so it has an owner before the conversion
  // to the base type in the return.
  IgcSmartPointer<Op> op(new Op(std::forward<Args>(args)...));
  return op;
}

// Pushes a new Op over the whole image unless the undone head is an Op of
// that name for which same(op) holds.
template <class Op, class Same, class... Args>
void pushOver(TwClientView& v, const char* name, Same&& same, Args... args) {
  // The operator is made inside a lambda, so its construction and the whole-image rectangle are
  // left to push to ask for. That rectangle always comes first in the constructor call, followed
  // by args in the order given. The lambda refers to args and v by reference, so it must not be
  // kept after this call returns.
  TwOperation::push<Op>(v, name, same, [&] { return make<Op>(TwOperation::wholeImage(v.rec()), args...); });
}

// An operation recognised by its name alone.
constexpr auto byName = [](const auto&) { return true; };

// A stored fraction of a percentage, times 100 and truncated, against the
// percentage (both as doubles: a huge fraction does not wrap).
bool percentOf(double fraction, int32_t percent) noexcept { return std::trunc(fraction * 100) == double(percent); }

// A preset 3x3 convolution pushed as it is.
void installKernel(TwClientView& v, const ImfKernel3x3& kernel, const char* name) {
  // The kernel is the only constructor argument; unlike the operators made by pushOver, this one
  // gets no whole-image rectangle. The local smart pointer keeps the node alive while install
  // works with the raw pointer.
  IgcSmartPointer<ImfNode> node = make<ImfOp_Convolution3x3>(kernel);
  TwOperation::install(v.rec(), node.get(), name);
}

}  // namespace

// Like each filter export below, the body runs as a lambda inside TwExportOnViewVoid, which
// supplies the view as a reference. An inversion has no settings, so an undone one is the same
// operation whenever the name matches.
void Invert(TwClientView* view) {
  TwExportOnViewVoid(view, [](TwClientView& v) { pushOver<ImfOp_Invert>(v, "Invert", byName); });
}

void DeSaturate(TwClientView* view) {
  TwExportOnViewVoid(view, [](TwClientView& v) { pushOver<ImfOp_Desaturate>(v, "Desaturate", byName); });
}

void DeSpeckle(TwClientView* view) {
  TwExportOnViewVoid(view, [](TwClientView& v) {
    // The threshold appears twice, once in the test and once as the constructor argument. Both
    // must change together, or an undone despeckle would no longer be recognised as the same one.
    pushOver<ImfOp_Despeckle>(
        v, "Despeckle", [](const ImfOp_Despeckle& op) { return op.threshold == 0.45; }, 0.45);
  });
}

void FindEdges(TwClientView* view) {
  TwExportOnViewVoid(view, [](TwClientView& v) {
    // As with the despeckle threshold, the level in the test and the level given to the
    // constructor must stay equal.
    pushOver<ImfOp_FindEdge>(
        v, "Find Edges", [](const ImfOp_FindEdge& op) { return op.level == 0.128; }, 0.128);
  });
}

// A radius without finite coefficients or with a border of thousands of
// pixels pushes nothing.
void GaussianBlur(TwClientView* view, int32_t radius) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // Every int32_t has an exact double, so the equality test on the stored radius compares whole
    // numbers and needs no tolerance.
    const double r = radius;
    if (!ImfGaussianBody::acceptsRadius(r)) return;
    pushOver<ImfOp_GaussianBlur>(
        v, "Gaussian Blur", [&](const ImfOp_GaussianBlur& op) { return op.body.radius == r; }, r);
  });
}

void UnsharpMask(TwClientView* view, int32_t amount, int32_t radius, int32_t threshold) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The integer settings are scaled once, and the same three doubles serve both the test and the
    // new operator, so exact comparison works. An amount of 150 becomes 1.5 and a threshold of 51
    // becomes 0.2, while the radius is only converted. Scaling again in another form, such as
    // dividing by 100, could differ in the last bit and break the match.
    const double a = amount * 0.01, r = radius, t = threshold * (1.0 / 255);
    // This calls push directly because pushOver can only pass settings through a constructor, and
    // here they are assigned to the fields after create().
    TwOperation::push<ImfOp_UnsharpMask>(
        v, "Unsharp Mask",
        [&](const ImfOp_UnsharpMask& op) { return op.amount_ == a && op.radius_ == r && op.threshold_ == t; },
        [&] {
          IgcSmartPointer<ImfOp_UnsharpMask> op = ImfOp_UnsharpMask::create();
          op->amount_ = a;
          op->radius_ = r;
          op->threshold_ = t;
          return IgcSmartPointer<ImfNode>(op);
        });
  });
}

void Solarize(TwClientView* view, int32_t threshold) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The threshold is passed on without scaling or a range check, and the test compares the
    // stored field with the raw argument. The match therefore relies on the operator keeping the
    // value as given.
    pushOver<ImfOp_Solarize>(
        v, "Solarize", [&](const ImfOp_Solarize& op) { return op.threshold_ == threshold; }, threshold);
  });
}

void Threshold(TwClientView* view, int32_t level) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    pushOver<ImfOp_Threshold>(
        v, "Threshold", [&](const ImfOp_Threshold& op) { return op.level_ == level; }, level);
  });
}

void Posterize(TwClientView* view, int32_t levelCount) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    pushOver<ImfOp_Posterize>(
        v, "Posterize", [&](const ImfOp_Posterize& op) { return op.levels_ == levelCount; }, levelCount);
  });
}

void EdgeDetection(TwClientView* view, int32_t weights) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The argument called weights is what the operator keeps as its mode, so that field is the one
    // to compare.
    pushOver<ImfOp_EdgeDetection>(
        v, "Edge Detection", [&](const ImfOp_EdgeDetection& op) { return op.mode == weights; }, weights);
  });
}

void Diffuse(TwClientView* view, int32_t amount, int32_t mode) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // Both settings take part in the test: an undone diffusion with the same amount but another
    // mode is a different operation and is not reused.
    pushOver<ImfOp_Diffuse>(
        v, "Diffuse", [&](const ImfOp_Diffuse& op) { return op.amount == amount && op.mode == mode; }, amount, mode);
  });
}

void Median(TwClientView* view, int32_t radius, int32_t wholePixel) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    pushOver<ImfOp_Median>(
        v, "Median", [&](const ImfOp_Median& op) { return op.radius == radius && op.wholePixel == wholePixel; }, radius,
        wholePixel);
  });
}

void Emboss(TwClientView* view, int32_t distance, int32_t angle, int32_t amount) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The three integers go to the constructor in the order distance, angle, amount. They share
    // one type, so a swapped pair would compile without complaint.
    pushOver<ImfOp_Emboss>(
        v, "Emboss",
        [&](const ImfOp_Emboss& op) { return op.distance == distance && op.angle == angle && op.amount == amount; },
        distance, angle, amount);
  });
}

void AddNoise(TwClientView* view, int32_t amount, int32_t distribution, int32_t monochromatic) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    pushOver<ImfOp_AddNoise>(
        v, "Add Noise",
        [&](const ImfOp_AddNoise& op) {
          return op.amount_ == amount && op.distribution_ == distribution && op.monochromatic_ == monochromatic;
        },
        amount, distribution, monochromatic);
  });
}

void TraceContour(TwClientView* view, int32_t contourLevel, bool inverted) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The flag is handed over as 1 or 0, but the test reads the stored integer as a truth value,
    // so any nonzero invert counts as inverted.
    pushOver<ImfOp_TraceContour>(
        v, "Trace Contour",
        [&](const ImfOp_TraceContour& op) { return op.level == contourLevel && (op.invert != 0) == inverted; },
        contourLevel, int32_t(inverted ? 1 : 0));
  });
}

void BrightnessContrast(TwClientView* view, int32_t brightness, int32_t contrast) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    pushOver<ImfOp_BrightnessContrast>(
        v, "Brightness/Contrast",
        [&](const ImfOp_BrightnessContrast& op) {
          // The constructor takes whole percentages while the accessors report fractions, so the
          // two are compared through percentOf. A reported brightness of 0.25 gives 25 and matches
          // an argument of 25, but not 26.
          return percentOf(op.brightness(), brightness) && percentOf(op.contrast(), contrast);
        },
        brightness, contrast);
  });
}

void GammaCorrection(TwClientView* view, int32_t g) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The strength is converted to a gamma before anything is compared or built. Sameness is thus
    // decided on the gamma, and two strengths that map to one gamma count as the same operation.
    const double gamma = ImfOp_GammaCorrection::gammaOfStrength(g);
    pushOver<ImfOp_GammaCorrection>(
        v, "Gamma Correction", [&](const ImfOp_GammaCorrection& op) { return op.gamma() == gamma; }, gamma);
  });
}

void HueSaturation(TwClientView* view, int32_t hue, int32_t saturation, int32_t lightness) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    TwOperation::push<ImfOp_HueSaturation>(
        v, "Hue/Saturation",
        [&](const ImfOp_HueSaturation& op) {
          return op.hue_ == hue && op.saturation_ == saturation && op.lightness_ == lightness;
        },
        [&] {
          // create takes lightness before saturation, the reverse of this function's own order,
          // and wants both as fractions: 50 becomes 0.5. The hue is passed unscaled.
          return IgcSmartPointer<ImfNode>(ImfOp_HueSaturation::create(hue, lightness * 0.01, saturation * 0.01));
        });
  });
}

// record: 40 signed bytes (ten groups of four). A null record does nothing.
void SelectiveColor(TwClientView* view, const void* record, int32_t mode) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    if (!record) return;
    // The bytes are read as signed, and only the pointer is passed along, not a copy. The caller's
    // record must stay readable for the whole call, since both the test and the constructor use
    // it.
    const auto* bytes = static_cast<const int8_t*>(record);
    pushOver<ImfOp_SelectiveColor>(
        v, "Selective Color",
        [&](const ImfOp_SelectiveColor& op) {
          // The length compared is the size of the operator's own array, so the record must hold
          // at least that many bytes. The mode is checked first, and a different mode skips the
          // byte comparison.
          return op.mode_ == mode && std::memcmp(op.adjustments_, bytes, sizeof op.adjustments_) == 0;
        },
        bytes, mode);
  });
}

void EmbossingEffects(TwClientView* view, int32_t kind) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    const ImfKernel3x3& kernel = ImfKernel3x3::embossingEffects(kind);
    // All kinds share one operation name, so the kernel comparison is what tells one kind from
    // another. Two kinds with equal kernels would count as the same operation.
    TwOperation::push<ImfOp_Convolution3x3>(
        v, "Embossing Effects", [&](const ImfOp_Convolution3x3& op) { return op.kernel == kernel; },
        [&] { return make<ImfOp_Convolution3x3>(kernel); });
  });
}

// The new operator is built first and compared, normalised, with the undone
// one. A null balance does nothing.
void ColorBalance(TwClientView* view, const int8_t balance[9], uint8_t preserve) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    if (!balance) return;
    int32_t values[9];
    // Each signed byte is widened with its sign, so -50 stays -50 in the int32_t array the
    // constructor takes.
    for (int i = 0; i < 9; ++i) values[i] = balance[i];
    IgcSmartPointer<ImfOp_ColorBalance> built(
        new ImfOp_ColorBalance(TwOperation::wholeImage(v.rec()), values, preserve));
    const ImfOp_ColorBalance& b = *built;
    // The builder hands out the operator that already exists instead of making a second one. When
    // the undone operator is reused, built is simply released as the lambda ends.
    TwOperation::push<ImfOp_ColorBalance>(
        v, "Color Balance",
        [&](const ImfOp_ColorBalance& op) {
          return op.preserveLuminosity() == b.preserveLuminosity() &&
                 std::memcmp(op.shadows_, b.shadows_, sizeof b.shadows_) == 0 &&
                 std::memcmp(op.midtones_, b.midtones_, sizeof b.midtones_) == 0 &&
                 std::memcmp(op.highlights_, b.highlights_, sizeof b.highlights_) == 0;
        },
        [&] { return IgcSmartPointer<ImfNode>(built); });
  });
}

// A mode other than 1 to 5, or null records, does nothing. The undone
// operator is the same when the tables the mode fills are equal.
void Levels(TwClientView* view, int32_t mode, const TwLevelsSpec* records) {
  // The records are copied as raw bytes from the public struct into the internal one, which is
  // valid only while both have the same layout. A field added to just one of them, or moved,
  // should stop the build here.
  static_assert(sizeof(TwLevelsSpec) == sizeof(ImfLevelsSpec) &&
                offsetof(TwLevelsSpec, gamma) == offsetof(ImfLevelsSpec, gamma) &&
                offsetof(TwLevelsSpec, outBlack) == offsetof(ImfLevelsSpec, outBlack));
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    if (!records || !ImfLevelsTables::acceptsMode(mode)) return;
    // Five entries are enough because the accepted modes end at 5. A higher mode would need a
    // larger array, or the copy below would run past its end.
    ImfLevelsSpec specs[5];
    // The mode is also the number of records read, so mode 3 needs three records from the caller.
    // This must follow the mode check, because a negative mode would turn into a huge size.
    std::memcpy(specs, records, size_t(mode) * sizeof specs[0]);
    IgcSmartPointer<ImfOp_LevelsAdjust> built(new ImfOp_LevelsAdjust(TwOperation::wholeImage(v.rec()), mode, specs));
    // The byte count of the tables in use, 256 entries each: one table for modes 1 and 2,
    // otherwise one fewer than the mode. Mode 4 gives 3 tables, so 768 entries or 3072 bytes.
    // Limiting the comparison to these keeps the unfilled tables from affecting the result.
    const size_t filled = 256 * size_t(mode <= 2 ? 1 : mode - 1) * sizeof(int32_t);
    TwOperation::push<ImfOp_LevelsAdjust>(
        v, "Levels",
        [&](const ImfOp_LevelsAdjust& op) { return std::memcmp(op.tables.levels, built->tables.levels, filled) == 0; },
        [&] { return IgcSmartPointer<ImfNode>(built); });
  });
}

// Table t0 is copied, and mirrored for a gray image (entry 255 - i becomes
// 255 - t0[i]); a null pointer ends the list. A null t0 does nothing.
void Curves(TwClientView* view, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    if (!t0) return;
    uint8_t first[256];
    if (v.rec().pixelClass == 2) {
      // Index and value are both inverted, which keeps the curve's shape when the sample scale
      // runs the other way. With t0[10] equal to 30, first[245] becomes 225.
      for (int i = 0; i < 256; ++i) first[255 - i] = uint8_t(255 - t0[i]);
    } else {
      std::memcpy(first, t0, sizeof first);
    }
    // Only the first table goes through the local copy; the other three pointers are passed as the
    // caller gave them. The local array lives until the lambda returns, which covers both the
    // construction and the push.
    IgcSmartPointer<ImfOp_RemapChannels> built(
        new ImfOp_RemapChannels(TwOperation::wholeImage(v.rec()), first, t1, t2, t3));
    const ImfRemapTables& t = built->tables;
    TwOperation::push<ImfOp_RemapChannels>(
        v, "RemapChannels",
        [&](const ImfOp_RemapChannels& op) {
          // The counts are compared before the tables, so the byte comparison covers exactly the
          // tables both operators use. A list of two tables never matches one of three, even if
          // the first two agree.
          return op.tables.channelCount == t.channelCount &&
                 std::memcmp(op.tables.table, t.table, size_t(t.channelCount) * sizeof t.table[0]) == 0;
        },
        [&] { return IgcSmartPointer<ImfNode>(built); });
  });
}

void LaplacianEdge(TwClientView* view, int32_t kind) {
  // The kind selects the preset kernel, and installKernel pushes it without looking for an undone
  // equal. Calling twice therefore applies the convolution twice. The next two exports work the
  // same way with their own kernel sets and names.
  TwExportOnViewVoid(view,
                     [&](TwClientView& v) { installKernel(v, ImfKernel3x3::laplacianEdge(kind), "Laplacian Edge"); });
}

void ShiftAndDifference(TwClientView* view, int32_t kind) {
  TwExportOnViewVoid(
      view, [&](TwClientView& v) { installKernel(v, ImfKernel3x3::shiftAndDifference(kind), "Shift & Difference"); });
}

void GradientDirectional(TwClientView* view, int32_t kind) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    installKernel(v, ImfKernel3x3::gradientDirectional(kind), "Gradient Directional");
  });
}

// Strength and radius, then the spot centre's horizontal offset from the
// image centre (integer part; beyond the int range its nearest end, NaN 0).
void CenterSpot(TwClientView* view, int32_t strength, int32_t radius, double offset) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // Converting a double outside the int range, or a NaN, directly to int is undefined in C++, so
    // the offset goes through the clamp first.
    const int32_t dx = IgcClampToInt(offset);
    IgcSmartPointer<ImfNode> node = make<ImfOp_CenterSpot>(TwOperation::wholeImage(v.rec()), strength, radius, dx, 0);
    TwOperation::install(v.rec(), node.get(), "Center Spot");
  });
}

// Mode 1 "CMYK", 2 "BGR", 3 "WB", 4 "BW1"; any other the head's own type.
void ChangePixelType(TwClientView* view, int32_t mode) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    // The fallback reads the type at the head of the image, so it reflects the operations already
    // pushed. A node is still installed in that case, even though its target equals the current
    // type.
    const IrsPixelType target = mode == 1   ? IrsPixelType(Irs::CMYK)
                                : mode == 2 ? IrsPixelType(Irs::BGR)
                                : mode == 3 ? IrsPixelType(Irs::WB)
                                : mode == 4 ? IrsPixelType(Irs::BW1)
                                            : v.rec().image->headProps()->pixelType();
    IgcSmartPointer<ImfNode> node = make<ImfOp_ChangePixelType>(target);
    TwOperation::install(v.rec(), node.get(), "ChangePixelType");
  });
}
