#pragma once
// One layer as a group's state sees it: the layer image's state at that
// moment and the layer's parameters. For a state whose pixel type is not a
// matte type, colour and options are reset to their defaults (all set bits
// on), so layer states of ordinary images differ only in state, opacities
// and offset.

#include <cstdint>

#include "Igc/IgcRefCount.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfLayerParams.h"

class ImfLayerState : public IgcRefCount {
 public:
  // A strong reference on the state unless it is dying (then empty).
  ImfLayerState(ImfImageState* state, const ImfLayerParams& params);

  ImfImageState* state() const noexcept { return state_.get(); }
  const ImfLayerParams& params() const noexcept { return params_; }
  // The state's pixel type is a matte type (a mask layer).
  bool isMatte() const noexcept { return matte_; }

  bool operator==(const ImfLayerState& o) const noexcept;
  uint32_t hash() const noexcept;

 private:
  IgcSmartPointer<ImfImageState> state_;
  ImfLayerParams params_;
  bool matte_ = false;
};

// Whether a pixel type is of the matte colour group.
bool ImfIsMatteType(const IrsPixelType& type);
