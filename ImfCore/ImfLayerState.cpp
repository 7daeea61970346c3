/*
 * Pairs an image state with layer parameters so that equal layers can be recognised by comparison
 * and hash. Colour and options count for matte layers only; for others the constructor resets them
 * and both operations leave them out.
 */
#include "ImfCore/ImfLayerState.h"

bool ImfIsMatteType(const IrsPixelType& type) { return type.colorGroup() == Irs::CG_Matte; }

ImfLayerState::ImfLayerState(ImfImageState* state, const ImfLayerParams& params) : params_(params) {
  state_.set(state);
  // A null state counts as not matte and gets the same reset.
  matte_ = state_ && ImfIsMatteType(state_->pixelType());
  if (!matte_) {
    params_.color = ImfLayerColor();
    for (uint8_t& o : params_.options) o = 0;
    params_.setBits = ImfLayerParams::kColorSet | ImfLayerParams::kOption0Set | ImfLayerParams::kOption1Set |
                      ImfLayerParams::kUseMaskAsIsSet;
  }
}

bool ImfLayerState::operator==(const ImfLayerState& o) const noexcept {
  // States are compared by address, not by content. The set bits are not compared, so layers that
  // differ only in those are equal.
  if (state_.get() != o.state_.get() || params_.opacityA != o.params_.opacityA ||
      params_.opacityB != o.params_.opacityB || params_.offset != o.params_.offset)
    return false;
  if (!matte_) return true;
  return params_.color.sameAs(o.params_.color) && params_.options[0] == o.params_.options[0] &&
         params_.options[1] == o.params_.options[1] && params_.options[2] == o.params_.options[2];
}

// Must not draw on anything that operator== ignores, or equal layers could get different hashes
// and no longer be found in a table.
uint32_t ImfLayerState::hash() const noexcept {
  uint32_t s = uint32_t(reinterpret_cast<uintptr_t>(state_.get()) >> 3);
  uint32_t a = uint32_t(params_.opacityA), b = uint32_t(params_.opacityB);
  uint32_t h = a ^ b ^ s ^ ((a ^ s) << 5);
  h = h ^ uint32_t(params_.offset.x) ^ (h << 5);
  h = h ^ uint32_t(params_.offset.y) ^ (h << 5);
  if (matte_) {
    for (uint32_t v : {uint32_t(params_.color.red), uint32_t(params_.color.green), uint32_t(params_.color.blue),
                       uint32_t(params_.options[0]), uint32_t(params_.options[1]), uint32_t(params_.options[2])})
      h = h ^ v ^ (h << 5);
  }
  return h;
}
