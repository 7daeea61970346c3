/*
 * Does the size arithmetic that the file formats share: scaled image rectangles, strip heights and
 * rounding to a multiple. It also holds the common refusal to save onto an existing file.
 */
#include "ImfFile/ImfFileGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "Igc/IgcException.h"
#include "IgcFf/IgcFf_Types.h"

#include "ImfCore/ImfStripSize.h"

IgcRect ImfFileScaledRect(IgcXY size, double scale) {
  double x0 = 0, y0 = 0, x1 = size.x * scale, y1 = size.y * scale;
  // A negative scale mirrors the image, so the corners are swapped to keep left below right and
  // top below bottom.
  if (scale < 0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // Rounding goes outwards to keep partly covered pixels: 101 at 0.5 is 50.5 and becomes 51.
  return IgcRect(static_cast<int32_t>(std::floor(x0)), static_cast<int32_t>(std::floor(y0)),
                 static_cast<int32_t>(std::ceil(x1)), static_cast<int32_t>(std::ceil(y1)));
}

int32_t ImfFileStripRows(IgcXY size, int level) {
  if (size.x <= 0 || size.y <= 0) return 0;
  int n = 0;
  while (n < 31 && (int64_t{1} << n) < size.y) ++n;
  // The wanted height is the next power of two, so 1000 rows ask for 1024. At n = 31 the value
  // exceeds int32_t and is capped.
  const int64_t wanted = std::min<int64_t>(int64_t{1} << n, std::numeric_limits<int32_t>::max());
  return ImfStripSize(size.x, size.y, size.x, static_cast<int32_t>(wanted), level).y;
}

int32_t ImfFileRoundUp(int64_t v, int32_t m) {
  // With m = 16, 37 becomes 48. A result beyond int32_t falls back to the largest multiple that
  // fits, here 2147483632.
  const int64_t r = (v + m - 1) / m * m;
  return r > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() / m * m
                                                 : static_cast<int32_t>(r);
}

void ImfFileRefuseSaveOntoExisting(int formatCode) {
  const std::string text = std::string("Saving onto an existing ") + IgcFfFormatName(formatCode) + " file";
  throw new IgcEx_Unsupported(IgcNewWhere("ImfFile", __LINE__), text.c_str());
}
