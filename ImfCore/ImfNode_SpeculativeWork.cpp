/*
 * Requests tiles of a newly connected node ahead of demand. Planning picks cells within a pixel
 * budget, first around the hot list's entries and then over the changed area. A posted work item
 * later turns them into tiles, wants them together and gives the wanter to the node. Until it
 * runs, the item holds a reference to itself but only the node's memory, so a node may die first
 * and the work is then dropped.
 */
#include "ImfCore/ImfNode_SpeculativeWork.h"

#include <cmath>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcWorkSettings.h"
#include "IgcWork/IgcWorkSupplierNode.h"
#include "IgcWork/IgcWork_Wanter.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfNode.h"
#include "ImfCore/ImfTAS_Hotlist.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"

namespace {

// Appends the cells of size cell at the scale that meet rect (pixels at that
// scale), row by row, while the budget lasts; false once it is reached.
bool addCells(std::vector<ImfTileAddrSpatial>& out, const IgcRect& rect, double scale, IgcXY cell, int64_t budget,
              int64_t& used) {
  // Nothing to add is not the end: the result still says whether budget is left for the next
  // rectangle.
  if (cell.x <= 0 || cell.y <= 0 || rect.isEmpty()) return used < budget;
  // Floor instead of integer division keeps negative edges rounding outward: -10 with cells of 256
  // gives cell -1, not 0. A span from 300 to 520 takes columns 1 and 2.
  auto down = [](int v, int d) { return int(std::floor(double(v) / d)); };
  auto up = [](int v, int d) { return int(std::ceil(double(v) / d)); };
  for (int row = down(rect.y0, cell.y); row < up(rect.y1, cell.y); ++row)
    for (int col = down(rect.x0, cell.x); col < up(rect.x1, cell.x); ++col) {
      if (used >= budget) return false;
      out.emplace_back(scale, col, row, cell.x, cell.y);
      used += int64_t(cell.x) * cell.y;
    }
  return used < budget;
}

}  // namespace

std::vector<ImfTileAddrSpatial> ImfNode_SpeculativeWork::plan(ImfNode& node) {
  std::vector<ImfTileAddrSpatial> out;
  ImfImageState* state = node.peekState();
  if (!state) return out;
  const int bytes = (state->pixelType().bitsPerPixel() + 7) / 8;
  if (bytes <= 0) return out;
  // The byte limit becomes pixels. At 4 bytes a pixel, 4000000 bytes allow 1000000 pixels; the
  // budget is tested before each cell is added, so cells of 256 by 256 stop after the 16th,
  // slightly over it.
  const int64_t budget = IgcWorkSettings::liveNodeConnectBytes() / bytes;
  int64_t used = 0;

  // The usable scales: cells no larger than (2g)^2; a larger primary level
  // is skipped, a larger derived one ends the scan.
  const int64_t g = ImfTileSettings::tileDim();
  // With 5 levels this is 1/16. Powers of two are exact in a double, so halving reaches it without
  // rounding error.
  const double smallest = std::ldexp(1.0, 1 - ImfTileSettings::kPyramidLevels);
  double lo = 0, hi = 0;
  for (double s = 1.0; s >= smallest; s /= 2) {
    const IgcXY cell = state->tileSizeAtScale(s);
    if (int64_t(cell.x) * cell.y > 4 * g * g) {
      if (state->scaleClass(s) == 0) continue;
      break;
    }
    if (hi == 0) hi = s;
    lo = s;
  }
  // A single usable scale is not enough; without at least two, nothing is planned.
  if (hi == 0 || !(lo < hi)) return out;

  if (ImfTAS_HotlistSet* hot = node.hotList()) {
    for (const ImfTAS_Hotlist& e : hot->recency()) {
      if (e.scale < lo || e.scale > hi) continue;
      // An entry's cells may differ in size from this state's, so its pixels are covered anew:
      // entry 1 of width 512 becomes columns 2 and 3 of width 256.
      const IgcRect r(e.x * e.width, e.y * e.height, (e.x + 1) * e.width, (e.y + 1) * e.height);
      if (!addCells(out, r, e.scale, state->tileSizeAtScale(e.scale), budget, used)) return out;
    }
  }
  const IgcRectArea changed = node.changedArea();
  // The coarsest scale goes first, where the changed area takes the fewest pixels, so a small
  // budget reaches more of it.
  for (double s = lo; s <= hi; s *= 2) {
    IgcRectArea a = changed;
    a.scale(s, s);
    for (const IgcRect& r : a)
      if (!addCells(out, r, s, state->tileSizeAtScale(s), budget, used)) return out;
  }
  return out;
}

ImfNode_SpeculativeWork::ImfNode_SpeculativeWork(ImfNode& node, std::vector<ImfTileAddrSpatial> planned)
    : node_(&node), nodeMemory_(node.refCounted()), planned_(std::move(planned)) {}

void ImfNode_SpeculativeWork::start(ImfNode& node, std::vector<ImfTileAddrSpatial> planned) {
  auto* w = new ImfNode_SpeculativeWork(node, std::move(planned));
  w->adopt();
  w->self_.set(w);
  w->release();  // the self reference alone keeps it until it has run
  w->setWantRank(node.priorityRank());
  w->postTryRun();
}

void ImfNode_SpeculativeWork::doWork() {
  // Moved to a local, the self reference ends with this function, whichever way it returns.
  IgcSmartPointer<ImfNode_SpeculativeWork> self = std::move(self_);
  IgcSmartPointer<ImfNode> node;
  // The node is taken before its memory is let go; the other way round, node_ could point to freed
  // memory. It stays empty if the node is already dying.
  node.set(node_);
  nodeMemory_.release();
  if (!node) return;
  ImfImageState* state = node->peekState();
  if (!state) return;
  IgcWorkNode::SupplierList links;
  for (const ImfTileAddrSpatial& s : planned_) {
    ImfTileAddr addr(s, state, uint8_t(state->pixelType().id()));
    // Planning rounds out to whole cells without looking at the image's bounds, so some may lie
    // outside.
    if (addr.isOutside(*state)) continue;
    if (IgcSmartPointer<ImfTile> t = addr.tile()) links.append(new IgcWorkSupplierNode(t.get()));
  }
  IgcSmartPointer<IgcWork_Wanter> wanter(new IgcWork_Wanter(links));
  IgcWork_Wanter::want(wanter.get(), node->priorityRank());
  // The node keeps the wanter, and its disconnect lets go of it.
  node->setSpeculativeWork(wanter.get());
}

void ImfNode_SpeculativeWork::failed(IgcException* e) {
  if (e) IgcPostException(e);
}
