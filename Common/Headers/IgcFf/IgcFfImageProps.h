#pragma once
// The image properties of a codec's bag (the IgcKey_Image... keys): typed
// getters with the default each key has when the bag is missing, the key is
// absent or hidden; the alpha-channel parameter record; and the decoder of
// an ICC profile held as hexadecimal comment text.
//
// Getters never fail on a bag that our code filled: an item of another
// type than its key's is a logic error (IgcEx_BagItemType), as everywhere.

#include <cstdint>

#include "Igc/IgcBag.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcXY.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

// The value of IgcKey_ImageAlphaChannelParams: the name and display
// parameters of an image's extra alpha channel. Copied by value.
struct alphaChannelParams {
  char name[256];         // NUL-terminated
  int16_t colorSpace;
  uint8_t colorIndicates;  // which areas the channel's colour marks
  int16_t color[4];
  uint16_t opacity;        // 101 marks the absence of display information

  // The record a getter gives for an absent key: empty name, colour space
  // 0, colour indicates 0, colour (255, 255, 255, 255), opacity 101.
  static alphaChannelParams defaults() noexcept;
};

template <>
struct IgcBagValue<alphaChannelParams> {
  // The dump prefix, then "Channel Nmae is <name>", "color indicates <n>",
  // "color is <c0> <c1> <c2> <c3>", "opacity is<n>", each a line, then an
  // empty line.
  static void dump(std::ostream& os, int level, IgcDumpContext c, const alphaChannelParams& v);
};
IGC_BAG_ITEM(IgcBagItem_alphaChannelParameters, alphaChannelParams);

// The getters: the value of a key through bag (which may be null), or the
// key's default.
class IgcFfImageProps {
 public:
  static IrsPixelType pixelType(const IgcBag* bag);          // NoPixelTypeId
  static int originalPixelType(const IgcBag* bag);           // 0
  static IgcXY dim(const IgcBag* bag);                       // (0, 0)
  static IgcFXY dpi(const IgcBag* bag);                      // (0.0, 0.0)
  static bool hasAlpha(const IgcBag* bag);                   // false
  static bool doAlpha(const IgcBag* bag);                    // false
  static IrsRas colorMap(const IgcBag* bag);                 // an empty view
  static IgcPath clipPath(const IgcBag* bag);                // the shared empty path
  // n from 1 to 5 (IgcKey_ImageEmbeddedPath1 ...); another n gives the
  // empty path.
  static IgcPath embeddedPath(const IgcBag* bag, int n);
  static int fileDepth(const IgcBag* bag);                   // 0
  static int ditherType(const IgcBag* bag);                  // -1
  static bool doInterlace(const IgcBag* bag);                // false
  static int transparencyToColor(const IgcBag* bag);         // -1
  static int transIndexColor(const IgcBag* bag);             // -1
  static int fileFormat(const IgcBag* bag);                  // 0, "No format"
  static IgcSmartPointer<IgcBufBase> iccProfile(const IgcBag* bag);  // empty
  static int transIndex(const IgcBag* bag);                  // -1
  static int numAlphaChannels(const IgcBag* bag);            // 0
  static alphaChannelParams alphaChannel(const IgcBag* bag);  // alphaChannelParams::defaults()
};

// Decodes an ICC profile held as hexadecimal comment text (as EPS files
// carry it: a word "Hex" within the first 32 characters, then lines of "%"
// and one separator before the digits) into a new buffer of size / 2 + 1
// bytes: the decoded bytes, then zeros. An empty pointer when the text is
// not in that form. The text ends at the buffer's end or its first zero
// byte; every read stays inside it, and a line's digits end at the next
// "%" (a missing digit counts as 0). The profile given is left untouched.
IgcSmartPointer<IgcBufBase> IgcFfIccProfileFromHex(const IgcBufBase* profile);
