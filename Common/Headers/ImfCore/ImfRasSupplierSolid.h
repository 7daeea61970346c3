#pragma once
// A supplier of a constant colour: complete when made (consumers never wait
// on it), never run, never purged. It serves the cells of a request that lie
// outside the image.

#include "ImfCore/ImfRasSolid.h"
#include "ImfCore/ImfRasSupplier.h"

class ImfRasSupplierSolid : public ImfRasSupplier {
 public:
  // Copies the key, takes the view of its cached solid raster, and is done.
  explicit ImfRasSupplierSolid(const ImfRasSolidAddr& key);

  const ImfRasSolidAddr& key() const noexcept { return key_; }

  bool isPurgeable() const override { return false; }
  double retentionWeight() const override { return 0.0; }
  void cleanup() override {}
  // Posts the exception to the global error queue.
  void failed(IgcException* e) override;
  // A fatal internal check: a solid supplier never runs.
  void* doWork(SupplierIter first, SupplierIter end) override;
  IrsRas getRaster() override { return raster_; }

 private:
  IrsRas raster_;
  ImfRasSolidAddr key_;
};
