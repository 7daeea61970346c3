/*
 * Turns a format code into display text by using it as an index, so the order of the names must
 * follow the codes.
 */
#include "IgcFf/IgcFf_Types.h"

const char* IgcFfFormatName(int code) noexcept {
  static const char* const kNames[] = {
      "No format",
      "BMP",
      "DCS (Desktop Color Separation)",
      "DSCT",
      "Encapsulated PostScript (EPS)",
      "Flash Pix",
      "GIF (Graphics Interchange Format)",
      "JPEG",
      "PCX (PC Paintbrush)",
      "Kodak Professional Digital Camera",
      "Portable Document Format (PDF)",
      "PICT",
      "PNG (Portable Network Graphics)",
      "PSD (Photoshop)",
      "Scitex CT",
      "Targa",
      "Tagged Image File Format (TIFF)",
      "Lead Tools file",
  };
  constexpr int kCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  // The 18 names end at index 17, so a name added or dropped alone stops the build.
  static_assert(kCount == IgcFf_Types::kLead + 1);
  if (code < 0 || code >= kCount) return "<unrecognized file format>";
  return kNames[code];
}
