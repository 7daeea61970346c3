#pragma once
// The alpha-channel parameter record, shaped as the codec base's property
// header declares it, until that header is here: on merge this file and its
// source give way to IgcFf/IgcFfImageProps.h.

#include <cstdint>

struct alphaChannelParams {
  char name[256];         // NUL-terminated
  int16_t colorSpace;
  uint8_t colorIndicates;  // which areas the channel's colour marks
  int16_t color[4];
  uint16_t opacity;        // 101 marks the absence of display information

  // Empty name, colour space 0, colour indicates 0, colour (255, 255, 255, 255), opacity 101.
  static alphaChannelParams defaults() noexcept;
};
