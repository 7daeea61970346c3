/*
 * Derives a small RGB palette from the colours of a raster. The pixels are read as 8-bit RGB and
 * counted into a census, exactly while there are few distinct colours and in coarse cells
 * otherwise, and the census is sorted by falling count. The two distance methods then walk it from
 * the most frequent colour down and mark entries close to one already kept; the web-safe method
 * rounds to a 6x6x6 cube instead. All of them end in writePalette, which returns a one-row raster
 * with the unmarked colours first. Marking therefore changes the order of preference and does not
 * exclude a colour while room is left.
 */
#include "Irs/IrsPalette.h"

#include <algorithm>
#include <cmath>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

namespace {

// An index from colour keys to census entries, so a census of many pixels
// and cells costs one probe per pixel; the entries keep the order in which
// their colours were first met, as a linear search would give them.
class CensusIndex {
 public:
  CensusIndex() { reset(); }
  // Must go together with clearing the census, because the slots are positions in that vector and
  // would otherwise point at entries that are gone.
  void reset() {
    // The size has to be a power of two, here and after each doubling in grow(), so that size - 1
    // works as a bit mask for the probe position.
    keys_.assign(kFirstSize, kEmpty);
    slots_.assign(kFirstSize, 0);
    used_ = 0;
  }
  // The entry of the key, appending a new entry (colour c) when it is new.
  void count(uint32_t key, uint8_t r, uint8_t g, uint8_t b, std::vector<IrsColorCount>& census) {
    // Open addressing with linear probing: start at the hashed position and step on, wrapping
    // round by the mask, until the key or an empty place turns up. The loop ends because the table
    // is never left more than half full.
    std::size_t mask = keys_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (keys_[i] != kEmpty) {
      if (keys_[i] == key) {
        // Only the count changes; the entry keeps the colour of the first pixel that had this key.
        // For coarse cells this means that a real pixel colour stands for the cell, not the
        // rounded one.
        ++census[slots_[i]].count;
        return;
      }
      i = (i + 1) & mask;
    }
    keys_[i] = key;
    // Taken before the push_back, so it is the position the new entry is about to get.
    slots_[i] = uint32_t(census.size());
    census.push_back(IrsColorCount{r, g, b, 1});
    // Grows once more than half of the places are taken: with 4096 places the 2049th key gives
    // 4098 > 4096 and doubles the table.
    if (++used_ * 2 > keys_.size()) grow();
  }

 private:
  // Marks a free place, so no real key may have this value. The keys used here stay below it:
  // exact colours take 24 bits and cell keys less than 30.
  static constexpr uint32_t kEmpty = 0xffffffffu;
  static constexpr std::size_t kFirstSize = 4096;
  // The product wraps modulo 2^32, which is well defined for unsigned values. The shift drops the
  // lowest 7 bits, so that the mask picks bits which more of the key has influenced.
  static std::size_t hash(uint32_t k) noexcept { return std::size_t((k * 0x9E3779B1u) >> 7); }
  // Doubles the table and places each key anew, since its position depends on the mask. The slots
  // move along with their keys, so the census itself is untouched and used_ stays the same.
  void grow() {
    std::vector<uint32_t> keys(keys_.size() * 2, kEmpty), slots(keys_.size() * 2, 0);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t j = 0; j < keys_.size(); ++j) {
      if (keys_[j] == kEmpty) continue;
      // The keys are known to be distinct, so the search only looks for a free place and needs no
      // comparison for equality.
      std::size_t i = hash(keys_[j]) & mask;
      while (keys[i] != kEmpty) i = (i + 1) & mask;
      keys[i] = keys_[j];
      slots[i] = slots_[j];
    }
    keys_.swap(keys);
    slots_.swap(slots);
  }

  // Parallel arrays: slots_[i] is the census position for keys_[i] and means nothing where
  // keys_[i] is kEmpty.
  std::vector<uint32_t> keys_, slots_;
  std::size_t used_ = 0;
};

// Calls f(r, g, b) for every pixel of the view in row order.
template <class F>
void forEachRgb(const IrsRasConst& rgb, F&& f) {
  const IgcRect area = rgb.accessibleRect();
  // An empty view opens no access and never calls f, so a census of it stays empty.
  if (area.isEmpty()) return;
  IrsBufReadAccess<unsigned char> access;
  access.open(rgb, area);
  const unsigned char* first = access.ptr();
  // The steps are in bytes and come from the access, so the loop works with any padding between
  // pixels or rows.
  const std::ptrdiff_t p = access.pixelInc(), r = access.rowInc();
  for (int y = 0; y < area.y1 - area.y0; ++y) {
    const unsigned char* at = first + y * r;
    // Reads three consecutive bytes as r, g and b. This holds only for a raster in the Irs::RGB
    // layout, which is why the callers pass their view through asRgb first.
    for (int x = 0; x < area.x1 - area.x0; ++x, at += p) f(at[0], at[1], at[2]);
  }
  // When f throws, as the early stop of the exact census does, this line is skipped and the
  // unwinding destroys the access instead.
  access.end();
}

