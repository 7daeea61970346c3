#pragma once
// The bytes of one transfer: a data pointer and a length, with the buffer or
// the object that owns the memory kept alive while the holder lives.

#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcRefCount.h"

class IgcRefCount2;

class IgcPayloadHolder_ : public IgcRefCount {
 public:
  // Count -1, then setPayload with the arguments.
  explicit IgcPayloadHolder_(int mode = 0, IgcBufBase* buffer = nullptr, IgcRefCount2* owner = nullptr,
                             void* data = nullptr, std::int32_t length = 0) noexcept;
  // Releases the owner, then the buffer.
  ~IgcPayloadHolder_() override;
  IgcPayloadHolder_(const IgcPayloadHolder_&) = delete;
  IgcPayloadHolder_& operator=(const IgcPayloadHolder_&) = delete;

  // Stores mode, data and length; the buffer gains a reference and the old
  // one loses one; the owner is taken with tryAddRef (null when it is dying)
  // and the old owner is released.
  void setPayload(int mode, IgcBufBase* buffer, IgcRefCount2* owner, void* data, std::int32_t length) noexcept;
  // Stores mode, data and length only.
  void setPayload(int mode, void* data, std::int32_t length) noexcept;
  void setLength(std::int32_t length) noexcept { length_ = length; }

  std::int32_t length() const noexcept { return length_; }
  // The data pointer as stored (null when none was given).
  void* rawData() const noexcept { return data_; }
  int mode() const noexcept { return mode_; }
  IgcBufBase* buffer() const noexcept { return buffer_.get(); }
  IgcRefCount2* owner() const noexcept { return owner_; }

 private:
  IgcSmartPointer<IgcBufBase> buffer_;
  IgcRefCount2* owner_ = nullptr;  // one strong reference
  void* data_ = nullptr;
  std::int32_t length_ = 0;
  std::uint8_t mode_ = 0;
};
