/*
 * Turns a filter command and the parameter fields stored on the object into an operation node and
 * pushes it onto an image. Control runs from run() to build(), which picks the op class for the
 * command and fills it from the field belonging to that command, so the fields and the selection
 * must be set before run() is called. Convolution presets, hue/saturation and unsharp mask are
 * built without an area; the other ops receive the rectangle that area() derives from the
 * selection. A null node from build() means the command is dropped and the image is left as it
 * was.
 */
#include "ImfOp/ImfFilterCommands.h"

#include <cmath>

#include "Igc/IgcXY.h"

#include "ImfOp/ImfGaussianBody.h"
#include "ImfOp/ImfKernel3x3.h"
#include "ImfOp/ImfOp_AddNoise.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_CenterSpot.h"
#include "ImfOp/ImfOp_ColorBalance.h"
#include "ImfOp/ImfOp_Convolution3x3.h"
#include "ImfOp/ImfOp_Desaturate.h"
#include "ImfOp/ImfOp_Despeckle.h"
#include "ImfOp/ImfOp_Diffuse.h"
#include "ImfOp/ImfOp_DiffuseReflection.h"
#include "ImfOp/ImfOp_Dust.h"
#include "ImfOp/ImfOp_EdgeDetection.h"
#include "ImfOp/ImfOp_Emboss.h"
#include "ImfOp/ImfOp_FindEdge.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_GaussianBlur.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"
#include "ImfOp/ImfOp_Median.h"
#include "ImfOp/ImfOp_MinMax.h"
#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_SelectiveColor.h"
#include "ImfOp/ImfOp_SharpenEdge.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"
#include "ImfOp/ImfOp_TraceContour.h"
#include "ImfOp/ImfOp_UnsharpMask.h"

namespace {

// Indexed directly by command value, so the order here must follow the Command enumerators. A
// missing entry at the end would still compile and leave a null name; one too many would not
// compile.
const char* const kNames[ImfFilterCommands::kCount] = {"Blur",
                                                       "Blur More",
                                                       "Sharpen",
                                                       "Sharpen More",
                                                       "Sharpen Edge",
                                                       "Despeckle",
                                                       "Find Edges",
                                                       "Invert",
                                                       "Desaturate",
                                                       "Threshold",
                                                       "Posterize",
                                                       "Brightness/Contrast",
                                                       "Hue/Saturation",
                                                       "Levels",
                                                       "Selective Color",
                                                       "Color Balance",
                                                       "Add Noise",
                                                       "Median",
                                                       "Dust",
                                                       "Gaussian Blur",
                                                       "Diffuse Reflection",
                                                       "Solarize",
                                                       "Custom Filter",
                                                       "Minimum",
                                                       "Maximum",
                                                       "Emboss",
                                                       "Diffuse",
                                                       "Trace Contour",
                                                       "High Pass",
                                                       "Low Pass",
                                                       "Edge Detection",
                                                       "Unsharp Mask",
                                                       "Laplacian Edge",
                                                       "Shift & Difference",
                                                       "Embossing Effects",
                                                       "Gradient Directional",
                                                       "Gamma Correction",
                                                       "Center Spot"};

// Creates an op of the given class and returns it as a plain node, which lets every case of
// build() share one return type. The arguments reach the op's constructor unchanged.
template <class Op, class... Args>
IgcSmartPointer<ImfNode> make(Args&&... args) {
  IgcSmartPointer<Op> op(new Op(std::forward<Args>(args)...));
  return op;
}

}  // namespace

// A value outside the table, such as -1 or kCount itself, gives null instead of reading past the
// names.
const char* ImfFilterCommands::name(Command command) noexcept {
  return command >= 0 && command < kCount ? kNames[command] : nullptr;
}

// The pixels an op works on. A selection with no width or no height counts as no selection and
// yields the whole image. Otherwise the rectangle grows outwards to whole pixels, so partly
// covered ones are included: x from 10.2 to 20.5 becomes 10 to 21.
IgcRect ImfFilterCommands::area() const {
  const IgcFRect& s = selection;
  if (s.x1 - s.x0 == 0.0 || s.y1 - s.y0 == 0.0) return IgcRect(image_->headProps()->dim());
  return IgcRect(IgcFXY(s.x0, s.y0).floor(), IgcFXY(s.x1, s.y1).ceil());
}

void ImfFilterCommands::run(Command command) {
  // This second reference keeps the image alive until push() returns, even if image_ is changed
  // during the call.
  IgcSmartPointer<ImfImage> image = image_;
  IgcSmartPointer<ImfNode> node = build(command);
  // Null stands for an unknown command or for parameters that build() refused.
  if (!node) return;
  node->setName(name(command));
  image->push(node.get(), 0);
}

