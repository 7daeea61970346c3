#pragma once
// What the EPS reader and writer share: detection, the save pixel types,
// the save options with their defaults, and the names of DCS plate files.
#include <array>

#include "Igc/IgcBag.h"
#include "Igc/IgcPow2.h"
#include "Igc/IgcString.h"
#include "Igc/IgcXY.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfEpsException.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsPixelType.h"

class IgcFfEps : public IgcFfBase, public IgcEndian {
 public:
  // The four plates in file order, with the suffixes of their files.
  enum Plate : int { Cyan = 0, Magenta = 1, Yellow = 2, Black = 3, PlateCount = 4 };
  static const char* plateSuffix(int plate) noexcept;

  // The first 11 bytes begin with "%!PS-Adobe-" or with the binary header's
  // magic C5 D0 D3 C6; a shorter file or a failed read answers false.
  static bool detect(IgcFileRaw* file);
  // The type an EPS save of type writes (gray, RGB or CMYK, 8 bits);
  // true when that loses information.
  static bool mapSavePixelType(IrsPixelType& type);

  // The save options (the default when bag is null or the key absent).
  static int encoding(const IgcBag* bag);               // 2
  static IgcFXY lowerLeft(const IgcBag* bag);           // (0, 0)
  static IgcString title(const IgcBag* bag);            // empty
  static IgcString creator(const IgcBag* bag);          // empty
  static bool isDcs(const IgcBag* bag);                 // false
  static IgcPow2 downSampleScale(const IgcBag* bag);    // exponent 1
  static bool hasTiffPreview(const IgcBag* bag);        // false
  static double tiffScale(const IgcBag* bag);           // 2.0
  static bool writeLikePhotoshop(const IgcBag* bag);    // false
  static bool useSeparationNames(const IgcBag* bag);    // false
  // The separation name of a plate (IgcKey_EpsCyanSeparation ...).
  static IgcString separationName(const IgcBag* bag, int plate);

 protected:
  IgcFfEps() = default;
  IgcFfEps(const IgcFfEps& other) : IgcFfBase(other) {}

  // A composite file and its separate plate files (null where there is
  // none), treated together. Renaming runs under "IgcFileRaw::RegistryLock":
  // the composite moves to path, each plate to path's folder under path's
  // name with the plate's suffix.
  using PlateFiles = std::array<IgcSmartPointer<IgcFileRaw>, PlateCount>;
  static void renameSet(IgcFileRaw* composite, const PlateFiles& plates, const IgcPathName& path);
  static void deleteSet(IgcFileRaw* composite, const PlateFiles& plates);
  static void closeSet(IgcFileRaw* composite, const PlateFiles& plates);
};

// name with its suffix set: a final ".eps" (any case) is replaced by suffix,
// otherwise suffix is appended.
IgcString IgcFfEpsSetPlateSuffix(const char* name, const char* suffix);

// A plate name taken from a file may only name a file of the composite's own
// folder: a plain name without separator, not "." or "..", not empty.
bool IgcFfEpsIsPlainFileName(const char* name) noexcept;
