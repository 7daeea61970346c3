#pragma once
// Pointers to packed N-bit samples (N = 1, 2 or 4), first sample in the most
// significant bits of each byte: the sample at bit offset b occupies bits
// 7 - b down to 8 - N - b. A pointer is {byte pointer, bit offset}; offsets
// outside 0..7 are carried into the byte pointer (floor division, so negative
// offsets step back). The pointers do no bounds checking: callers keep them
// inside their rows.

#include <cstddef>
#include <cstdint>

namespace IrsBitPtrDetail {

// Moves whole bytes out of the offset when it lies outside 0..7.
template <class P>
constexpr void carry(P*& p, int& offset) noexcept {
  if (static_cast<unsigned>(offset) > 7u) {
    p += offset >> 3;
    offset &= 7;
  }
}

// {p, offset} moved by n (or, with Back, -n) fields of N bits, computed in
// wrapping 64-bit arithmetic.
template <int N, bool Back = false, class P>
constexpr void step(P*& p, int& offset, std::ptrdiff_t n) noexcept {
  const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(offset));
  const uint64_t delta = static_cast<uint64_t>(static_cast<int64_t>(n)) * unsigned(N);
  const int64_t bits = static_cast<int64_t>(Back ? start - delta : start + delta);
  p += bits >> 3;
  offset = static_cast<int>(bits & 7);
}

// The field at {p, offset}. Offsets are carried first; a field that would
// cross the end of its byte (an offset that is not a multiple of N) keeps the
// bits inside the byte and reads zeros for the rest.
template <int N>
constexpr unsigned read(const uint8_t* p, int offset) noexcept {
  carry(p, offset);
  return ((static_cast<unsigned>(*p) << offset) & 0xffu) >> (8 - N);
}

template <int N>
constexpr void write(uint8_t* p, int offset, unsigned value) noexcept {
  carry(p, offset);
  constexpr unsigned kMax = (1u << N) - 1u;
  const unsigned mask = (kMax << (8 - N)) >> offset;
  const unsigned bits = ((value & kMax) << (8 - N)) >> offset;
  *p = static_cast<uint8_t>((*p & ~mask) | bits);
}

}  // namespace IrsBitPtrDetail

// A read-only reference to one packed sample.
template <int N>
class IrsBitRefConst {
  static_assert(N == 1 || N == 2 || N == 4);

 public:
  constexpr IrsBitRefConst(const uint8_t* p, int offset) noexcept : ptr_(p), offset_(offset) {}
  constexpr unsigned value() const noexcept { return IrsBitPtrDetail::read<N>(ptr_, offset_); }
  constexpr operator unsigned() const noexcept { return value(); }
  constexpr const uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int bitOffset() const noexcept { return offset_; }

 private:
  const uint8_t* ptr_;
  int offset_;
};

// A writable reference to one packed sample. Assignment stores into the
// sample (value & (2^N - 1)) and keeps the other bits of the byte.
template <int N>
class IrsBitRef {
  static_assert(N == 1 || N == 2 || N == 4);

 public:
  constexpr IrsBitRef(uint8_t* p, int offset) noexcept : ptr_(p), offset_(offset) {}
  constexpr IrsBitRef(const IrsBitRef&) noexcept = default;
  constexpr IrsBitRef& operator=(int value) noexcept {
    IrsBitPtrDetail::write<N>(ptr_, offset_, static_cast<unsigned>(value));
    return *this;
  }
  // Stores the other sample's value; the reference itself is not rebound.
  constexpr IrsBitRef& operator=(const IrsBitRef& other) noexcept { return *this = static_cast<int>(other.value()); }
  constexpr IrsBitRef& operator=(const IrsBitRefConst<N>& other) noexcept {
    return *this = static_cast<int>(other.value());
  }
  constexpr unsigned value() const noexcept { return IrsBitPtrDetail::read<N>(ptr_, offset_); }
  constexpr operator unsigned() const noexcept { return value(); }
  constexpr operator IrsBitRefConst<N>() const noexcept { return IrsBitRefConst<N>(ptr_, offset_); }
  constexpr uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int bitOffset() const noexcept { return offset_; }

 private:
  uint8_t* ptr_;
  int offset_;
};

