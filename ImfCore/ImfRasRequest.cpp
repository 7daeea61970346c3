/*
 * Decides whether a requested area should be served as a mosaic, going by the request's flags, the
 * cells' overhang past the image and odd cell sizes.
 */
#include "ImfCore/ImfRasRequest.h"

ImfRasRequest::ImfRasRequest() : fill(IrsDefaultPixelValue) {}

namespace {

bool inside(const IgcRect& r, const IgcRect& in) {
  return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1;
}

}  // namespace

bool ImfRasRequest::useMosaic(IgcXY cell, const IgcRect& image, const IgcRectArea& area,
                              const IgcRectArea& cover) const {
  if (mosaicIfSeveralCells && cover.area() > 1) return true;
  const IgcRect b = area.bounds();
  if (mosaicIfMisaligned) {
    // The cover counts in cells and is cut to the image: columns 1 to 3 of width 256 in an image
    // 600 wide give 256 to 600, and a request for exactly that is aligned.
    IgcRect c = cover.bounds();
    IgcRect cells(int(int64_t(c.x0) * cell.x), int(int64_t(c.y0) * cell.y), int(int64_t(c.x1) * cell.x),
                  int(int64_t(c.y1) * cell.y));
    cells &= image;
    if (cells != b) return true;
  }
  if (!inside(b, image) && cell.x > 0 && cell.y > 0) {
    // Rounded up to whole cells, an image 600 wide ends at 768, so the strip from 600 to 768 is
    // overhang.
    const int64_t gx1 = (int64_t(image.x1) + cell.x - 1) / cell.x * cell.x;
    const int64_t gy1 = (int64_t(image.y1) + cell.y - 1) / cell.y * cell.y;
    IgcRect right(image.x1, image.y0, int(gx1), int(gy1));
    IgcRect below(image.x0, image.y1, int(gx1), int(gy1));
    if ((!right.isEmpty() && area.intersects(right)) || (!below.isEmpty() && area.intersects(below))) return true;
  }
  if (!mosaicIfOddCells) return false;
  const int iw = image.x1 - image.x0, ih = image.y1 - image.y0;
  // An odd cell width passes only if one cell spans the image's width and the request stays within
  // it; the height follows the same rule.
  if ((cell.x & 1) && (cell.x != iw || b.x0 < image.x0 || b.x1 > image.x1)) return true;
  if ((cell.y & 1) && (cell.y != ih || b.y0 < image.y0 || b.y1 > image.y1)) return true;
  return false;
}
