#pragma once
// The two edges of the work graph. A consumer lists its suppliers with
// IgcWorkSupplierNode edges (each holding the supplier by a strong
// reference); a supplier lists its consumers with IgcWorkConsumerNode edges
// (holding no reference: the consumer took a soft reference on itself for the
// edge when it attached, and the supplier drops it when it detaches the edge).

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"

class IgcWork__;

struct IgcWorkSupplierNode_d {};
struct IgcWorkConsumerNode_d {};

class IgcWorkSupplierNode : public IgcDqNode<IgcWorkSupplierNode, void, IgcWorkSupplierNode_d>, public IgcAllocPool {
 public:
  using List = IgcDqNodeRoot__<IgcWorkSupplierNode, void, IgcWorkSupplierNode_d>;
  using Iterator = List::Iterator;

  // The weight of the consumer's retentionWeight.
  static constexpr int32_t kRetentionWeight = -1;

  // Holds supplier by a strong reference: an unowned supplier is adopted, a
  // dying one is not counted up (the edge then keeps only its memory, with a
  // soft reference). weight is in 1/10000 units; negative: the consumer's
  // retentionWeight.
  explicit IgcWorkSupplierNode(IgcWork__* supplier, int32_t weight = kRetentionWeight) noexcept;
  // Releases the supplier.
  ~IgcWorkSupplierNode() override;
  IgcWorkSupplierNode(const IgcWorkSupplierNode&) = delete;
  IgcWorkSupplierNode& operator=(const IgcWorkSupplierNode&) = delete;

  IgcWork__* supplier() const noexcept { return supplier_; }
  int32_t weight() const noexcept { return weight_; }
  void setWeight(int32_t w) noexcept { weight_ = w; }
  // Whether the edge holds a strong reference (false for a supplier that was dying).
  bool holdsSupplier() const noexcept { return strong_; }

 private:
  IgcWork__* supplier_;
  int32_t weight_;
  bool strong_;
};

class IgcWorkConsumerNode : public IgcDqNode<IgcWorkConsumerNode, void, IgcWorkConsumerNode_d>, public IgcAllocPool {
 public:
  using List = IgcDqNodeRoot__<IgcWorkConsumerNode, void, IgcWorkConsumerNode_d>;

  IgcWorkConsumerNode(IgcWork__* consumer, int32_t offset, int32_t generation) noexcept
      : consumer_(consumer), offset_(offset), generation_(generation) {}
  IgcWorkConsumerNode(const IgcWorkConsumerNode&) = delete;
  IgcWorkConsumerNode& operator=(const IgcWorkConsumerNode&) = delete;

  IgcWork__* consumer() const noexcept { return consumer_; }
  // Subtracted from the consumer's orderRank when the supplier estimates its own.
  int32_t offset() const noexcept { return offset_; }
  // The consumer's batch generation when it attached (8-bit value).
  int32_t generation() const noexcept { return generation_; }

 private:
  IgcWork__* consumer_;
  int32_t offset_;
  int32_t generation_;
};
