/*
 * Creates buffers whose length is a count of elements of a given bit width. A spec describes the
 * buffer, and create turns it into one block of data, with the buffer object either placed behind
 * the data in the same block (inline) or allocated separately from the alloc pool. The destroying
 * delete has to undo whichever layout was used. A buffer does not grow in place: copyResized makes
 * a new one through the same create.
 */
#include "Igc/IgcBuf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"

// The inline object sits right after the data, at a multiple of 8.
static_assert(alignof(IgcBufBase) <= 8);

namespace {

constexpr std::int64_t kMaxLength = INT32_MAX;

std::int64_t roundUp8(std::int64_t n) noexcept { return (n + 7) & ~std::int64_t{7}; }

// Rounds up to whole bytes: 3 elements of 12 bits are 36 bits, and (36 + 7) / 8 = 5 bytes. The
// product of two ints fits in 64 bits; zero or less gives 0.
std::int64_t lengthOf(int count, int bitsPerElement) noexcept {
  std::int64_t bits = static_cast<std::int64_t>(count) * bitsPerElement;
  return bits <= 0 ? 0 : (bits + 7) / 8;
}

}  // namespace

void IgcBufSpec::init(int count, int bitsPerElement) {
  allocator_.release();
  count_ = count;
  bitsPerElement_ = bitsPerElement;
  inline_ = true;
  allocationSize_ = 0;
  data_ = nullptr;
}

std::int64_t IgcBufSpec::byteLength64() const noexcept { return lengthOf(count_, bitsPerElement_); }

int IgcBufSpec::byteLength() const {
  std::int64_t n = byteLength64();
  if (n > kMaxLength) throw new IgcEx_Overflow(IgcNewWhere("IgcBuf", __LINE__));
  return static_cast<int>(n);
}

unsigned char* IgcBufMixin::rwData() {
  if (frozen_)
    throw new IgcEx_LogicError(IgcNewWhere("IgcBuf", __LINE__), "Attempt to get read/write access to frozen IgcBuf");
  return data_;
}

// An inline block also holds the object, whose size is taken off. What remains includes the
// rounding to 8: a buffer created with 13 bytes has a capacity of 16.
int IgcBufMixin::capacity() const noexcept {
  return inline_ ? allocationSize_ - static_cast<int>(sizeof(IgcBufBase)) : allocationSize_;
}

// Changes the count but not the memory, and does not clear the elements that a larger count brings
// into view.
void IgcBufMixin::setCount(int count) {
  if (lengthOf(count, bitsPerElement_) > capacity())
    throw new IgcEx_LogicError(IgcNewWhere("IgcBuf", __LINE__), "Attempt to set IgcBuf count past its allocation");
  count_ = count;
}

IgcSmartPointer<IgcBufBase> IgcBufBase::create(const IgcBufSpec& spec) {
  IgcSmartPointer<IgcBufBase> out;
  create(out, spec);
  return out;
}

IgcSmartPointer<IgcBufBase>& IgcBufBase::create(IgcSmartPointer<IgcBufBase>& out, const IgcBufSpec& spec) {
  // Done in 64 bits, since a length near 2^31 - 1 plus 7 would overflow an int.
  std::int64_t length = roundUp8(spec.byteLength());
  IgcBufSpec s = spec;
  s.inline_ = spec.inline_ && !spec.allocator_;
  // The rounding and the inline object can take a length that fits past 2^31 - 1.
  std::int64_t total = length + (s.inline_ ? static_cast<std::int64_t>(sizeof(IgcBufBase)) : 0);
  if (total > kMaxLength) throw new IgcEx_Overflow(IgcNewWhere("IgcBuf", __LINE__));
  s.allocationSize_ = static_cast<int>(total);

  void* block;
  if (s.allocator_) {
    block = s.allocator_->allocate(static_cast<std::size_t>(total));
    // A null block is accepted when the total is 0.
    if (!block && total > 0) IgcRaiseAlloc();
  } else {
    block = IgcHeapAlloc(static_cast<std::size_t>(total), false);
  }
  s.data_ = static_cast<unsigned char*>(block);

  IgcBufBase* b;
  if (s.inline_) {
    b = ::new (s.data_ + length) IgcBufBase(s);
  } else {
    void* object;
    try {
      object = IgcAllocPoolNew(sizeof(IgcBufBase));
    } catch (...) {
      // No object owns the data block yet, so it has to be given back here, the same way it was
      // obtained.
      if (s.allocator_) {
        if (block) s.allocator_->free(block, static_cast<std::size_t>(total));
      } else {
        IgcHeapFree(block);
      }
      throw;
    }
    b = ::new (object) IgcBufBase(s);
  }
  // Assigned last, so a throw above leaves the caller's pointer as it was.
  out = b;
  return out;
}

// Accepts 1, 2, 4, 8 and 16. A power of two shares no bit with itself less one, whereas 12 & 11 =
// 8 is refused. The size is in bytes.
IgcSmartPointer<IgcBufBase> IgcBufBase::create(int size, int alignment) {
  // Heap blocks start 16-byte aligned, and the data starts the block.
  if (alignment <= 0 || alignment > 16 || (alignment & (alignment - 1)) != 0)
    throw new IgcEx_LogicError(IgcNewWhere("IgcBuf", __LINE__), "Unsupported IgcBuf alignment");
  return create(IgcBufSpec(size, 8));
}

IgcSmartPointer<IgcBufBase> IgcBufBase::copyResized(int count) const {
  IgcBufSpec s(count, bitsPerElement_, allocator_);
  s.inline_ = inline_;
  IgcSmartPointer<IgcBufBase> out = create(s);
  std::int64_t keep = std::min(byteLength64(), out->byteLength64());
  std::int64_t room = out->capacity();
  // An empty buffer may have a null data_, which memcpy must not be given even for a length of 0.
  if (keep > 0) std::memcpy(out->data_, data_, static_cast<std::size_t>(keep));
  // The new tail can end up in files: no stale heap bytes in it.
  if (room > keep) std::memset(out->data_ + keep, 0, static_cast<std::size_t>(room - keep));
  return out;
}

void IgcBufBase::dump(std::ostream& os, int /*detail*/, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << "Address of buffer is " << std::hex << reinterpret_cast<std::uintptr_t>(data_) << std::endl;
  os << "Count of buffer is " << count() << std::endl;
  os << "Length of buffer is " << byteLength64() << std::endl;
  os << "Frozen of buffer is " << (frozen_ ? 1 : 0) << std::endl;
  os << std::endl;
}

// A destroying delete receives the object still alive, so the fields needed for freeing are copied
// out first and the destructor is called by hand.
void IgcBufBase::operator delete(IgcBufBase* p, std::destroying_delete_t) noexcept {
  IgcSmartPointer<IgcAllocator> allocator(static_cast<IgcSmartPointer<IgcAllocator>&&>(p->allocator_));
  IgcAllocator* blockAllocator = p->blockAllocator_;
  unsigned char* data = p->data_;
  std::size_t size = static_cast<std::size_t>(p->allocationSize_);
  bool separate = !p->inline_;
  p->~IgcBufBase();
  try {
    if (blockAllocator) {
      if (data) blockAllocator->free(data, size);
    } else {
      IgcHeapFree(data);  // an inline object goes with it
    }
  } catch (IgcException* e) {
    // Nothing may leave a noexcept function, so a failed free is posted to the exception queue.
    IgcPostException(e);
  }
  if (separate) IgcAllocPoolDelete(p);
  // The allocator reference goes last.
}
