/*
 * Implements a node that applies an affine transform to its predecessor's image. connect() checks
 * the matrix against the input, settles the output rectangle, builds and freezes a state object,
 * and publishes the resulting size, position and paths in the node's bag. The pixel work belongs
 * to that state, which disconnect() drops. The parameters outlive it and are what clone() and
 * store() work from.
 */
#include "ImfOp/ImfOp_Affine.h"

#include <cstring>
#include <sstream>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "ImfOp/ImfAffinePlan.h"
#include "ImfOp/ImfOp_AffineState_.h"

ImfOp_AffineParams::ImfOp_AffineParams(const ImfOp_AffineParams& other) { *this = other; }

ImfOp_AffineParams& ImfOp_AffineParams::operator=(const ImfOp_AffineParams& o) {
  if (this == &o) return *this;
  pathOp = o.pathOp;
  // Path operations outside 1..7 read neither path nor name, so the target keeps its own values
  // for both.
  if (o.pathOp >= 1 && o.pathOp <= 7) {
    path = o.path;
    std::memcpy(pathName, o.pathName, sizeof pathName);
  }
  matrix = o.matrix;
  epsilon = o.epsilon;
  filter = o.filter;
  background = o.background;
  outputRect = o.outputRect;
  outputRectSet = o.outputRectSet;
  reservedFlag = o.reservedFlag;
  composite = o.composite;
  compositeValid = o.compositeValid;
  outputRectAutomatic = o.outputRectAutomatic;
  return *this;
}

// Longer names are cut to the buffer size less one, leaving room for the terminator; null gives an
// empty name.
void ImfOp_AffineParams::setPathName(const char* name) noexcept {
  const size_t n = name ? strnlen(name, sizeof pathName - 1) : 0;
  if (n) std::memcpy(pathName, name, n);
  pathName[n] = 0;
}

// Replaces the whole matrix and snaps it with the current epsilon, so a different epsilon has to
// be set beforehand.
void ImfOp_AffineParams::setOrientation(IgcSymmetry k) {
  matrix = IgcAffine();
  matrix.setSymmetry(k, 0.0, 0.0);
  matrix.snap(epsilon);
}

// Clearing the automatic flag makes clone() keep this rectangle.
void ImfOp_AffineParams::setOutputRect(const IgcRect& r) {
  outputRect = r;
  outputRectSet = true;
  outputRectAutomatic = false;
}

ImfOp_Affine::ImfOp_Affine(const ImfOp_AffineParams& p) noexcept
    : ImfNode(static_cast<IgcRefCount2*>(this)), params(p) {}

ImfOp_Affine::~ImfOp_Affine() = default;

// The result is empty until connect() has run with a predecessor, and again after disconnect().
IgcSmartPointer<ImfImageState> ImfOp_Affine::getState() {
  IgcSmartPointer<ImfImageState> s;
  s.set(state_.get());
  return s;
}

ImfImageState* ImfOp_Affine::peekState() { return state_.get(); }

IgcSmartPointer<ImfNode> ImfOp_Affine::clone() const {
  ImfOp_AffineParams p = params;
  if (p.outputRectAutomatic) p.outputRectSet = false;  // computed again when connected
  IgcSmartPointer<ImfNode> n(new ImfOp_Affine(p));
  return n;
}

void ImfOp_Affine::connect() {
  ImfNode* pred = predecessorNode();
  if (!pred) return;
  setInherited(pred->readBag());
  const IgcXY dims = pred->dim();
  const IgcXY pos = pred->position();
  // Work on a copy: a substituted matrix or computed rectangle must not enter params, which
  // store() writes and a later connect() starts from.
  ImfOp_AffineParams p = params;
  // A matrix without a finite scale, or whose output leaves the
  // coordinate range, has no level to read nor tiles to cover: the node
  // passes its input through unchanged.
  IgcRect r;
  if (!ImfAffinePlan::acceptsMatrix(p.matrix) || !ImfAffinePlan::outputRectFor(p.matrix, dims, pos, r)) {
    p.matrix = IgcAffine();
    // The rectangle is computed again because r has to match the replacement matrix.
    ImfAffinePlan::outputRectFor(p.matrix, dims, pos, r);
  }
  if (!p.outputRectSet) {
    p.setOutputRect(r);
    // Must follow setOutputRect(), which clears this flag.
    p.outputRectAutomatic = true;
  }
  // An existing state is kept, so new parameters or a new input take effect only after
  // disconnect(). Freezing comes before the reads below, since it fills the properties that are
  // copied from the state.
  if (!state_) {
    state_ = IgcSmartPointer<ImfOp_AffineState_>(new ImfOp_AffineState_(p, pred->peekState(), dims, pos));
    state_->freeze();
  }
  params.composite = state_->plan.composite;
  params.compositeValid = true;
  const IgcXY out = state_->plan.outputDims();
  // Covers both the output and the input extent, so when the output is smaller, the area the input
  // filled still counts as changed.
  changedArea_ = IgcRectArea(IgcRect(out));
  changedArea_.addRect(IgcRect(dims));
  writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), out));
  writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), state_->plan.outputRect.minXY()));
  const IgcBag* made = state_->props().readBag();
  for (int i = 0; i < ImfOp_AffineState_::kPathKeyCount; ++i)
    if (const int key = ImfOp_AffineState_::pathKeys()[i]; made && made->find(key))
      writableBag()->put(new IgcBagItem_IgcPath(key, IgcBagValueOr(made, key, IgcPath())));
  ImfNode::connect();
}

// The rectangle is written only when the flag before it is 1, so a reader must test that flag
// first. The text is composed whole and then split, as writeLine() is given one line at a time.
void ImfOp_Affine::store(IgcStorableWriter& out) const {
  std::ostringstream os;
  os << "ImfOp_Affine " << objectId() << "\n" << params.matrix << "\n" << params.epsilon << "\n"
     << static_cast<int>(params.filter) << "\n" << (params.outputRectSet ? 1 : 0) << "\n";
  if (params.outputRectSet) os << params.outputRect << "\n";
  os << (params.reservedFlag ? 1 : 0) << "\n";
  std::istringstream lines(os.str());
  for (std::string line; std::getline(lines, line);) out.writeLine(line.c_str());
}

void ImfOp_Affine::disconnect() {
  state_.release();
  ImfNode::disconnect();
}

void ImfOp_Affine::becomeZombie() { disconnect(); }