// Irs::RGB is three 8-bit components in the order R, G, B, which is the layout that forEachRgb
// reads.
IrsRas asRgb(const IrsRasConst& view) { return IrsRasInPixelType(view, Irs::RGB); }

// Up to 2000 distinct colours are counted exactly; the 2001st makes IrsColorCensus start again
// with cells.
constexpr std::size_t kExactLimit = 2000;
// The cells are made finer until a pass finds at least this many of them, or the finest step is
// reached.
constexpr std::size_t kEnoughCells = 256;

// Writes the palette: first the entries not suppressed, in census order,
// then, while room is left, the suppressed ones in census order.
IrsRas writePalette(const std::vector<IrsColorCount>& census, const std::vector<bool>& suppressed, std::size_t n) {
  // The raster is n pixels wide and one high, packed at 3 bytes a pixel. n must not exceed
  // census.size(), since otherwise the last pixels would stay unwritten; the callers take the
  // minimum of the two or pass the size itself.
  IrsRas palette =
      IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, int(n), 1)), IgcXY(3, 3 * int(n)), nullptr);
  // An empty palette is returned before any access to its pixels is opened.
  if (n == 0) return palette;
  IrsBufWriteAccess<unsigned char> access;
  access.openWhole(palette);
  unsigned char* out = access.ptr();
  const std::ptrdiff_t p = access.pixelInc();
  std::size_t written = 0;
  // Two passes over the census share the counter written, so the second only fills what the first
  // left over. With four entries of which the second and fourth are suppressed and n = 3, the
  // palette gets entries 0, 2 and then 1.
  for (bool survivors : {true, false})
    for (std::size_t i = 0; i < census.size() && written < n; ++i) {
      // Skips suppressed entries in the first pass and surviving ones in the second, so no entry
      // is written twice.
      if (suppressed[i] == survivors) continue;
      unsigned char* at = out + std::ptrdiff_t(written) * p;
      at[0] = census[i].r;
      at[1] = census[i].g;
      at[2] = census[i].b;
      ++written;
    }
  access.end();
  return palette;
}

std::vector<IrsColorCount> sortedCensus(const IrsRasConst& view) {
  std::vector<IrsColorCount> census = IrsColorCensus(view);
  IrsColorCountSort(census);
  return census;
}

}  // namespace

// Rounds to the nearest multiple of step, with an exact half going down: for step 20, c = 10 gives
// 39 / 40 = 0 and so 0, while c = 11 gives 41 / 40 = 1 and so 20. The result may exceed a byte:
// 255 gives 529 / 40 = 13 and so 260.
int IrsQuantizeByte(int c, int step) { return ((2 * c + step - 1) / (2 * step)) * step; }

// Rounds to the nearest of 0, 51, 102, 153, 204 and 255: 25 gives 50 / 51 = 0, and 26 gives 51 /
// 51 = 1 and so 51. As 51 is odd there are no ties, and 255 maps to itself, so the result of a
// byte fits a byte.
int IrsRoundTo51(int c) { return ((c + 25) / 51) * 51; }

