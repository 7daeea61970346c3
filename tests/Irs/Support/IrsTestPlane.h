#pragma once
// Test helper: a raster over memory the test owns, with a sample model of its
// own (rows of n samples per pixel, packed samples most significant bits
// first), so expected results are computed without the engine's accessors.
// Samples are read and written as doubles (exact for the integer types).

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Irs/IrsRas.h"

class IrsTestPlane {
 public:
  // A buffer of w x h pixels whose view rectangle starts at origin; the
  // rows are `pad` pixels longer than needed (so neighbours exist past the
  // right edge of the view when the view is narrowed).
  IrsTestPlane(Irs::PixelTypeId type, IgcRect rect, int pad = 0)
      : type_(type), rect_(rect), n_(type_.numComponents()), bits_(1 << type_.dataType()) {
    const int w = rect.x1 - rect.x0 + pad, h = rect.y1 - rect.y0;
    pixelInc_ = n_;
    rowInc_ = n_ * w;
    // Packed rows start on a fresh byte only if the row is whole bytes; the
    // model follows the same addressing, so any offset is fine.
    mem_.assign(static_cast<size_t>((int64_t{rowInc_} * h * bits_ + 7) / 8 + 16), 0);
    first_ = IrsSamplePtr(mem_.data(), 0);
    view_ = IrsCreateRasOnMemory(IrsRasSpec(type, IgcRect(rect.x0, rect.y0, rect.x0 + w, rect.y1)),
                                 IgcXY(pixelInc_, rowInc_), &first_);
    view_ = IrsRas(view_, rect);
  }

  IrsTestPlane(const IrsTestPlane&) = delete;
  IrsTestPlane& operator=(const IrsTestPlane&) = delete;

  IrsRas& view() { return view_; }
  const IgcRect& rect() const { return rect_; }
  int components() const { return n_; }
  double full() const { return bits_ == 64 ? 1.0 : double((int64_t{1} << bits_) - 1); }

  double get(int x, int y, int k) const {
    const int64_t i = index(x, y, k);
    if (bits_ == 64) {
      double d;
      std::memcpy(&d, mem_.data() + i * 8, 8);
      return d;
    }
    if (bits_ == 16) {
      uint16_t v;
      std::memcpy(&v, mem_.data() + i * 2, 2);
      return v;
    }
    if (bits_ == 8) return mem_[static_cast<size_t>(i)];
    const int64_t bit = i * bits_;
    return (mem_[static_cast<size_t>(bit >> 3)] >> (8 - bits_ - (bit & 7))) & ((1 << bits_) - 1);
  }
  void set(int x, int y, int k, double v) {
    const int64_t i = index(x, y, k);
    if (bits_ == 64) {
      std::memcpy(mem_.data() + i * 8, &v, 8);
    } else if (bits_ == 16) {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(mem_.data() + i * 2, &w, 2);
    } else if (bits_ == 8) {
      mem_[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    } else {
      const int64_t bit = i * bits_;
      const int shift = 8 - bits_ - static_cast<int>(bit & 7);
      uint8_t& b = mem_[static_cast<size_t>(bit >> 3)];
      const unsigned mask = ((1u << bits_) - 1) << shift;
      b = static_cast<uint8_t>((b & ~mask) | ((static_cast<unsigned>(v) << shift) & mask));
    }
  }
  // Every sample of the whole buffer (the pad too) from a seeded generator.
  void randomize(uint32_t seed) {
    std::mt19937 g(seed);
    for (int y = rect_.y0; y < rect_.y1; ++y)
      for (int x = rect_.x0; x < rect_.x0 + rowInc_ / n_; ++x)
        for (int k = 0; k < n_; ++k) {
          if (bits_ == 64)
            set(x, y, k, std::uniform_real_distribution<double>(-0.25, 1.25)(g));
          else
            set(x, y, k, double(g() % (uint32_t(full()) + 1)));
        }
  }
  void fill(double v) {
    for (int y = rect_.y0; y < rect_.y1; ++y)
      for (int x = rect_.x0; x < rect_.x0 + rowInc_ / n_; ++x)
        for (int k = 0; k < n_; ++k) set(x, y, k, v);
  }

 private:
  int64_t index(int x, int y, int k) const {
    return int64_t{y - rect_.y0} * rowInc_ + int64_t{x - rect_.x0} * pixelInc_ + k;
  }

  IrsPixelType type_;
  IgcRect rect_;
  int n_, bits_;
  int pixelInc_ = 0, rowInc_ = 0;
  std::vector<uint8_t> mem_;
  IrsSamplePtr first_;
  IrsRas view_;
};
