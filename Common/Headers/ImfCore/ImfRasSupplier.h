#pragma once
// A work node whose result is one raster: tiles, solid fills and mosaics.
// A consumer reads a supplier's raster in its own doWork, while the
// supplier's result is locked for it.

#include "IgcWork/IgcWorkNode.h"
#include "Irs/IrsRas.h"

class ImfRasSupplier : public IgcWorkNode {
 public:
  ImfRasSupplier() noexcept = default;
  ~ImfRasSupplier() override = default;

  // The supplier's present raster (a view sharing its buffer).
  virtual IrsRas getRaster() = 0;

  // The supplier of an edge of a consumer's supplier list.
  static ImfRasSupplier* of(const IgcWorkSupplierNode& edge) noexcept {
    return static_cast<ImfRasSupplier*>(static_cast<IgcWorkNode*>(edge.supplier()));
  }
};
