#pragma once
// Strided 3-D views over counted storage, their element and block
// iterators, and the int storage that owns its block. The element at index
// (i0, i1, i2) lies at base + i0 stride[0] + i1 stride[1] + i2 stride[2];
// indices are absolute (base need not lie inside the range). Views are
// values: a copy shares the storage, which goes with the last view. Nothing
// here tests bounds: callers keep their indices inside the views.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Igc/IgcRefCount.h"
#include "ImfOp/MtrxRange.h"

namespace Mtrx {

// Storage behind arrays: a new one is unowned (-1) until its first holder.
class Buffer : public IgcRefCount {
 public:
  ~Buffer() override = default;
  virtual bool isShared() const = 0;
  virtual bool isValid() const = 0;
};

// A block of count ints from the global operator new, left uninitialised.
template <class T>
class AutoBuffer : public Buffer {
 public:
  explicit AutoBuffer(int32_t count) : count_(count), data_(count > 0 ? new T[static_cast<size_t>(count)] : nullptr) {}
  ~AutoBuffer() override { delete[] data_; }
  AutoBuffer(const AutoBuffer&) = delete;
  AutoBuffer& operator=(const AutoBuffer&) = delete;

  bool isShared() const override { return refCount() > 1; }
  bool isValid() const override { return count_ >= 0 && (data_ == nullptr) == (count_ == 0); }
  T* data() const noexcept { return data_; }
  int32_t count() const noexcept { return count_; }

 private:
  int32_t count_;
  T* data_;
};

template <class T>
class Array {
 public:
  Array() noexcept = default;
  // A new array of extents given slowest first (e2, e1, e0): range [0, e0) x
  // [0, e1) x [0, e2), strides (1, e0, e0 e1); no storage when empty.
  explicit Array(const Index3& slowestFirst)
    requires std::is_arithmetic_v<T>
  {
    const int32_t e2 = slowestFirst.i0, e1 = slowestFirst.i1, e0 = slowestFirst.i2;
    range_ = Range3(Range(0, e0), Range(0, e1), Range(0, e2));
    stride_[0] = 1;
    stride_[1] = e0;
    stride_[2] = e0 * e1;
    const int64_t count = int64_t{e0} * e1 * e2;
    if (count != 0) {
      auto* b = new AutoBuffer<T>(static_cast<int32_t>(count));
      buffer_ = IgcSmartPointer<Buffer>(b);
      base_ = b->data();
    }
  }
  Array(const Range3& range, T* base, int32_t s0, int32_t s1, int32_t s2, IgcSmartPointer<Buffer> buffer) noexcept
      : range_(range), base_(base), stride_{s0, s1, s2}, buffer_(std::move(buffer)) {}

  // Dimensions 1 and 2 by number, any other value dimension 0.
  const Range& range(int d) const noexcept { return range_[d]; }
  const Range3& range() const noexcept { return range_; }
  int32_t stride(int d) const noexcept { return d >= 0 && d <= 2 ? stride_[d] : 0; }
  bool isEmpty() const noexcept { return range_.isEmpty(); }
  int64_t count() const noexcept {
    return int64_t{range_.r0.extent()} * range_.r1.extent() * range_.r2.extent();
  }
  T* base() const noexcept { return base_; }
  Buffer* buffer() const noexcept { return buffer_.get(); }

  T* at(int32_t i0, int32_t i1, int32_t i2) const noexcept {
    return base_ + (std::ptrdiff_t{i0} * stride_[0] + std::ptrdiff_t{i1} * stride_[1] + std::ptrdiff_t{i2} * stride_[2]);
  }
  T* at(const Index3& i) const noexcept { return at(i.i0, i.i1, i.i2); }
  // The element at the first or last index of each dimension, the tags for
  // dimensions 2, 1, 0 in that order.
  T* corner(EndTag t2, EndTag t1, EndTag t0) const noexcept {
    auto end = [](const Range& r, EndTag t) { return t ? r.begin : r.end - 1; };
    return at(end(range_.r0, t0), end(range_.r1, t1), end(range_.r2, t2));
  }

