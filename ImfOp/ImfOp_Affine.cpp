#include "ImfOp/ImfOp_Affine.h"

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "ImfOp/ImfAffinePlan.h"
#include "ImfOp/ImfOp_AffineState_.h"

void ImfOp_AffineParams::setOrientation(IgcSymmetry k) {
  matrix = IgcAffine();
  matrix.setSymmetry(k, 0.0, 0.0);
  matrix.snap(epsilon);
}

void ImfOp_AffineParams::setOutputRect(const IgcRect& r) {
  outputRect = r;
  outputRectSet = true;
  outputRectAutomatic = false;
}

ImfOp_Affine::ImfOp_Affine(const ImfOp_AffineParams& p) noexcept
    : ImfNode(static_cast<IgcRefCount2*>(this)), params(p) {}

ImfOp_Affine::~ImfOp_Affine() = default;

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
  ImfOp_AffineParams p = params;
  // A matrix without a finite scale, or whose output leaves the
  // coordinate range, has no level to read nor tiles to cover: the node
  // passes its input through unchanged.
  IgcRect r;
  if (!ImfAffinePlan::acceptsMatrix(p.matrix) || !ImfAffinePlan::outputRectFor(p.matrix, dims, pos, r)) {
    p.matrix = IgcAffine();
    ImfAffinePlan::outputRectFor(p.matrix, dims, pos, r);
  }
  if (!p.outputRectSet) {
    p.setOutputRect(r);
    p.outputRectAutomatic = true;
  }
  if (!state_) {
    state_ = IgcSmartPointer<ImfOp_AffineState_>(new ImfOp_AffineState_(p, pred->peekState(), dims, pos));
    state_->freeze();
  }
  params.composite = state_->plan.composite;
  params.compositeValid = true;
  const IgcXY out = state_->plan.outputDims();
  changedArea_ = IgcRectArea(IgcRect(out));
  changedArea_.addRect(IgcRect(dims));
  writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), out));
  writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), state_->plan.outputRect.minXY()));
  ImfNode::connect();
}

void ImfOp_Affine::disconnect() {
  state_.release();
  ImfNode::disconnect();
}

void ImfOp_Affine::becomeZombie() { disconnect(); }
