#pragma once
// The image state of a group node: its layer states in drawing order. Lists
// are shared: every list lives in one process-wide table keyed by its layer
// states and pixel type, and a group finds its state there through a
// prototype. Tiles are made by the layers that touch them: for each tile
// address the list narrows itself to the layers that overlap the tile and
// are not transparent, and hands the tile to the shared list of just those;
// a single opaque, unshifted, ordinary layer hands it to the layer image's
// own state, so the tile is that image's tile.
//
// The related lists (those this list handed tiles to, kept alive as long as
// this one) are added by any thread that asks for a tile, under the list's
// own mutex, each list once.

#include <cstdint>
#include <vector>

#include "Igc/IgcMutex.h"
#include "Igc/IgcSmallHashTable.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfLayerState.h"

class ImfLayerStateList;

class ImfLayerStateList__ : public ImfImageState, public IgcSmallHashable {
 public:
  ~ImfLayerStateList__() override;

  const ImfImageProps& props() const override { return props_; }
  ImfImageProps& writableProps() noexcept { return props_; }

  // Adds a layer state at the end (a fresh one is adopted).
  void append(ImfLayerState* layerState);
  int32_t count() const noexcept { return int32_t(layers_.size()); }
  const ImfLayerState& layer(int i) const noexcept { return *layers_[size_t(i)]; }

  // The bounds of the layers' rectangles moved by their offsets (640 x 480
  // without layers) become the dimensions; then settled and frozen.
  void freeze() override;
  // Retargets the address to the list of the layers that touch it, or to
  // the one opaque ordinary layer's state chain; always true.
  bool matchesKey(ImfTileAddr& addr) const override;
  // First run: one supplier per layer; second run: the layers composed in
  // order over a cleared raster.
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;

  int hashValue() const override;
  IgcSmallHashTable* owningTable() const override;
  // Same layer count and pixel type, pairwise equal layer states.
  bool sameAs(const ImfLayerStateList__& o) const;

  // The lists this one handed tiles to.
  int32_t relatedCount() const;

 protected:
  ImfLayerStateList__() noexcept = default;
  // Out of the table, then the state's zombie steps.
  void becomeZombie() override;

 private:
  friend class ImfLayerStateList;
  void addRelated(ImfLayerStateList* list) const;

  std::vector<IgcSmartPointer<ImfLayerState>> layers_;
  mutable IgcMutex relatedLock_{"ImfLayerStateList::relatedLock"};
  mutable std::vector<IgcSmartPointer<ImfLayerStateList>> related_;
  ImfImageProps props_;
};

// Used only to look a list up; never in the table.
class ImfLayerStateListProto : public ImfLayerStateList__ {
 public:
  // An empty prototype whose properties inherit the bag, owned once.
  static IgcSmartPointer<ImfLayerStateListProto> create(const IgcBag* props);
};

class ImfLayerStateList : public ImfLayerStateList__ {
 public:
  // The shared list equal to the prototype (frozen first when it is not),
  // made from it when there is none; one strong reference.
  static IgcSmartPointer<ImfLayerStateList> findOrCreate(ImfLayerStateList__* proto);
  // The lists in the process's table.
  static int32_t tableCount();
};