  // The elements inside r (absolute, not clipped), re-indexed from zero.
  Array sub(const Range3& r) const noexcept {
    return Array(r.shape(), at(r.begins()), stride_[0], stride_[1], stride_[2], buffer_);
  }
  Array whole(AllTag) const noexcept { return sub(range_); }
  // sub over the range with dimension d (0 or 1) replaced by r.
  Array restrict(int d, const Range& r) const noexcept {
    Range3 n = range_;
    n[d] = r;
    return sub(n);
  }
  // Dimensions d1 and d2 exchanged: ranges and strides swap.
  Array transposed(int d1, int d2) const noexcept {
    Array t(*this);
    std::swap(t.range_[d1], t.range_[d2]);
    std::swap(t.stride_[d1], t.stride_[d2]);
    return t;
  }
  // Strides (s0, s1, s2) and a base at which data is the element at the
  // range's begins.
  void setStrides(T* data, int32_t s2, int32_t s1, int32_t s0) noexcept {
    stride_[0] = s0;
    stride_[1] = s1;
    stride_[2] = s2;
    base_ = data - (std::ptrdiff_t{range_.r0.begin} * s0 + std::ptrdiff_t{range_.r1.begin} * s1 +
                    std::ptrdiff_t{range_.r2.begin} * s2);
  }

 private:
  Range3 range_;
  T* base_ = nullptr;
  int32_t stride_[3] = {0, 0, 0};
  IgcSmartPointer<Buffer> buffer_;
};

// Every element once: along dimension 0, then the next row, then the next
// plane. Row and plane changes start from the stored row and plane starts,
// so any strides, negative ones too, work.
template <class T>
class ArrayIter {
 public:
  explicit ArrayIter(const Array<T>& a) noexcept : array_(a) {
    done_ = a.isEmpty();
    if (done_) return;
    const Range3& r = a.range();
    row_ = cur_ = plane_ = a.at(r.r0.begin, r.r1.begin, r.r2.begin);
    rowLeft_ = n0_ = r.r0.extent();
    rowsLeft_ = n1_ = r.r1.extent();
    planesLeft_ = r.r2.extent();
  }
  bool done() const noexcept { return done_; }
  T& operator*() const noexcept { return *cur_; }
  void operator++() noexcept {
    if (--rowLeft_ > 0) {
      cur_ += array_.stride(0);
      return;
    }
    rowLeft_ = n0_;
    if (--rowsLeft_ > 0) {
      cur_ = row_ += array_.stride(1);
      return;
    }
    rowsLeft_ = n1_;
    if (--planesLeft_ > 0) {
      cur_ = row_ = plane_ += array_.stride(2);
      return;
    }
    done_ = true;
  }

 private:
  Array<T> array_;
  T* row_ = nullptr;
  T* cur_ = nullptr;
  T* plane_ = nullptr;
  int32_t n0_ = 0, n1_ = 0, rowLeft_ = 0, rowsLeft_ = 0, planesLeft_ = 0;
  bool done_ = true;
};

// The array's elements under a block (a shape from 0) placed at every origin
// where it lies wholly inside, the origin moving along dimension 0, then to
// the next row, then the next plane. Empty when the block is larger than
// the array in any dimension.
template <class T>
class BlockIter {
 public:
  BlockIter(const Array<T>& a, const Range3& block) noexcept : array_(a), shape_(block) {
    // Begins 0, ends the room the block leaves in each dimension.
    const Range3 slack = a.range().difference(block.movedTo(a.range().begins()));
    done_ = a.isEmpty() || !slack.isValid();
    if (done_) return;
    n_ = Index3(slack.r0.end + 1, slack.r1.end + 1, slack.r2.end + 1);
    origin_ = a.range().begins();
    at_ = Index3();
  }
  bool done() const noexcept { return done_; }
  // The block at the current origin, re-indexed from zero.
  Array<T> block() const noexcept { return array_.sub(shape_.movedTo(origin_)); }
  void operator++() noexcept {
    const Index3 b = array_.range().begins();
    if (++at_.i0 < n_.i0) {
      origin_.i0 = b.i0 + at_.i0;
      return;
    }
    at_.i0 = 0;
    if (++at_.i1 < n_.i1) {
      origin_ = Index3(b.i0, b.i1 + at_.i1, origin_.i2);
      return;
    }
    at_.i1 = 0;
    if (++at_.i2 < n_.i2) {
      origin_ = Index3(b.i0, b.i1, b.i2 + at_.i2);
      return;
    }
    done_ = true;
  }

 private:
  Array<T> array_;
  Range3 shape_;
  Index3 origin_, at_, n_;
  bool done_ = true;
};

}  // namespace Mtrx
