#pragma once
// The fields of a work object that its owner's intrinsic rank lives in, and
// that the global intrinsic-rank list (IgcPriRank) reads and writes.
// IgcWork__ derives from this class, which derives from IgcCacheable.

#include <atomic>
#include <cstdint>

#include "IgcWork/IgcCacheable.h"
#include "IgcWork/IgcPriRank.h"

class IgcPriRank_Node;

class IgcWorkRanked : public IgcCacheable {
 public:
  IgcWorkRanked() noexcept = default;

  // The rank the work's owner gives it; 0: not wanted by its owner.
  IgcPriRank intrinsicPri() const noexcept { return IgcPriRank(intrinsicPri_.load(std::memory_order_seq_cst)); }
  // Stores the rank and returns the one before.
  IgcPriRank exchangeIntrinsicPri(IgcPriRank r) noexcept {
    return IgcPriRank(intrinsicPri_.exchange(r.value(), std::memory_order_seq_cst));
  }
  // Subtracted from intrinsicPri when the work computes its orderRank.
  int32_t rankOffset() const noexcept { return rankOffset_.load(std::memory_order_acquire); }
  void setRankOffsetField(int32_t offset) noexcept { rankOffset_.store(offset, std::memory_order_release); }

  // The work's node in the intrinsic-rank list, or null; under "IgcPriRank::Lock".
  IgcPriRank_Node* rankNode() const noexcept { return rankNode_; }

  // Puts the work on the scheduler's finalize list (the list takes its own
  // soft reference). Called by IgcPriRank::storeIntrinsicRank after it set
  // rankDirty, under "IgcPriRank::Lock"; the finalize step must clear
  // rankDirty before it reads intrinsicPri.
  virtual void addToFinalizeList() = 0;

 private:
  friend class IgcPriRank_Node;

  IgcPriRank_Node* rankNode_ = nullptr;
  std::atomic<int32_t> intrinsicPri_{0};
  std::atomic<int32_t> rankOffset_{0};
};
