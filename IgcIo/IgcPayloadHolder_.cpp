/*
 * Describes a payload by mode, address and length, and holds references to the buffer and owner
 * behind it until they are replaced or the holder is destroyed.
 */
#include "IgcIo/IgcPayloadHolder_.h"

#include "Igc/IgcRefCount2.h"

IgcPayloadHolder_::IgcPayloadHolder_(int mode, IgcBufBase* buffer, IgcRefCount2* owner, void* data,
                                     std::int32_t length) noexcept {
  setPayload(mode, buffer, owner, data, length);
}

IgcPayloadHolder_::~IgcPayloadHolder_() {
  if (IgcRefCount2* o = owner_) {
    owner_ = nullptr;
    o->release();
  }
  buffer_.release();
}

void IgcPayloadHolder_::setPayload(int mode, IgcBufBase* buffer, IgcRefCount2* owner, void* data,
                                   std::int32_t length) noexcept {
  setPayload(mode, data, length);
  buffer_.assign(buffer);
  if (owner != owner_) {
    IgcRefCount2* old = owner_;
    // The new owner is referenced before the old one is released. If it refuses the reference, no
    // owner is kept.
    owner_ = owner && owner->tryAddRef(this) ? owner : nullptr;
    if (old) old->release();
  }
}

void IgcPayloadHolder_::setPayload(int mode, void* data, std::int32_t length) noexcept {
  mode_ = static_cast<std::uint8_t>(mode);
  data_ = data;
  length_ = length;
}
