/*
 * Applies a 3x3 kernel through ImfConvolve3x3. freeze takes the area from the predecessor before
 * the base class freezes, so clone carries only the kernel.
 */
#include "ImfOp/ImfOp_Convolution3x3.h"

#include <sstream>
#include <string>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfConvolve3x3.h"

void ImfOp_Convolution3x3::freeze() {
  if (ImfNode* pred = predecessorNode()) setArea(IgcRectArea(pred->bounds()));
  ImfOp_FilterNxN::freeze();
}

void ImfOp_Convolution3x3::computeRect(IrsRas& dst, const IrsRasConst& src) const {
  ImfConvolve3x3(dst, src, kernel);
}

IgcSmartPointer<ImfNode> ImfOp_Convolution3x3::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Convolution3x3(kernel));
  return n;
}

void ImfOp_Convolution3x3::store(IgcStorableWriter& out) const {
  std::ostringstream os;
  os << "ImfOp_Convolution3x3 " << objectId() << "\n" << area() << "\n" << kernel;
  std::string text = os.str();
  // The streamed text holds several lines, while writeLine is handed one at a time, so it is split
  // at the newlines.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.writeLine(line.c_str());
}
