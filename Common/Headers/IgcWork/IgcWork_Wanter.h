#pragma once
// Wanted cacheables: a wanter says that some works will be useful soon. It
// becomes a serial consumer of them, so the scheduler computes them one
// after another at the wanter's rank and their results land in the cache.
//
// A process-wide list, under one lock, keeps every listed wanter in
// descending order of its intrinsic rank. Each want lowers the rank fraction
// of every earlier wanter by 0.05, and the list is held within 1000 wanters
// and a byte limit (the memory budget x 1024 x 100 / the wanter divisor of
// the work settings) by dropping wanters from its tail. Byte sums are 64-bit:
// the limit passes 2^31 for budgets above about 300 MB.

#include <cstdint>

#include "Igc/IgcDq.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWorkNode.h"

class IgcWork_Wanter;

struct IgcWork_Wanter_d {};
// a before b when a's intrinsicPri is greater.
struct IgcWork_WanterCmp {
  bool operator()(const IgcWork_Wanter& a, const IgcWork_Wanter& b) const noexcept;
};

class IgcWork_Wanter : public IgcWorkNode, public IgcDqNode<IgcWork_Wanter, IgcWork_WanterCmp, IgcWork_Wanter_d> {
 public:
  using ListNode = IgcDqNode<IgcWork_Wanter, IgcWork_WanterCmp, IgcWork_Wanter_d>;
  using List = IgcDqNodeRoot__<IgcWork_Wanter, IgcWork_WanterCmp, IgcWork_Wanter_d>;

  static constexpr int32_t kCountLimit = 1000;
  // Subtracted from the rank fraction of every listed wanter at each want.
  static constexpr double kDecay = 0.05;

  // Takes the edges over (the wanted works, held by strong references) and
  // sums their memoryCost. Not listed yet.
  explicit IgcWork_Wanter(SupplierList& edges);
  // Deletes the edges not yet attached (releasing the wanted works).
  ~IgcWork_Wanter() override;

  // The work's steps; then a listed wanter leaves the list.
  void becomeZombie() override;
  bool isPurgeable() const override { return false; }
  void cleanup() override {}
  void failed(IgcException*) override {}
  // 0: the admission test is asked for a wanter only when memory is already over budget.
  int64_t memoryCost() const override { return 0; }
  // The first run (no suppliers) attaches the wanted works as serial
  // suppliers, so that they inherit the wanter's rank; each later run gets
  // one finished work and does nothing (the work is then let go, its result
  // staying in the cache unpinned).
  void* doWork(SupplierIter first, SupplierIter end) override;

  // Under the wanter lock: recomputes the byte limit; unlists wanters whose
  // rank has fallen to class 0 or below and lowers the fraction of the
  // others by 0.05; sorts the list; gives the wanter the rank (class 0 or
  // below: drops its rank) and lists it before older wanters of its rank;
  // then drops wanters from the tail while the list is over its count or
  // byte limit (the new one included). A dying wanter is not listed.
  static void want(IgcWork_Wanter* wanter, IgcPriRank rank);
  // Drops the wanter's intrinsic rank and posts DropSuppliers to it.
  static void dropWanted(IgcWork_Wanter* wanter);

  // The byte limit for a budget in kilobytes and a divisor (no limit for a
  // divisor of 0 or below).
  static int64_t byteLimitFor(double budgetKB, int32_t divisor) noexcept;

  // Sum of the wanted works' memoryCost.
  int64_t total() const noexcept { return total_; }
  // Whether the wanter is in the list (under the lock).
  bool isListed() const;

  // ---- the list, for tests and reports ----
  static int32_t listedCount();
  static int64_t listedBytes();
  // The limit computed by the last want.
  static int64_t lastByteLimit();
  // The listed wanters in list order, at most capacity; returns how many are listed.
  static int listedWanters(IgcWork_Wanter** out, int capacity);

 private:
  SupplierList wanted_;
  int64_t total_ = 0;
};