// Counts the colours of the view in the order they are first met. It tries an exact count first
// and gives it up as soon as there are too many colours; then it counts cells with steps 20, 10
// and 5 until there are enough of them. In either case the counts of the result add up to the
// number of pixels.
std::vector<IrsColorCount> IrsColorCensus(const IrsRasConst& view) {
  const IrsRas rgb = asRgb(view);
  std::vector<IrsColorCount> census;
  CensusIndex index;
  bool exact = true;
  // Thrown out of the callback to leave both pixel loops at once, as forEachRgb offers no other
  // way to stop early.
  struct TooMany {};
  try {
    forEachRgb(rgb, [&](uint8_t r, uint8_t g, uint8_t b) {
      // One byte per channel, so the key is unique to the colour.
      index.count(uint32_t(r) << 16 | uint32_t(g) << 8 | b, r, g, b, census);
      if (census.size() > kExactLimit) throw TooMany{};
    });
  } catch (TooMany) {
    // More than the exact limit: coarse cells (the access has ended).
    exact = false;
  }
  if (exact) return census;
  // Integer halving gives 20, 10, 5 and then 2, which ends the loop. The cells of the last pass
  // are returned even when they are fewer than kEnoughCells.
  for (int step = 20; step > 4; step /= 2) {
    // Each pass counts all pixels from scratch. Census and index are emptied together because the
    // index refers to census positions.
    census.clear();
    index.reset();
    forEachRgb(rgb, [&](uint8_t r, uint8_t g, uint8_t b) {
      // Ten bits per channel are needed because a rounded value can reach 260 at step 20; with
      // eight bits it would spill into the neighbouring channel and mix up different cells.
      const uint32_t key = uint32_t(IrsQuantizeByte(r, step)) << 20 | uint32_t(IrsQuantizeByte(g, step)) << 10 |
                           uint32_t(IrsQuantizeByte(b, step));
      index.count(key, r, g, b, census);
    });
    if (census.size() >= kEnoughCells) break;
  }
  return census;
}

// Most frequent first. Equal counts stay in the order in which the colours were met, so the
// palette for a given image is determined by its pixel order.
void IrsColorCountSort(std::vector<IrsColorCount>& census) {
  // What a bubble sort exchanging only strictly greater later counts gives.
  std::stable_sort(census.begin(), census.end(),
                   [](const IrsColorCount& a, const IrsColorCount& b) { return a.count > b.count; });
}

// Converts 8-bit RGB to CIE L*a*b*, treating the scaled bytes as linear values, with no gamma
// step. Distances between the results serve as colour differences in paletteByLabDistance.
void IrsRgbToLab(uint8_t r8, uint8_t g8, uint8_t b8, double& L, double& a, double& bb) {
  const double R = r8 / 255.0, G = g8 / 255.0, B = b8 / 255.0;
  // The last factors of X and Z divide by the value for white, so that white gives 1 in all three:
  // the X weights add up to 0.950456, and 0.950456 * 1.05213 is 1. White thus becomes L = 116 - 16
  // = 100 with a and b at about 0.
  const double X = (0.412453 * R + 0.357580 * G + 0.180423 * B) * 1.0521266389510715;
  const double Y = 0.212671 * R + 0.715160 * G + 0.072169 * B;
  const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) * 0.9182249511582473;
  // The cube root of CIE Lab, replaced by a straight line near zero, where the root would be
  // infinitely steep. For black it gives 16/116, which makes L = 16 - 16 = 0.
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  const double fx = f(X), fy = f(Y), fz = f(Z);
  // The clamps do take effect for strong colours: pure blue has fy of about 0.416 and fz of about
  // 0.956, so its b value would be about -108 and becomes -100.
  L = std::clamp(116 * fy - 16, 0.0, 100.0);
  a = std::clamp(500 * (fx - fy), -100.0, 100.0);
  bb = std::clamp(200 * (fy - fz), -100.0, 100.0);
}

// Chooses the palette method by number; 1 and 2 are the same one. An unknown number gives a
// default-constructed raster rather than an exception, so the caller has to check for it.
IrsRas IrsRas::createPalette(int method, unsigned maxColors) const {
  switch (method) {
    case 1:
    case 2:
      return paletteByLabDistance(maxColors);
    case 4:
      return paletteByBoxDistance(maxColors);
    case 8:
      return paletteWebSafe(maxColors);
    default:
      return IrsRas();
  }
}

// Goes through the colours from the most frequent down and keeps each one that lies in no box
// around an already kept colour. Suppressed colours are not compared against, so they do not
// suppress others in turn.
IrsRas IrsRas::paletteByBoxDistance(unsigned maxColors) const {
  const std::vector<IrsColorCount> census = sortedCensus(*this);
  // The palette can be shorter than asked for: it never has more entries than the census.
  const std::size_t n = std::min<std::size_t>(maxColors, census.size());
  std::vector<bool> suppressed(census.size(), false);
  std::vector<std::size_t> kept;  // entries not suppressed so far
  for (std::size_t i = 0; i < census.size(); ++i) {
    const IrsColorCount& c = census[i];
    for (std::size_t j : kept) {
      const int dr = int(c.r) - census[j].r, dg = int(c.g) - census[j].g, db = int(c.b) - census[j].b;
      // Close means that all three channels differ in the same direction by at most 50, with a
      // difference of 0 counted as upward. Beside a kept (100, 100, 100), the colour (120, 100,
      // 110) is suppressed as above and (90, 90, 90) as below, but (120, 90, 100) is kept because
      // its differences have mixed signs.
      const bool above = dr >= 0 && dr <= 50 && dg >= 0 && dg <= 50 && db >= 0 && db <= 50;
      const bool below = dr >= -50 && dr <= -1 && dg >= -50 && dg <= -1 && db >= -50 && db <= -1;
      if (above || below) {
        suppressed[i] = true;
        break;
      }
    }
    if (!suppressed[i]) kept.push_back(i);
  }
  return writePalette(census, suppressed, n);
}

