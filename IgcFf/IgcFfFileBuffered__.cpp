#include "IgcFf/IgcFfFileBuffered__.h"

#include <algorithm>
#include <cstring>

#include "Igc/IgcException.h"
#include "IgcIo/IgcIoException.h"

IgcSmartPointer<IgcFfFileBuffered__>& IgcFfFileBuffered__::create(IgcSmartPointer<IgcFfFileBuffered__>& out,
                                                                 IgcFileRaw* file, std::int64_t start,
                                                                 int windowSize) {
  if (start < 0 || windowSize < 1)
    IgcThrowLogicError(IgcNewWhere("IgcFfFileBuffered", __LINE__), "Bad buffered reader start or window size");
  out = new IgcFfFileBuffered__(file, start, windowSize);
  return out;
}

IgcFfFileBuffered__::IgcFfFileBuffered__(IgcFileRaw* file, std::int64_t start, int windowSize)
    : start_(start), windowSize_(windowSize) {
  file_.set(file);  // stays empty for a file that is being destroyed
  window_ = IgcBufBase::create(windowSize, 8);
  if (file_) length_ = std::max<std::int64_t>(file_->size() - start, 0);
  windowPos_ = -static_cast<std::int64_t>(windowSize);
}

IgcFfFileBuffered__::~IgcFfFileBuffered__() {
  window_.release();
  file_.release();
}

void IgcFfFileBuffered__::throwEndOfFile() const {
  IgcString path;
  if (file_) path = file_->path().text();
  throw new IgcIoEx_Unexpected_EndOfFile(path.c_str(), IgcNewWhere("IgcFfFileBuffered", 21));
}

void IgcFfFileBuffered__::refill(std::int64_t position) {
  // position < length_, so n >= 1; it fits an int as the window does.
  const int n = static_cast<int>(std::min<std::int64_t>(windowSize_, length_ - position));
  // A failed read leaves the window empty rather than half-described.
  windowFill_ = 0;
  windowPos_ = -static_cast<std::int64_t>(windowSize_);
  file_->read(window_->rwData(), n, start_ + position);
  windowFill_ = n;
  windowPos_ = position;
}

void IgcFfFileBuffered__::read(void* dest, std::int64_t count, std::int64_t position) {
  // Every bound is tested before the first byte moves; position <= length_
  // - count cannot wrap since both sides are in range.
  if (count < 0 || position < 0 || count > length_ || position > length_ - count) throwEndOfFile();
  auto* out = static_cast<unsigned char*>(dest);
  while (count > 0) {
    // The valid part of the window covers [windowPos_, windowPos_ + windowFill_).
    const std::int64_t offset = position - windowPos_;
    if (offset < 0 || offset >= windowFill_) refill(position);
    const std::int64_t at = position - windowPos_;
    const std::int64_t n = std::min<std::int64_t>(count, windowFill_ - at);
    std::memcpy(out, window_->data() + at, static_cast<std::size_t>(n));
    out += n;
    position += n;
    count -= n;
  }
}
