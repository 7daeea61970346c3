#pragma once
// The image node of every geometric change (rotation, skew, flip, crop,
// resampling): it holds the transform's record and, once connected, an
// image state of its own that owns the output geometry and maps each output
// tile back into the input (ImfAffinePlan).

#include "Igc/IgcAffine.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfNode.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsPixelValue.h"

class ImfOp_AffineState_;

// The transform's record, copied by value into the node and its state.
struct ImfOp_AffineParams {
  ImfOp_AffineParams() = default;
  // Every field; the path and its name only when pathOp is 1..7 (else the
  // destination keeps its own).
  ImfOp_AffineParams(const ImfOp_AffineParams& other);
  ImfOp_AffineParams& operator=(const ImfOp_AffineParams& other);

  // What freeze does with the paths (ImfOp_AffineState_::applyPathOp): 0
  // and values outside 1..8 map every path through the transform.
  int32_t pathOp = 0;
  IgcPath path;               // the path operations 1, 3, 4 and 5 use
  char pathName[256] = {};    // zero-terminated: the name for operations 1 to 4 and 7
  IgcAffine matrix;         // input to output, image-position coordinates
  double epsilon = 1e-15;   // snapping tolerance of the matrix
  Irs::FilterId filter = Irs::Bilinear;
  IrsPixelValue background;  // pixel type 0: unset
  IgcRect outputRect;        // image-position coordinates
  bool outputRectSet = false;
  bool reservedFlag = true;
  IgcAffine composite;  // input pixels to output pixels, filled at connect
  bool compositeValid = false;
  bool outputRectAutomatic = true;

  // The matrix of the orientation about (0, 0), snapped.
  void setOrientation(IgcSymmetry k);
  void setOutputRect(const IgcRect& r);
  // pathName := name, cut to 255 bytes.
  void setPathName(const char* name) noexcept;
};

class ImfOp_Affine : public ImfNode, public IgcRefCount2 {
 public:
  explicit ImfOp_Affine(const ImfOp_AffineParams& params) noexcept;
  ~ImfOp_Affine() override;

  IgcSmartPointer<ImfImageState> getState() override;
  ImfImageState* peekState() override;
  IgcSmartPointer<ImfNode> clone() const override;
  IgcRectArea changedArea() override { return changedArea_; }
  // "ImfOp_Affine <id>", then matrix, epsilon, filter, outputRectSet (0 or
  // 1), outputRect when set, reservedFlag (0 or 1), one a line.
  void store(IgcStorableWriter& out) const override;
  // Builds and freezes the state once: the output rectangle when none was
  // given, the composite matrix, the level; then the node's dimensions. A
  // matrix ImfAffinePlan refuses (no finite scale, an output beyond 2^30)
  // is taken as the identity.
  void connect() override;
  bool isConnected() const override { return ImfNode::isConnected(); }
  void disconnect() override;

  ImfOp_AffineParams params;

 protected:
  void becomeZombie() override;

 private:
  IgcRectArea changedArea_;
  IgcSmartPointer<ImfOp_AffineState_> state_;
};