// A read-only pointer. Built from (byte pointer, bit offset) it keeps both as
// given until it is stepped or normalized.
template <int N>
class IrsBitPtrConst {
  static_assert(N == 1 || N == 2 || N == 4);

 public:
  constexpr IrsBitPtrConst() noexcept = default;
  constexpr IrsBitPtrConst(const uint8_t* p, int offset) noexcept : ptr_(p), offset_(offset) {}

  constexpr IrsBitRefConst<N> operator*() const noexcept { return IrsBitRefConst<N>(ptr_, offset_); }
  constexpr IrsBitRefConst<N> operator[](std::ptrdiff_t n) const noexcept {
    const uint8_t* p = ptr_;
    int offset = offset_;
    IrsBitPtrDetail::step<N>(p, offset, n);
    return IrsBitRefConst<N>(p, offset);
  }
  constexpr void normalize() noexcept { IrsBitPtrDetail::carry(ptr_, offset_); }
  constexpr IrsBitPtrConst& operator+=(std::ptrdiff_t n) noexcept {
    IrsBitPtrDetail::step<N>(ptr_, offset_, n);
    return *this;
  }
  constexpr IrsBitPtrConst& operator-=(std::ptrdiff_t n) noexcept {
    IrsBitPtrDetail::step<N, true>(ptr_, offset_, n);
    return *this;
  }
  constexpr IrsBitPtrConst& operator++() noexcept { return *this += 1; }
  constexpr IrsBitPtrConst& operator--() noexcept { return *this -= 1; }
  constexpr IrsBitPtrConst operator+(std::ptrdiff_t n) const noexcept {
    IrsBitPtrConst r = *this;
    return r += n;
  }
  constexpr IrsBitPtrConst operator-(std::ptrdiff_t n) const noexcept {
    IrsBitPtrConst r = *this;
    return r -= n;
  }
  constexpr bool operator==(const IrsBitPtrConst&) const noexcept = default;

  constexpr const uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int bitOffset() const noexcept { return offset_; }

 private:
  const uint8_t* ptr_ = nullptr;
  int offset_ = 0;
};

// A writable pointer; its offset is always kept in 0..7.
template <int N>
class IrsBitPtr {
  static_assert(N == 1 || N == 2 || N == 4);

 public:
  constexpr IrsBitPtr() noexcept = default;
  constexpr IrsBitPtr(uint8_t* p, int offset) noexcept : ptr_(p), offset_(offset) {
    IrsBitPtrDetail::carry(ptr_, offset_);
  }

  constexpr IrsBitRef<N> operator*() const noexcept { return IrsBitRef<N>(ptr_, offset_); }
  constexpr IrsBitRef<N> operator[](std::ptrdiff_t n) const noexcept {
    uint8_t* p = ptr_;
    int offset = offset_;
    IrsBitPtrDetail::step<N>(p, offset, n);
    return IrsBitRef<N>(p, offset);
  }
  constexpr void normalize() noexcept { IrsBitPtrDetail::carry(ptr_, offset_); }
  constexpr IrsBitPtr& operator+=(std::ptrdiff_t n) noexcept {
    IrsBitPtrDetail::step<N>(ptr_, offset_, n);
    return *this;
  }
  constexpr IrsBitPtr& operator-=(std::ptrdiff_t n) noexcept {
    IrsBitPtrDetail::step<N, true>(ptr_, offset_, n);
    return *this;
  }
  constexpr IrsBitPtr& operator++() noexcept { return *this += 1; }
  constexpr IrsBitPtr& operator--() noexcept { return *this -= 1; }
  constexpr IrsBitPtr operator+(std::ptrdiff_t n) const noexcept {
    IrsBitPtr r = *this;
    return r += n;
  }
  constexpr IrsBitPtr operator-(std::ptrdiff_t n) const noexcept {
    IrsBitPtr r = *this;
    return r -= n;
  }
  constexpr bool operator==(const IrsBitPtr&) const noexcept = default;
  constexpr operator IrsBitPtrConst<N>() const noexcept { return IrsBitPtrConst<N>(ptr_, offset_); }

  constexpr uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int bitOffset() const noexcept { return offset_; }

 private:
  uint8_t* ptr_ = nullptr;
  int offset_ = 0;
};
