/*
 * Keeps tile keys in a hash table for lookup and in a list for order, with each node linked into
 * both. The set owns its nodes, and deleting a node is how it leaves.
 */
#include "ImfCore/ImfTileAddrSet.h"

ImfTAS_HL_Node::~ImfTAS_HL_Node() {
  IgcDqNode<ImfTAS_HL_Node, ImfTAS_HL_Cmp, ImfTAS_HL_Node_d>::unlink();
  if (IgcHashT_* t = table()) t->remove(this);
}

// The loop ends because a node's destructor unlinks it from the list.
ImfTileAddrSet::~ImfTileAddrSet() {
  while (ImfTAS_HL_Node* n = list_.first()) delete n;
}

ImfTAS_HL_Node* ImfTileAddrSet::add(const ImfTAS_HL_Key& key) {
  auto* node = new ImfTAS_HL_Node(key);
  try {
    // The table comes first since its insert may throw; the node is then in no list yet.
    table_.insert(node);
  } catch (...) {
    delete node;
    throw;
  }
  list_.append(node);
  return node;
}

void ImfTileAddrSet::addArea(const IgcRectArea& area, double scale, const IgcXY& tileSize) {
  for (const IgcRect& r : area)
    for (int row = r.y0; row < r.y1; ++row)
      for (int col = r.x0; col < r.x1; ++col) {
        ImfTAS_HL_Key key(ImfTileAddrSpatial(scale, col, row, tileSize.x, tileSize.y));
        if (!contains(key)) add(key);
      }
}

int ImfTileAddrSet::takeRun(ImfTAS_HL_List& source, int n) {
  int taken = 0;
  ImfTAS_HL_Key last;
  while (ImfTAS_HL_Node* node = source.first()) {
    // Once n nodes are taken, the run still goes on to the end of its row: with n = 3 and five
    // leading nodes of equal y and scale, all five move.
    if (taken >= n && (taken == 0 || node->y != last.y || node->scale != last.scale)) break;
    last = *node;
    delete node;
    if (!contains(last)) add(last);
    ++taken;
  }
  return taken;
}
