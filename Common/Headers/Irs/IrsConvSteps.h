#pragma once
// The row steps that conversion definitions chain, and their selectors:
//   map converters and component reorders (Irs/IrsConvMap__GENERATED.cpp),
//   colour-space transforms, inversion, matte and copy steps
//   (Irs/IrsConvertSpace.cpp).
// Every step is an IrsConvStepFn. Steps chosen per working map read it from
// step.map once per call and raise IgcEx_Unsupported "Unexpected Irs::Map"
// (location IrsSwitchMapNoInd) before writing for a map other than Normal1,
// Normal2, Normal4, Normal8, Normal16, DS228 and MapDouble.

#include <cstdint>

#include "Irs/IrsConvDef.h"

// ---- Map converters and reorders ----

// The converter between two distinct maps among the seven; any other pair
// raises IgcEx_LogicError "No Map Function Found". A converter converts
// step.components samples per pixel (1 to 6; another count writes nothing).
IrsConvStepFn IrsFindMapConverter(Irs::Map dst, Irs::Map src);
// xRGB, xRGBU, xBGR, xBGRU, BGRx, BGRxU give RGB, RGBU, BGR, BGRU, BGR,
// BGRU; every other id itself.
PixelTypeId IrsUnpaddedType(int pixelType);
// The reorder into (out of) the canonical layout for the type's base type,
// or null; *stored receives the type the samples have after (before) it.
IrsConvStepFn IrsSelectSourceNormaliser(IrsPixelType type, IrsPixelType* stored);
IrsConvStepFn IrsSelectDestDenormaliser(IrsPixelType type, IrsPixelType* stored);

void IrsSwapRB(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsSwapYC(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExpandC(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExpandM(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExpandY(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExpandK(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExtractC(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExtractM(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExtractY(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);
void IrsExtractK(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&);

// ---- Colour-space transforms ----

// The transform for (destination, source) by colour group and polarity;
// sets *needsMatte when the step reads the matte. A pair outside its table
// raises IgcEx_LogicError "No Colorspace Transform".
IrsConvStepFn IrsSelectSpaceTransform(IrsPixelType dst, IrsPixelType src, Irs::Map working, bool alphaAware,
                                      bool* needsMatte);

// Black generation and under-colour removal on 8-bit inks; k receives the
// black, c, m and y lose half their minimum. The divisor is 1 at every call.
void IrsBlackGeneration(uint8_t& c, uint8_t& m, uint8_t& y, uint8_t& k, unsigned divisor);

#define IRS_CONV_STEP(Name) \
  void Name(const IrsConvCursor&, const IrsConvCursor&, const IrsConvCursor&, int, const IrsConvStep&)
IRS_CONV_STEP(IrsRgbToCmyk);
IRS_CONV_STEP(IrsCmykToRgb);
IRS_CONV_STEP(IrsBwToRgb);
IRS_CONV_STEP(IrsWbToRgb);
IRS_CONV_STEP(IrsWbToRgbPremul);
IRS_CONV_STEP(IrsBwToCmyk);
IRS_CONV_STEP(IrsBwToCmykPremul);
IRS_CONV_STEP(IrsWbToCmyk);
IRS_CONV_STEP(IrsRgbToBw);
IRS_CONV_STEP(IrsRgbToWb);
IRS_CONV_STEP(IrsRgbToWbPremul);
IRS_CONV_STEP(IrsCmykToBw);
IRS_CONV_STEP(IrsCmykToWb);

// ---- Inversion, matte and copy ----

IRS_CONV_STEP(IrsInvertSamples);
IRS_CONV_STEP(IrsInvertMonoPremul);
IRS_CONV_STEP(IrsMatte3To1);
IRS_CONV_STEP(IrsMatte3To1Premul);
IRS_CONV_STEP(IrsMatteSpread);
IRS_CONV_STEP(IrsMatteSpreadInv);
IRS_CONV_STEP(IrsMatteMax);
IRS_CONV_STEP(IrsMatteMaxInv);
IRS_CONV_STEP(IrsMatteMin);
IRS_CONV_STEP(IrsMatteMinInv);
IRS_CONV_STEP(IrsCopySamples);
#undef IRS_CONV_STEP

IrsConvStepFn IrsSelectMatte3To1(bool alphaAware);
// By the source's matte count and the two inverted flags.
IrsConvStepFn IrsSelectMatteCountStep(IrsPixelType dst, IrsPixelType src);
// The copy step of a working map; MapFloat, MapComplex and the indexed maps
// raise IgcEx_Unsupported "Unexpected Irs::Map" (location IrsConvertSpace).
IrsConvStepFn IrsSelectCopyStep(Irs::Map working);
