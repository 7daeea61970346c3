#pragma once
// Reference-counted byte buffers: a count of elements of some bits each. By
// default the bytes and the buffer object share one heap block (the object
// right after the data). A frozen buffer refuses read/write access.

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcRefCount.h"

// What a buffer is made from.
class IgcBufSpec {
 public:
  IgcBufSpec() = default;
  explicit IgcBufSpec(int count, int bitsPerElement = 8, IgcSmartPointer<IgcAllocator> allocator = {})
      : allocator_(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)),
        count_(count),
        bitsPerElement_(bitsPerElement) {}

  // Sets count and bits and resets the rest (no allocator, inline, nothing allocated).
  void init(int count, int bitsPerElement);

  // ceil(count * bits / 8), 0 when that is not positive. Raises IgcEx_Overflow
  // when it does not fit in 31 bits.
  int byteLength() const;
  // The same in 64 bits, without the check.
  std::int64_t byteLength64() const noexcept;

  IgcSmartPointer<IgcAllocator> allocator_;  // null: the engine heap
  int count_ = 0;
  int bitsPerElement_ = 8;
  bool inline_ = true;      // object and data in one block
  int allocationSize_ = 0;  // bytes of the data block, 0 until allocated
  unsigned char* data_ = nullptr;
};

class IgcBufMixin : protected IgcBufSpec {
 public:
  virtual ~IgcBufMixin() = default;
  IgcBufMixin(const IgcBufMixin&) = delete;
  IgcBufMixin& operator=(const IgcBufMixin&) = delete;

  using IgcBufSpec::byteLength;

  // Read access, in any state.
  const unsigned char* data() const noexcept { return data_; }
  // Read/write access; raises IgcEx_LogicError on a frozen buffer.
  unsigned char* rwData();

  // Sets the element count without reallocating. A count whose bytes do not
  // fit in the data block raises IgcEx_LogicError.
  void setCount(int count);

  // The bytes the data block can hold (byte length rounded up to 8 at creation).
  int capacity() const noexcept;

  int count() const noexcept { return count_; }
  int bitsPerElement() const noexcept { return bitsPerElement_; }
  bool isInline() const noexcept { return inline_; }
  int allocationSize() const noexcept { return allocationSize_; }
  const IgcSmartPointer<IgcAllocator>& allocator() const noexcept { return allocator_; }

  void freeze() noexcept { frozen_ = true; }
  bool isFrozen() const noexcept { return frozen_; }

 protected:
  explicit IgcBufMixin(const IgcBufSpec& spec) noexcept : IgcBufSpec(spec), blockAllocator_(spec.allocator_.get()) {}

  IgcAllocator* blockAllocator_;  // the allocator the data block goes back to
  bool frozen_ = false;
};

class IgcBufBase final : public IgcBufMixin, public IgcRefCount {
 public:
  // A new buffer for the buffer spec (its allocation size and data are not read).
  static IgcSmartPointer<IgcBufBase> create(const IgcBufSpec& spec);
  static IgcSmartPointer<IgcBufBase>& create(IgcSmartPointer<IgcBufBase>& out, const IgcBufSpec& spec);
  // A buffer of size bytes from the engine heap whose data is aligned to
  // alignment (a power of two up to 16; others raise IgcEx_LogicError).
  static IgcSmartPointer<IgcBufBase> create(int size, int alignment);

  // A new buffer with this one's allocator, bits and inline flag and the new
  // count, holding the first bytes of this one; the rest of its block is zero.
  IgcSmartPointer<IgcBufBase> copyResized(int count) const;

  // The prefix, then address, count, length and frozen flag, one a line, in
  // hexadecimal (the stream is left in hexadecimal), then an empty line.
  void dump(std::ostream& os, int detail, IgcDumpContext context) const;

  // The last release: frees the data block (with an inline object, the
  // object too), then a separate object, then the allocator reference.
  static void operator delete(IgcBufBase* p, std::destroying_delete_t) noexcept;

 private:
  explicit IgcBufBase(const IgcBufSpec& spec) noexcept : IgcBufMixin(spec) {}
  ~IgcBufBase() override = default;
};
