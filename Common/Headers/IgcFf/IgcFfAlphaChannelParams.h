#pragma once
// The name and display parameters of an image's extra alpha channel, as the
// property bag and the Photoshop resources carry them. Copied by value.

#include <cstdint>

struct alphaChannelParams {
  char name[256] = {};            // NUL-terminated
  std::int16_t colorSpace = 0;
  unsigned char colorIndicates = 0;  // which areas the channel's colour marks
  std::int16_t color[4] = {255, 255, 255, 255};
  std::uint16_t opacity = 101;    // 101: no display information
};
