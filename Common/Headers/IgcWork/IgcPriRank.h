#pragma once
// Priority ranks: one signed 32-bit value, class in the top 4 bits, fraction
// (read as fraction / 2^28) in the low 28. Ranks compare as signed integers,
// so a negative class (top bit set) ranks below class 0.
//
// Classes in use: 0 not wanted, 1 background, 2 saving, 3 views and reads.

#include <cstdint>
#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcDumpable.h"

class IgcWorkRanked;

class IgcPriRank {
 public:
  static constexpr int kFractionBits = 28;
  static constexpr int32_t kFractionOne = int32_t(1) << kFractionBits;  // 2^28
  static constexpr int32_t kFractionMask = kFractionOne - 1;            // 0x0FFFFFFF
  static constexpr uint32_t kClassMask = 0xF0000000u;

  constexpr IgcPriRank() noexcept : value_(0) {}
  constexpr explicit IgcPriRank(int32_t value) noexcept : value_(value) {}
  // class << 28 | fraction; the class is taken modulo 16, the fraction's low 28 bits.
  static constexpr IgcPriRank make(int cls, uint32_t fraction) noexcept {
    return IgcPriRank(int32_t((uint32_t(cls) << kFractionBits) | (fraction & uint32_t(kFractionMask))));
  }

  constexpr int32_t value() const noexcept { return value_; }
  // The class with a signed shift: 8..15 read as -8..-1.
  constexpr int cls() const noexcept { return value_ >> kFractionBits; }
  // The class base (top four bits, fraction zero).
  constexpr IgcPriRank classBase() const noexcept { return IgcPriRank(int32_t(uint32_t(value_) & kClassMask)); }
  constexpr int32_t fraction() const noexcept { return int32_t(uint32_t(value_) & uint32_t(kFractionMask)); }
  double fractionReal() const noexcept { return double(fraction()) / double(kFractionOne); }
  // Wanted by the scheduler: class 1 or higher (the rank as unsigned is at least 2^28).
  constexpr bool isWanted() const noexcept { return uint32_t(value_) >= uint32_t(kFractionOne); }

  // The fraction set from the real x, the class kept: x below 0 (or NaN)
  // counts as 0, 1 or more as 1 - 2^-52; the fraction is x * 2^28 truncated,
  // a positive x never gives 0 and rounding never reaches the next class.
  IgcPriRank withFraction(double x) const noexcept;
  // The fraction moved by delta under the same rules.
  IgcPriRank addFraction(double delta) const noexcept;
  // The raw fraction for the real x (0 .. 2^28 - 1) under the rules above.
  static int32_t fractionFor(double x) noexcept;

