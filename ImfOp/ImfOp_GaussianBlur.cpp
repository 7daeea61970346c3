/*
 * Builds a node around a body made from the radius, and takes its border from that body.
 */
#include "ImfOp/ImfOp_GaussianBlur.h"

ImfOp_GaussianBlur::ImfOp_GaussianBlur(const IgcRectArea& area, double radius) noexcept : body(radius) {
  border = body.border;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_GaussianBlur::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_GaussianBlur(area(), body.radius));
  return n;
}
