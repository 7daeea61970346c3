#pragma once
// The image model's exceptions. Locations name the unit "ImfImageState".

#include "Igc/IgcException.h"

// "Sequential number is negative": the process's state counter is exhausted.
class ImfEx_ImageStateSeqNumOverflow : public IgcException {
 public:
  explicit ImfEx_ImageStateSeqNumOverflow(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Sequential number is negative"; }
};

// "Attempt to instantiate tile outside image".
class ImfEx_OutsideTileInstantiation : public IgcException {
 public:
  explicit ImfEx_OutsideTileInstantiation(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Attempt to instantiate tile outside image"; }
};

// "ImfImageState failure: state sequence number is %d", formatted on first
// request; the cause is the state's first failure.
class ImfEx_StateFailed : public IgcException {
 public:
  ImfEx_StateFailed(IgcWhere* where, int sequenceNumber, IgcException* cause) noexcept
      : IgcException(where, cause), sequenceNumber_(sequenceNumber) {}
  const char* description() const override;
  int sequenceNumber() const noexcept { return sequenceNumber_; }

 private:
  int sequenceNumber_;
  IgcCachedText text_;
};

// "Tile cannot be created.": a tile at a scale its state cannot make.
class ImfEx_TileUnavailable : public IgcException {
 public:
  explicit ImfEx_TileUnavailable(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Tile cannot be created."; }
};
