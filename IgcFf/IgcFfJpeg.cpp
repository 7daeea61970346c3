/*
 * Recognises JPEG data from its first bytes and reads JPEG options from a property bag with their
 * defaults. detect and sniffHead fetch up to 256 bytes and leave the decision to classifyHead,
 * which also finds where the JPEG starts behind a 124- or 128-byte prefix. The option getters
 * accept a bag without the key, so callers need no check of their own.
 */
#include "IgcFf/IgcFfJpeg.h"

#include <algorithm>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"

namespace {

// The start-of-image marker plus the 0xFF that opens the next marker. The caller must have three
// bytes at p.
bool isSoi(const unsigned char* p) { return p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }

// "Photoshop" wholly inside [from, n).
bool findPhotoshop(const unsigned char* head, int from, int n) {
  static const char kText[] = "Photoshop";
  for (int i = from; i + 9 <= n; ++i)
    if (head[i] == 'P' && std::memcmp(head + i, kText, 9) == 0) return true;
  return false;
}

IgcString stringOr(const IgcBag* bag, int key, const char* fallback) {
  IgcBagItemRef<IgcString> ref;
  ref.lookup(key, bag);
  return ref ? ref.get()->value() : IgcString(fallback);
}

}  // namespace

// offset is moved forward past a prefix, and on one path before the check that decides the result,
// so use it only when true is returned.
bool IgcFfJpeg::classifyHead(const unsigned char* head, int n, std::int64_t& offset, bool& isWrapped,
                             bool& isPhotoshop, bool& isExif) {
  isWrapped = isPhotoshop = isExif = false;
  // The prefix test below looks at head[4].
  if (n < 5) return false;
  if (isSoi(head)) {
    // "Exif" follows the two-byte start marker, the segment's marker and its length, hence offset
    // 6. Two zeros and the byte order end at byte 13, hence the minimum of 14.
    isExif = n >= 14 && std::memcmp(head + 6, "Exif", 4) == 0 &&
             ((head[12] == 'I' && head[13] == 'I') || (head[12] == 'M' && head[13] == 'M'));
    if (!isExif) isPhotoshop = findPhotoshop(head, 6, n);
    return true;
  }
  if (head[0] == 0x10 && head[4] == 0x10) {
    offset += 124;
    // 127 is the 124-byte prefix plus the three bytes isSoi reads.
    isWrapped = n >= 127 && isSoi(head + 124);
    return isWrapped;
  }
  if (n >= 133 && isSoi(head + 128)) {
    offset += 128;
    isPhotoshop = findPhotoshop(head, 134, n);
    return true;
  }
  return false;
}

bool IgcFfJpeg::sniffHead(IgcFileRaw* file, std::int64_t& offset, bool& isWrapped, bool& isPhotoshop, bool& isExif) {
  isWrapped = isPhotoshop = isExif = false;
  if (!file) return false;
  unsigned char head[256];
  int n = 0;
  try {
    const std::int64_t size = file->size() - offset;
    if (size < 5 || offset < 0) return false;
    n = static_cast<int>(std::min<std::int64_t>(size, sizeof head));
    file->read(head, n, offset);
  } catch (IgcException* e) {
    // A file that cannot be read counts as no JPEG; the exception stops here.
    IgcExceptionPtr drop(e);
    return false;
  }
  return classifyHead(head, n, offset, isWrapped, isPhotoshop, isExif);
}

bool IgcFfJpeg::detect(IgcFileRaw* file) {
  std::int64_t offset = 0;
  bool wrapped, photoshop, exif;
  return sniffHead(file, offset, wrapped, photoshop, exif);
}

int IgcFfJpeg::dataOrder(const IgcBag* bag) { return IgcBagValueOr<int>(bag, IgcKey_JpegDataOrder::id(), 1); }
int IgcFfJpeg::quality(const IgcBag* bag) { return IgcBagValueOr<int>(bag, IgcKey_JpegQuality::id(), 75); }
bool IgcFfJpeg::isExif(const IgcBag* bag) { return IgcBagValueOr<bool>(bag, IgcKey_JpegIsExif::id(), false); }
double IgcFfJpeg::thumbnailScale(const IgcBag* bag) {
  return IgcBagValueOr<double>(bag, IgcKey_JpegThumbnailScale::id(), 0.0);
}
bool IgcFfJpeg::sample2H1V(const IgcBag* bag) { return IgcBagValueOr<bool>(bag, IgcKey_JpegSample2H1V::id(), false); }

// Three answers: 0 for not given, 1 for yes, 2 for no. The compressor leaves the library's choice
// alone on 0.
int IgcFfJpeg::writeJfifHeader(const IgcBag* bag) {
  IgcBagItemRef<bool> ref;
  ref.lookup(IgcKey_JpegWriteJfifHeader::id(), bag);
  if (!ref) return 0;
  return ref.get()->value() ? 1 : 2;
}

IgcString IgcFfJpeg::exifMake(const IgcBag* bag) { return stringOr(bag, IgcKey_JpegExifMake::id(), "Unknown make"); }
IgcString IgcFfJpeg::exifModel(const IgcBag* bag) { return stringOr(bag, IgcKey_JpegExifModel::id(), "Unknown model"); }
IgcString IgcFfJpeg::exifDateTime(const IgcBag* bag) { return stringOr(bag, IgcKey_JpegExifDateTime::id(), nullptr); }
IgcString IgcFfJpeg::exifOriginalDateTime(const IgcBag* bag) {
  return stringOr(bag, IgcKey_JpegExifOriginalDateTime::id(), nullptr);
}
IgcString IgcFfJpeg::exifDigitizedDateTime(const IgcBag* bag) {
  return stringOr(bag, IgcKey_JpegExifDigitizedDateTime::id(), nullptr);
}

// Installed as the encoder's error handler. It must leave by throwing, as the library does not
// expect its error exit to return.
void IgcFfJpeg::errorExit(const char* message) { throw new IgcFfEx_JpegInternal(message, IgcNewWhere("IgcFfJpeg", 399)); }
