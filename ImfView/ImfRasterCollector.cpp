/*
 * Gathers finished tiles from the caches of an image state and its predecessors to cover a
 * requested area at once, without rendering. Each state answers for the part it changed, and what
 * is left passes on to the state before it. Within a state the search starts at the pyramid level
 * nearest above the render scale and halves from there, so coarser tiles fill just the gaps. The
 * rasters found, with the area each covers, end up in set_.
 */
#include "ImfView/ImfRasterCollector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Igc/IgcEventRWLock.h"
#include "IgcWork/IgcCacheLock.h"
#include "IgcWork/IgcPriRank.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"

ImfRasterCollector::ImfRasterCollector(ImfImageState* state)
    : renderPixelType(state->pixelType()),
      lowestScale(std::ldexp(1.0, 1 - ImfTileSettings::kPyramidLevels)),
      state(state) {}

// The score is 4 for the first preferred type down to 1 for the fourth, and 0 for a type not
// listed, which can still be used when nothing better is cached.
int ImfRasterCollector::tilePreference(int pixelType) const {
  for (int i = 0; i < 4; ++i)
    if (preferredTypes[i] == pixelType) return 4 - i;
  return 0;
}

void ImfRasterCollector::collect() {
  // The defaults are filled in when the first entry is 0, so a list set beforehand is kept.
  if (preferredTypes[0] == 0) {
    preferredTypes[0] = renderPixelType.id();
    preferredTypes[1] = state->pixelType().id();
    preferredTypes[2] = state->props().pixelType().id();
    preferredTypes[3] = sourcePixelType;
  }
  // Written as a negation so that a NaN scale also stops here.
  if (requested.isEmpty() || !(renderScale > 0.0)) return;
  set_.targetScale = renderScale;
  set_.targetType = renderPixelType;
  set_.wanted = requested;
  set_.finerIsExact = finerIsComplete;
  IgcRectArea remaining = requested;
  for (ImfImageState* s = state; s && !remaining.isEmpty(); s = s->predecessor()) collectFrom(s, remaining);
}

void ImfRasterCollector::collectFrom(ImfImageState* s, IgcRectArea& remaining) {
  // Rounds up to a power of two, capped by highestScale: 0.3 has a log2 of about -1.74, giving
  // level 0.5, followed by 0.25 and so on.
  double level = std::min(std::ldexp(1.0, int(std::ceil(std::log2(renderScale)))), highestScale);
  IgcRectArea changed = s->area();
  if (!changed.isEmpty() && renderScale != 1.0) changed.scale(renderScale, renderScale);
  const IgcRectArea own = remaining & changed;
  IgcRectArea want = own & (requested - set_.covered);
  ImageStateImp__* imp = s->peekImp();
  if (!imp) return;  // not frozen: the predecessor answers for all of it

  // Tiles are released only after the cache's lock is left: a last
  // release may take the tile out of the cache.
  std::vector<IgcSmartPointer<ImfTile>> seen;
  {
    IgcEventRWLockHold read(imp->tileCacheLock());
    bool locked = false;
    const int t = ImfTileSettings::tileDim();
    for (; !want.isEmpty() && level >= lowestScale; level /= 2) {
      // Tiles may lie in the cache in the state's own size for this level or in the standard
      // square size; when the two are equal one pass is enough.
      const IgcXY z1 = s->tileSizeAtScale(level);
      const IgcXY sizes[2] = {z1, IgcXY(t, t)};
      for (int k = 0; k < (z1 == sizes[1] ? 1 : 2) && !want.isEmpty(); ++k) {
        const IgcXY z = sizes[k];
        if (z.x <= 0 || z.y <= 0) continue;
        // Turns render pixels into tile indices. At render scale 0.25 and level 0.5, x = 300
        // becomes 600, which lies in column 2 of tiles 256 wide.
        IgcRectArea cells = want;
        if (level != renderScale) cells.scale(level / renderScale, level / renderScale);
        cells.scale(1.0 / z.x, 1.0 / z.y);
        for (const IgcRect& band : cells)
          for (int y = band.y0; y < band.y1 && !want.isEmpty(); ++y)
            for (int x = band.x0; x < band.x1 && !want.isEmpty(); ++x) {
              // The lock is taken at the first lookup and kept for the later ones, so a search
              // with nothing to look up does not take it.
              if (!locked) {
                read.lockShared();
                locked = true;
              }
              const ImfTileAddr key(level, x, y, z.x, z.y, s);
              ImfTile_* best = nullptr;
              int bestScore = 0;
              // The predicate returns false even on a match, so the search goes on and the best
              // pixel type can be picked; on equal scores the first one found stays.
              imp->tileCache().findIf(key.hash(), [&](const ImfTile_* e) {
                const ImfTileAddr& a = e->addr();
                if (a.x != x || a.y != y || a.width != z.x || a.height != z.y || a.scale != level || a.encoding() != 0)
                  return false;
                const int score = tilePreference(a.pixelType());
                if (!best || score > bestScore) {
                  best = const_cast<ImfTile_*>(e);
                  bestScore = score;
                }
                return false;
              });
              if (!best) continue;
              IgcSmartPointer<ImfTile> tile = IgcSmartPointer<ImfTile>::adopting(best->tile());
              if (!tile) continue;
              seen.push_back(tile);
              if (!tile->isDone()) continue;
              IrsRas raster;
              {
                // The raster is fetched while the tile is pinned; if the pin fails it stays empty
                // and the tile is skipped.
                IgcCacheLock pin(tile.get(), IgcPriRank::class3Half);
                if (pin.isLocked()) raster = tile->getRaster();
              }
              if (raster.isEmpty()) continue;
              IgcRect c = raster.rect();
              if (level != renderScale) c = IgcFRect(c, level / renderScale).roundOut();  // divides by the factor
              IgcRectArea d = want;
              d.clipTo(c);
              if (d.isEmpty()) continue;
              set_.add(raster, d);
              // Removing the covered part keeps later, coarser tiles from being added over it.
              want -= d;
            }
      }
    }
  }
  seen.clear();
  // The whole share goes, even where no tile was found, because a predecessor's pixels would show
  // the content from before this state's change.
  if (!own.isEmpty()) remaining -= own;
}