// Works like the box method but measures distance in Lab, and it repeats the selection with a
// shrinking radius until enough colours survive. A large radius is tried first so that the
// survivors are as different from each other as the wanted number allows.
IrsRas IrsRas::paletteByLabDistance(unsigned maxColors) const {
  const std::vector<IrsColorCount> census = sortedCensus(*this);
  const std::size_t n = std::min<std::size_t>(maxColors, census.size());
  std::vector<bool> suppressed(census.size(), false);
  // When the census has exactly as many colours as asked for, they all go in by frequency and no
  // selection is needed. With fewer colours they all go in as well, but the selection still runs
  // and can affect their order.
  if (census.size() != maxColors) {
    std::vector<double> lab(3 * census.size());
    for (std::size_t i = 0; i < census.size(); ++i)
      IrsRgbToLab(census[i].r, census[i].g, census[i].b, lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]);
    // Aims at twice as many survivors as palette entries, but no more than 256: for 16 colours it
    // is 32, for 200 it is 256. writePalette then takes the most frequent of them.
    const std::size_t wanted = std::min<std::size_t>(2 * std::size_t(maxColors), 256);
    std::vector<std::size_t> kept;
    // The radius runs through 80, 40, 20, 10, 5, 2, 1 and 0. At 0 no distance is smaller, so every
    // colour is kept; that pass is the last, which guarantees the end when the census has fewer
    // colours than wanted.
    for (int u = 80;; u /= 2) {
      // Each radius starts over with nothing kept, because a colour suppressed at a larger radius
      // may survive at this one.
      kept.clear();
      for (std::size_t i = 0; i < census.size(); ++i) {
        bool close = false;
        for (std::size_t j : kept) {
          const double dL = lab[3 * i] - lab[3 * j], da = lab[3 * i + 1] - lab[3 * j + 1],
                       db = lab[3 * i + 2] - lab[3 * j + 2];
          if (std::sqrt(dL * dL + da * da + db * db) < u) {
            close = true;
            break;
          }
        }
        // Written for every entry in every pass, so after the loop the flags are those of the last
        // radius tried.
        suppressed[i] = close;
        if (!close) kept.push_back(i);
      }
      if (kept.size() >= wanted || u == 0) break;
    }
  }
  return writePalette(census, suppressed, n);
}

// With room for all 216 colours it returns the fixed cube without looking at the pixels; otherwise
// it takes the cube colours that occur most often in the image.
IrsRas IrsRas::paletteWebSafe(unsigned maxColors) const {
  if (maxColors >= 216) {
    // Red runs fastest, then green, then blue, so colour (kR, kG, kB) is at index kR + 6 * kG + 36
    // * kB. The palette has 216 entries even when more were allowed.
    std::vector<IrsColorCount> cube;
    for (int kB = 0; kB < 6; ++kB)
      for (int kG = 0; kG < 6; ++kG)
        for (int kR = 0; kR < 6; ++kR) cube.push_back(IrsColorCount{uint8_t(51 * kR), uint8_t(51 * kG), uint8_t(51 * kB), 0});
    return writePalette(cube, std::vector<bool>(cube.size(), false), cube.size());
  }
  // Here the rounded colour is both the key and the stored colour, so at most 216 entries arise
  // and neither the exact limit nor the coarse cells are needed.
  std::vector<IrsColorCount> census;
  CensusIndex index;
  forEachRgb(asRgb(*this), [&](uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t rr = uint8_t(IrsRoundTo51(r)), rg = uint8_t(IrsRoundTo51(g)), rb = uint8_t(IrsRoundTo51(b));
    index.count(uint32_t(rr) << 16 | uint32_t(rg) << 8 | rb, rr, rg, rb, census);
  });
  IrsColorCountSort(census);
  // Nothing is suppressed, as different cube colours are at least 51 apart in some channel; the
  // palette is simply the first n by frequency.
  const std::size_t n = std::min<std::size_t>(maxColors, census.size());
  return writePalette(census, std::vector<bool>(census.size(), false), n);
}
