// The storable forms of the point operators that have one: the class line
// with the object id, then the operator's lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_SelectiveColor.h"

namespace {

// Stores a few operator nodes as text and looks for their class line and parameter lines in it.
// The nodes are written as constructed, without being pushed on an image. The writer sits in an
// inner block so that it is finished and destroyed before the stream's text is taken.
std::string stored(const ImfNode& node) {
  std::ostringstream ss;
  {
    IgcStorableWriter w(ss, false, IgcStorableLittleEndian);
    node.store(w);
  }
  return ss.str();
}

// Uses the area's own output operator for the expected text, so the test does not fix how an area
// is printed.
std::string printed(const IgcRectArea& a) {
  std::ostringstream os;
  os << a;
  return os.str();
}

TEST(ImfOpPointStorable, ClassLineThenTheParameters) {
  const IgcRectArea area{IgcRect(0, 0, 30, 20)};
  int8_t adj[40] = {};
  // Only the first and the last of the 40 values are set, so a list cut short or shifted shows up.
  adj[0] = -5, adj[39] = 100;
  IgcSmartPointer<ImfNode> ops[] = {
      IgcSmartPointer<ImfNode>(new ImfOp_Invert(area)),
      IgcSmartPointer<ImfNode>(new ImfOp_BrightnessContrast(0.25, -0.5)),
      IgcSmartPointer<ImfNode>(new ImfOp_HueSaturation(-30, 40, 7)),
      IgcSmartPointer<ImfNode>(new ImfOp_SelectiveColor(area, adj, 1)),
  };
  std::string values;
  for (int i = 0; i < 40; ++i) values += std::to_string(adj[i]) + " ";
  // Object ids are given out at run time and are therefore read from the nodes. The hue/saturation
  // node was given no area and is expected to print a default one.
  const std::string want[] = {
      "ImfOp_Invert " + std::to_string(ops[0]->objectId()) + "\n" + printed(area) + "\n",
      "ImfOp_BrightnessContrast " + std::to_string(ops[1]->objectId()) + "\n0.25 -0.5\n",
      "ImfOp_HueSaturation " + std::to_string(ops[2]->objectId()) + "\n" + printed(IgcRectArea()) + "\n-30 40 7\n",
      "ImfOp_SelectiveColor " + std::to_string(ops[3]->objectId()) + "\n" + printed(area) + "\n1\n" + values + "\n",
  };
  for (int i = 0; i < 4; ++i) {
    const std::string s = stored(*ops[i]);
    EXPECT_NE(s.find(want[i]), std::string::npos) << s << "\nwanted\n" << want[i];
  }
}

}  // namespace
