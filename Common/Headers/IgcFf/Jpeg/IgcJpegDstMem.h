#pragma once
// A data destination into a growing memory block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Igc/IgcBuf.h"
#include "IgcFf/Jpeg/IgcJpegDst.h"

class IgcJpegDstMem : public IgcJpegDst {
 public:
  // Grows without clearing the bytes libjpeg is about to write.
  template <class T>
  struct NoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = NoInitAllocator<U>;
    };
    NoInitAllocator() noexcept = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  using Buffer = std::vector<std::uint8_t, NoInitAllocator<std::uint8_t>>;

  explicit IgcJpegDstMem(std::size_t initial = 65536) : initial_(initial < 64 ? 64 : initial) {}
  // Into engine byte buffers instead: a first block of the buffer description's count
  // (4096 bytes when it is 0) from its allocator, replaced by a copy
  // of twice the count whenever it fills; at the end the count is cut to the
  // bytes written.
  explicit IgcJpegDstMem(const IgcBufSpec& spec);
  static IgcSmartPointer<IgcJpegDstMem> create(const IgcBufSpec& spec);

  void initDestination(j_compress_ptr cinfo) override;
  bool emptyOutputBuffer(j_compress_ptr cinfo) override;
  void termDestination(j_compress_ptr cinfo) override;

  // The bytes written so far (complete after the compression finished).
  const std::uint8_t* data() const noexcept { return block_ ? block_->data() : bytes_.data(); }
  std::size_t size() const noexcept { return size_; }
  Buffer take();
  // The engine buffer (block mode); the destination keeps none.
  IgcSmartPointer<IgcBufBase> takeBuffer();
  // The engine buffer, kept.
  IgcSmartPointer<IgcBufBase> buffer() const { return block_; }

 private:
  std::size_t initial_;
  Buffer bytes_;
  std::size_t size_ = 0;
  bool blocks_ = false;
  IgcBufSpec spec_{0};
  IgcSmartPointer<IgcBufBase> block_;
};
