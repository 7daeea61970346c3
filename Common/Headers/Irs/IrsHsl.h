#pragma once
// RGB to hue, lightness and saturation and back. Components, lightness and
// saturation lie in [0, 1]; hue is in degrees in [0, 360), or -1 where it is
// undefined (grays).

// Brings a hue into [0, 360). A hue that is not a finite number becomes -1
// (undefined).
void IrsNormalizeHue(double& h);

void IrsRgbToHsl(double r, double g, double b, double& h, double& l, double& s);

// A gray of lightness l when s is 0 or the hue is undefined (negative, or
// not a finite number).
void IrsHslToRgb(double h, double l, double s, double& r, double& g, double& b);