// Works in two stages: the first switch returns the ops that take no area, and what it doesn't
// handle falls through to the second, after the area has been computed. A new op that needs the
// area belongs in the second switch.
IgcSmartPointer<ImfNode> ImfFilterCommands::build(Command command) const {
  using K = ImfKernel3x3;
  switch (command) {
    case Blur:
      return make<ImfOp_Convolution3x3>(K::blur());
    case BlurMore:
      return make<ImfOp_Convolution3x3>(K::blurMore());
    case Sharpen:
      return make<ImfOp_Convolution3x3>(K::sharpen());
    case SharpenMore:
      return make<ImfOp_Convolution3x3>(K::sharpenMore());
    // From here to GradientDirectional, the selector in the command's own field chooses among the
    // kernels of that family.
    case HighPass:
      return make<ImfOp_Convolution3x3>(K::highPass(highPass.selector));
    case LowPass:
      return make<ImfOp_Convolution3x3>(K::lowPass(lowPass.selector));
    case LaplacianEdge:
      return make<ImfOp_Convolution3x3>(K::laplacianEdge(laplacianEdge.selector));
    case ShiftAndDifference:
      return make<ImfOp_Convolution3x3>(K::shiftAndDifference(shiftAndDifference.selector));
    case EmbossingEffects:
      return make<ImfOp_Convolution3x3>(K::embossingEffects(embossingEffects.selector));
    case GradientDirectional:
      return make<ImfOp_Convolution3x3>(K::gradientDirectional(gradientDirectional.selector));
    case CustomFilter:
      // The custom filter is the one convolution here that uses the 5x5 op; the presets are all
      // 3x3.
      return make<ImfOp_Convolution5x5>(customFilter);
    case HueSaturation:
      // Lightness goes before saturation in this call. Both are scaled from percent, so 25 becomes
      // 0.25, while hue passes unscaled.
      return ImfOp_HueSaturation::create(hueSaturation.hue, hueSaturation.lightness * 0.01,
                                         hueSaturation.saturation * 0.01);
    case UnsharpMask: {
      IgcSmartPointer<ImfOp_UnsharpMask> op = ImfOp_UnsharpMask::create();
      const auto& p = unsharpMask;
      // Threshold and radius both at 177 select the adaptive form, which sets only adaptive_ and
      // leaves the other members as create() made them. With threshold 177 and radius 2.0 the
      // ordinary branch runs and threshold_ becomes 177 / 255, about 0.694. An amount of 150 gives
      // 1.5 in either branch.
      if (p.threshold == 177 && p.radius == 177.0) {
        op->adaptive_ = p.amount / 100.0;
      } else {
        op->amount_ = p.amount / 100.0;
        op->threshold_ = p.threshold / 255.0;
        op->radius_ = p.radius;
      }
      return op;
    }
    default:
      break;
  }
  // Computed only now because it may ask the image for its dimensions, which the commands above
  // don't need.
  const IgcRectArea a(area());
  switch (command) {
    case SharpenEdge:
      return make<ImfOp_SharpenEdge>(a, 0.125);
    case Despeckle:
      return make<ImfOp_Despeckle>(a, 0.25);
    case FindEdges:
      return make<ImfOp_FindEdge>(a, 0.128);
    case Invert:
      return make<ImfOp_Invert>(a);
    case Desaturate:
      return make<ImfOp_Desaturate>(a);
    case Threshold:
      return make<ImfOp_Threshold>(a, threshold.level);
    case Posterize:
      return make<ImfOp_Posterize>(a, posterize.levelCount);
    case BrightnessContrast:
      return make<ImfOp_BrightnessContrast>(a, brightnessContrast.brightness, brightnessContrast.contrast);
    case Levels:
      // An unsupported mode gives no node, so run() does nothing.
      if (!ImfLevelsTables::acceptsMode(levels.mode)) return nullptr;
      return make<ImfOp_LevelsAdjust>(a, levels.mode, levels.records);
    case SelectiveColor:
      return make<ImfOp_SelectiveColor>(a, selectiveColor.values, selectiveColor.mode);
    case ColorBalance: {
      // This array lasts only until the case returns, so the op must not hold on to the pointer.
      int32_t values[9];
      for (int i = 0; i < 9; ++i) values[i] = colorBalance.balance[i];
      return make<ImfOp_ColorBalance>(a, values, colorBalance.preserve);
    }
    case AddNoise:
      return make<ImfOp_AddNoise>(a, addNoise.amount, addNoise.distribution, addNoise.monochromatic);
    case Median:
      return make<ImfOp_Median>(a, median.radius, median.wholePixel);
    case Dust:
      return make<ImfOp_Dust>(a, dust.radius, dust.dustValue);
    case GaussianBlur:
      // A refused radius cancels the command. ImfGaussianBody's constructor, by contrast, would
      // pull an out-of-range radius to its limit and carry on.
      if (!ImfGaussianBody::acceptsRadius(gaussianBlur.radius)) return nullptr;
      return make<ImfOp_GaussianBlur>(a, double(gaussianBlur.radius));
    case DiffuseReflection: {
      const int32_t* v = diffuseReflection.values;
      return make<ImfOp_DiffuseReflection>(a, v[0], v[1], v[2], v[3], v[4]);
    }
    case Solarize:
      return make<ImfOp_Solarize>(a, solarize.threshold);
    // Minimum and Maximum share the radius in minMax; only the last argument tells them apart.
    case Minimum:
      return make<ImfOp_MinMax>(a, minMax.radius, 1);
    case Maximum:
      return make<ImfOp_MinMax>(a, minMax.radius, 0);
    case Emboss:
      return make<ImfOp_Emboss>(a, emboss.distance, emboss.angle, emboss.amount);
    case Diffuse:
      return make<ImfOp_Diffuse>(a, diffuse.amount, diffuse.mode);
    case TraceContour:
      return make<ImfOp_TraceContour>(a, traceContour.level, traceContour.inverted);
    case EdgeDetection:
      return make<ImfOp_EdgeDetection>(a, edgeDetection.weights);
    case GammaCorrection:
      // The stored strength is not itself a gamma and is converted before the op sees it.
      return make<ImfOp_GammaCorrection>(a, ImfOp_GammaCorrection::gammaOfStrength(gammaCorrection.strength));
    case CenterSpot:
      return make<ImfOp_CenterSpot>(a, centerSpot.strength, centerSpot.radius, centerSpot.offsetX, centerSpot.offsetY);
    default:
      return nullptr;
  }
}
