/*
 * Builds default parameters with all colour components 255 and opacity 101.
 */
#include "IgcFf/IgcFfAlphaChannelParams.h"

alphaChannelParams alphaChannelParams::defaults() noexcept {
  alphaChannelParams p{};
  for (int16_t& c : p.color) c = 255;
  p.opacity = 101;
  return p;
}