  friend constexpr bool operator==(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ == b.value_; }
  friend constexpr bool operator!=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ != b.value_; }
  friend constexpr bool operator<(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ < b.value_; }
  friend constexpr bool operator>(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ > b.value_; }
  friend constexpr bool operator<=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ <= b.value_; }
  friend constexpr bool operator>=(IgcPriRank a, IgcPriRank b) noexcept { return a.value_ >= b.value_; }

  // Class 2 and class 3 with fraction one half: saves; views, reads and thumbnails.
  static const IgcPriRank class2Half;
  static const IgcPriRank class3Half;

  // ---- intrinsic ranks ----
  // A process-wide counter hands out fractions in decreasing order (from one
  // half, one unit 2^-28 per assignment, stopping at 0), so that among the
  // works of one class the later request ranks lower. The counter, the list
  // of works holding a fresh rank (in descending order of intrinsicPri) and
  // every list node are guarded by "IgcPriRank::Lock".

  // For a work that is not dying: gives it a node in the list when it has
  // none, steps the counter and gives it the rank (cls << 28 | the new
  // fraction) through storeIntrinsicRank; the node goes to the tail of the
  // list, then towards the head past works of lower intrinsicPri.
  static void assignIntrinsicRank(IgcWorkRanked* work, int cls);
  static void assignIntrinsicRank1(IgcWorkRanked* work) { assignIntrinsicRank(work, 1); }
  static void assignIntrinsicRank2(IgcWorkRanked* work) { assignIntrinsicRank(work, 2); }
  static void assignIntrinsicRank3(IgcWorkRanked* work) { assignIntrinsicRank(work, 3); }
  // The class of the given rank.
  static void assignIntrinsicRankLike(IgcWorkRanked* work, IgcPriRank like) { assignIntrinsicRank(work, like.cls()); }
  // The class of the work's own intrinsicPri: a work that became Done falls
  // behind every newer request of its class.
  static void reassignIntrinsicRank(IgcWorkRanked* work);
  // The same, only for a work that holds a node in the list (tested under the lock).
  static void reassignIntrinsicRankIfListed(IgcWorkRanked* work);
  // With rankDirty set, just stores the rank; otherwise a rank that differs
  // from intrinsicPri is stored, rankDirty set and the work put on the
  // finalize list.
  static void storeIntrinsicRank(IgcWorkRanked* work, IgcPriRank rank);
  // Deletes the work's node, if any (its soft reference is dropped after the lock).
  static void deleteRankNode(IgcWorkRanked* work);
  // Stores the work's rankOffset and asks for a recomputation of its ranks.
  static void setRankOffset(IgcWorkRanked* work, int32_t offset);

  // The counter's fraction under class cls, without stepping.
  static IgcPriRank peekRank(int cls);
  // Steps the counter and returns the rank under class cls; when the
  // counter's fraction has fallen below one quarter, first renormalises: the
  // list is sorted, the counter goes back to one half and every listed work,
  // in list order, gets a fresh rank of its own class.
  static IgcPriRank nextRank(int cls);
  // The class of like with the counter's fraction.
  static IgcPriRank rankLike(IgcPriRank like);
  // The counter's fraction (2^28 units) and the number of live nodes.
  static int32_t counterFraction();
  static int32_t liveNodeCount();
  // Test hook: the counter back to one half (the list is kept).
  static void resetCounterForTest(int32_t fraction = kFractionOne / 2);
  // The listed works in list order, at most capacity of them; returns how many are listed.
  static int listedWorks(IgcWorkRanked** out, int capacity);
  // Deletes every node (at process exit).
  static void deleteAllRankNodes();

  // The dump line: the prefix, the text form and a line break.
  static void dump(std::ostream& os, IgcDumpContext context, IgcPriRank r);

 private:
  int32_t value_;
};

inline constexpr IgcPriRank IgcPriRank::class2Half{0x28000000};
inline constexpr IgcPriRank IgcPriRank::class3Half{0x38000000};

// The ordering and the tag of the intrinsic-rank list.
struct IgcPriRank_Node_d {};
class IgcPriRank_Node;
struct IgcPriRank_Cmp {
  // a before b when a's work has the higher intrinsicPri.
  bool operator()(const IgcPriRank_Node& a, const IgcPriRank_Node& b) const noexcept;
};

// One listed work: holds a soft reference on it and is its rankNode.
class IgcPriRank_Node : public IgcDqNode<IgcPriRank_Node, IgcPriRank_Cmp, IgcPriRank_Node_d>, public IgcAllocPool {
 public:
  // Takes a soft reference, stores itself as the work's rankNode and counts itself.
  explicit IgcPriRank_Node(IgcWorkRanked* work) noexcept;
  // Unlinks, uncounts, clears the work's rankNode; the soft reference goes
  // with releaseWork(), after the lock.
  ~IgcPriRank_Node() override;
  IgcPriRank_Node(const IgcPriRank_Node&) = delete;
  IgcPriRank_Node& operator=(const IgcPriRank_Node&) = delete;

  IgcWorkRanked* work() const noexcept { return work_; }
  // Hands the soft reference over to the caller (who drops it after the lock).
  IgcWorkRanked* releaseWork() noexcept {
    IgcWorkRanked* w = work_;
    owned_ = false;
    return w;
  }

 private:
  IgcWorkRanked* work_;
  bool owned_ = true;
};

// Text form: the rank as fraction * 2^-28 + class with 12 digits, then
// " [int <signed value>]"; the stream's precision is restored.
std::ostream& operator<<(std::ostream& os, IgcPriRank r);
