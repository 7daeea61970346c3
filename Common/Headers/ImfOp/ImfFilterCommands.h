#pragma once
// The named filter commands: one parameterless command a filter, as an
// interactive client binds them to its menu entries. Each builds its
// operator from fixed constants and the values last chosen for that filter
// (the parameter records below), names the node with the filter's display
// name and pushes it onto the image being edited. Most commands work on the
// selection (the whole image when it has no width or no height); the
// convolutions, hue and saturation and the unsharp mask always cover the
// whole image.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "ImfCore/ImfImage.h"
#include "ImfOp/ImfLevelsTables.h"
#include "ImfOp/ImfOp_Convolution5x5.h"

class ImfFilterCommands {
 public:
  enum Command : int {
    Blur,
    BlurMore,
    Sharpen,
    SharpenMore,
    SharpenEdge,
    Despeckle,
    FindEdges,
    Invert,
    Desaturate,
    Threshold,
    Posterize,
    BrightnessContrast,
    HueSaturation,
    Levels,
    SelectiveColor,
    ColorBalance,
    AddNoise,
    Median,
    Dust,
    GaussianBlur,
    DiffuseReflection,
    Solarize,
    CustomFilter,
    Minimum,
    Maximum,
    Emboss,
    Diffuse,
    TraceContour,
    HighPass,
    LowPass,
    EdgeDetection,
    UnsharpMask,
    LaplacianEdge,
    ShiftAndDifference,
    EmbossingEffects,
    GradientDirectional,
    GammaCorrection,
    CenterSpot,
    kCount
  };

  explicit ImfFilterCommands(ImfImage* image) noexcept : image_(image) {}

  // Builds, names and pushes the command's operator. A command whose values
  // the operator cannot take (a blur radius outside the accepted range, a
  // levels mode other than 1 to 5) pushes nothing.
  void run(Command command);
  // The node name of a command ("Blur", "Shift & Difference", ...); null
  // outside the table.
  static const char* name(Command command) noexcept;

  // The area of the area commands: the image head's whole rectangle when
  // the selection has no width or no height, else the integer rectangle
  // from its floor to its ceiling (limited to the int range).
  IgcRect area() const;

  IgcFRect selection;

  // The parameter records, one a parametrised command, in their P1, P2, ...
  // order.
  struct {
    int32_t level = 128;
  } threshold;
  struct {
    int32_t levelCount = 4;
  } posterize;
  struct {
    int32_t brightness = 0, contrast = 0;
  } brightnessContrast;
  struct {
    int32_t hue = 0, saturation = 0, lightness = 0;
  } hueSaturation;
  struct {
    int32_t mode = 1;
    int32_t unused = 0;
    ImfLevelsSpec records[5] = {{0, 255, 1.0, 255, 0},
                                {0, 255, 1.0, 255, 0},
                                {0, 255, 1.0, 255, 0},
                                {0, 255, 1.0, 255, 0},
                                {0, 255, 1.0, 255, 0}};
  } levels;
  struct {
    int8_t values[40] = {};
    int32_t mode = 0;
  } selectiveColor;
  struct {
    int8_t balance[9] = {};  // shadows, midtones, highlights of red, green, blue
    int8_t unused[3] = {};
    int32_t preserve = 1;
  } colorBalance;
  struct {
    int32_t amount = 10, distribution = 0, monochromatic = 0;
  } addNoise;
  struct {
    int32_t radius = 1, wholePixel = 0;
  } median;
  struct {
    int32_t radius = 1, dustValue = 0;
  } dust;
  struct {
    int32_t radius = 1;
  } gaussianBlur;
  struct {
    int32_t values[5] = {1, 1, 255, 255, 255};
  } diffuseReflection;
  struct {
    int32_t threshold = 128;
  } solarize;
  ImfKernel5x5 customFilter = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0};
  struct {
    int32_t radius = 1;
  } minMax;  // "Minimum" and "Maximum"
  struct {
    int32_t distance = 1, angle = 135, amount = 100;
  } emboss;
  struct {
    int32_t amount = 1, mode = 0;
  } diffuse;
  struct {
    int32_t level = 128, inverted = 0;
  } traceContour;
  struct {
    int32_t selector = 0;
  } highPass, lowPass, laplacianEdge, shiftAndDifference, embossingEffects, gradientDirectional;
  struct {
    int32_t weights = 0;
  } edgeDetection;
  struct {
    int32_t amount = 50, threshold = 0;
    double radius = 1.0;
  } unsharpMask;
  struct {
    int32_t strength = 0;
  } gammaCorrection;
  struct {
    int32_t strength = 32, radius = 100, offsetX = 0, offsetY = 0;
  } centerSpot;

 private:
  IgcSmartPointer<ImfNode> build(Command command) const;

  IgcSmartPointer<ImfImage> image_;
};
