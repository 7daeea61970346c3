#include "ImfCore/ImfImageState.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/ImfTracker.h"

namespace {

// The process's freeze counter; the first state frozen gets 1.
constinit std::atomic<int32_t> gSequenceCounter{0};

IgcWhere* here(int line) noexcept { return IgcNewWhere("ImfImageState", line); }

}  // namespace

bool ImfPow2Exponent(double scale, int* exponent) noexcept {
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  uint64_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  if (bits & ((uint64_t(1) << 52) - 1)) return false;
  int biased = int((bits >> 52) & 0x7FF);
  if (biased == 0) return false;  // subnormals carry their value in the mantissa
  *exponent = biased - 1023;
  return true;
}

ImfImageState::~ImfImageState() {
  if (IgcException* f = failure_.exchange(nullptr, std::memory_order_acq_rel)) f->release();
}

int ImfImageState::scaleSupport(double scale) const {
  int k;
  return ImfPow2Exponent(scale, &k) ? 0 : 1;
}

IgcXY ImfImageState::tileDim(double) const {
  int32_t g = ImfTileSettings::tileDim();
  return IgcXY(g, g);
}

uint8_t ImfImageState::storedLevel(double) const { return 0; }

bool ImfImageState::matchesKey(const ImfTileAddr&) const { return false; }

void ImfImageState::freeze() {
  if (!predecessor_) area_ = IgcRectArea(props().bounds());
  // In 64 bits: the increment past 2147483647 is the failure, not a wrap.
  int64_t n = int64_t(gSequenceCounter.fetch_add(1, std::memory_order_relaxed)) + 1;
  if (n <= 0 || n > std::numeric_limits<int32_t>::max()) {
    gSequenceCounter.store(std::numeric_limits<int32_t>::min(), std::memory_order_relaxed);
    throw new ImfEx_ImageStateSeqNumOverflow(here(__LINE__));
  }
  sequenceNumber_ = int32_t(n);
  frozen_ = true;
  ImfTracker::createView(this, area_.bounds());
}

int32_t ImfImageState::sequenceNumber() const {
  if (!frozen_) throw new IgcEx_LogicError(here(__LINE__), "ImageState not frozen");
  return sequenceNumber_;
}

IrsPixelType ImfImageState::pixelType() const {
  int32_t t = pixelTypeCache_.load(std::memory_order_relaxed);
  if (t < 0) {
    t = props().pixelType().id();
    pixelTypeCache_.store(t, std::memory_order_relaxed);
  }
  return IrsPixelType(t);
}

int ImfImageState::scaleClass(double scale) const {
  int k;
  if (scale <= 1.0) {
    if (scale < std::ldexp(1.0, 1 - ImfTileSettings::kPyramidLevels)) return 1;
    return scaleSupport(scale);
  }
  return ImfPow2Exponent(scale, &k) && ImfTileSettings::kAllowMagnifiedTiles ? 2 : 3;
}

IgcXY ImfImageState::tileSizeAtScale(double scale) const {
  int k;
  return ImfPow2Exponent(scale, &k) ? tileDim(scale) : props().dimAtScale(scale);
}

bool ImfImageState::claimsTile(const ImfTileAddr& addr) const {
  return matchesKey(addr) || area_.intersects(addr.fullResRect());
}

bool ImfImageState::isPrimary(const ImfTileAddr& addr) const {
  return addr.pixelType() == pixelType().id() && scaleClass(addr.scale) == 0 &&
         addr.encoding() == storedLevel(addr.scale) && IgcXY(addr.width, addr.height) == tileSizeAtScale(addr.scale);
}

void ImfImageState::setPredecessor(ImfImageState* predecessor) {
  predecessorRef_.assign(predecessor);
  predecessor_ = predecessor;
}

bool ImfImageState::keepFirstFailure(IgcException* e) noexcept {
  if (!e) return false;
  // The reference taken over: a fresh exception is adopted.
  if (e->isUnowned()) e->adopt();
  IgcException* none = nullptr;
  if (failure_.compare_exchange_strong(none, e, std::memory_order_acq_rel)) return true;
  e->release();
  return false;
}

void ImfImageState::setFailure(IgcException* e) noexcept { keepFirstFailure(e); }

void ImfImageState::recordFailure(IgcException* e) noexcept {
  if (keepFirstFailure(e)) IgcPostException(new ImfEx_StateFailed(here(__LINE__), sequenceNumber_, e));
}

void ImfImageState::becomeZombie() {
  predecessorRef_.release();
  ImfTracker::destroyState(this);
}

void ImfImageState::setSequenceCounter(int32_t value) noexcept {
  gSequenceCounter.store(value, std::memory_order_relaxed);
}
