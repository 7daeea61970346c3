#pragma once
// The common base of the JPEG decompressor and compressor codecs: the format
// detector with its head classification, the getters of the JPEG property
// keys, and the exception every libjpeg error of these codecs becomes.

#include <cstdint>

#include "Igc/IgcBag.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfBase.h"

class IgcFfJpeg : public IgcFfBase {
 public:
  // The detector of the image files: sniffHead at offset 0.
  static bool detect(IgcFileRaw* file);
  // Reads up to 256 bytes at offset and classifies them (classifyHead); a
  // read failure answers false. On success offset is the stream's start.
  static bool sniffHead(IgcFileRaw* file, std::int64_t& offset, bool& isWrapped, bool& isPhotoshop, bool& isExif);
  // The head of n bytes: a bare stream (FF D8 FF), the 124-byte wrapper
  // (0x10 at bytes 0 and 4; offset + 124 even when no stream follows) or a
  // 128-byte header; every test stays inside the n bytes.
  static bool classifyHead(const unsigned char* head, int n, std::int64_t& offset, bool& isWrapped,
                           bool& isPhotoshop, bool& isExif);

  // The JPEG keys through a bag (which may be null), or their defaults.
  static int dataOrder(const IgcBag* bag);           // 1
  static int quality(const IgcBag* bag);             // 75
  static bool isExif(const IgcBag* bag);             // false
  static double thumbnailScale(const IgcBag* bag);   // 0.0
  static bool sample2H1V(const IgcBag* bag);         // false
  // 1 present and true, 2 present and false, 0 absent.
  static int writeJfifHeader(const IgcBag* bag);
  static IgcString exifMake(const IgcBag* bag);      // "Unknown make"
  static IgcString exifModel(const IgcBag* bag);     // "Unknown model"
  // The three dates: a null text when absent.
  static IgcString exifDateTime(const IgcBag* bag);
  static IgcString exifOriginalDateTime(const IgcBag* bag);
  static IgcString exifDigitizedDateTime(const IgcBag* bag);

  // Throws IgcFfEx_JpegInternal with libjpeg's message as its detail.
  [[noreturn]] static void errorExit(const char* message);

 protected:
  IgcFfJpeg() = default;
  IgcFfJpeg(const IgcFfJpeg& other) : IgcFfBase(other) {}
};
