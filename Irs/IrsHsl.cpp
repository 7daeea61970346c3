/*
 * Converts between RGB and hue, lightness and saturation, with hue in degrees from 0 up to 360 and
 * the other values on a 0 to 1 scale. A hue of -1 marks a colour without one, and both directions
 * keep to that convention.
 */
#include "Irs/IrsHsl.h"

#include <algorithm>
#include <cmath>

void IrsNormalizeHue(double& h) {
  if (!std::isfinite(h)) {
    h = -1;
    return;
  }
  // What adding or subtracting 360 until the hue is in range gives, in one step.
  h = std::fmod(h, 360.0);
  // fmod keeps the sign: -30 stays -30 and becomes 330 here.
  if (h < 0) h += 360;
  // A tiny negative hue plus 360 can round to exactly 360, which must wrap to 0.
  if (h >= 360) h -= 360;
}

void IrsRgbToHsl(double r, double g, double b, double& h, double& l, double& s) {
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  l = (max + min) * 0.5;
  const double d = max - min;
  if (d == 0) {
    s = 0;
    h = -1;
    return;
  }
  s = l <= 0.5 ? d / (max + min) : d / (2 - max - min);
  double hp = 0;
  if (r == max)
    hp = (g - b) / d;
  else if (g == max)
    hp = (b - r) / d + 2;
  else if (b == max)
    hp = (r - g) / d + 4;
  h = hp * 60;
  IrsNormalizeHue(h);
}

void IrsHslToRgb(double h, double l, double s, double& r, double& g, double& b) {
  // The negated test also catches NaN, which h < 0 would miss.
  if (s == 0 || !(h >= 0)) {
    r = g = b = l;
    return;
  }
  IrsNormalizeHue(h);
  if (h < 0) {  // not finite
    r = g = b = l;
    return;
  }
  const double hp = h / 60;
  const double m2 = l > 0.5 ? l + s - l * s : l * (1 + s);
  const double m1 = l > 0.5 ? l * s + (l - s) : l - l * s;
  const double d = m2 - m1;
  switch (static_cast<int>(hp)) {
    case 0:
      r = m2, g = m1 + d * hp, b = m1;
      break;
    case 1:
      r = m2 - d * (hp - 1), g = m2, b = m1;
      break;
    case 2:
      r = m1, g = m2, b = m1 + d * (hp - 2);
      break;
    case 3:
      r = m1, g = m2 - d * (hp - 3), b = m2;
      break;
    case 4:
      r = m1 + d * (hp - 4), g = m1, b = m2;
      break;
    default:
      r = m2, g = m1, b = m2 - d * (hp - 5);
      break;
  }
}
