// The spill cache's own file: tiles of every pixel type it serialises, with
// and without alpha, in any memory layout, read back bit for bit; writes by
// asynchronous requests served only once they are done, while readers race
// them; failed writes and reads never serve wrong pixels; a tile spilled
// twice keeps its first place, and a failed one's place is not reused.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "IgcIo/IgcFileRequest.h"
#include "IgcIo/IgcIoException.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFilePeerSupport.h"
#include "ImfFile/ImfFile_TileToDisk.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSwitch.h"

using imffiletest::differences;
using imffiletest::planeDifferences;
using imffiletest::withPlane;

namespace {

using Cache = IgcSmartPointer<ImfFile_TileToDisk>;

// A pattern that differs in every sample and plane.
void fillPattern(const IrsRas& ras, int seed) {
  const IgcXY size = ras.rect().size();
  auto fill = [&](const IrsRasConst& plane, int salt) {
    const int n = plane.pixelType().numComponents();
    withPlane(plane, true, [&](auto* p, IgcXY inc) {
      using T = std::remove_pointer_t<decltype(p)>;
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
          for (int c = 0; c < n; ++c) {
            const uint32_t v = uint32_t(x * 7919 + y * 104729 + c * 31 + seed * 13 + salt) * 2654435761u;
            T* s = p + int64_t{y} * inc.y + int64_t{x} * inc.x + c;
            if constexpr (std::is_floating_point_v<T>)
              *s = T(v) / T(4294967296.0) - T(0.25);
            else
              *s = T(v >> 16);
          }
    });
  };
  fill(ras, 0);
  if (ras.hasAlpha()) fill(ras.alpha(), 17);
  ras.buffer()->markHasContents();
}

// Waits (up to 20 s) for the condition.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

ImfTileAddr addrOf(const IrsRasConst& r, int x, int y, int size = 64) {
  return ImfTileAddr(1.0, x, y, size, size, nullptr, uint8_t(r.pixelType().id()));
}

IgcSmartPointer<IgcIoRequest> newRequest() { return IgcSmartPointer<IgcIoRequest>(new IgcFileRequest); }

class ImfFileTileToDisk : public imffiletest::PeerTest {
 protected:
  void SetUp() override {
    IgcClearExceptionQueue();
    IgcFileFailSimulator::reset();
  }
  void TearDown() override {
    IgcFileFailSimulator::reset();
    IgcClearExceptionQueue();
  }
  // The raster the cache gives back for the address.
  static IrsRas readBack(ImfFile_TileToDisk& cache, const ImfTileAddr& a, const IrsRasSpec& spec) {
    ImfFileSaveCache::Found f;
    EXPECT_TRUE(cache.lookup(a, &f));
    return cache.read(spec, f.offset, f.stored, f.tile);
  }
};

}  // namespace

// Every serialisable sample class, with and without alpha, in the standard
// layout, rows bottom-up, padded rows, a sub-view of a larger raster and a
// tile clipped at the image's edge: back bit for bit, alpha included.
TEST_F(ImfFileTileToDisk, EveryPixelTypeAndLayoutReadsBackBitIdentical) {
  const PixelTypeId types[] = {Irs::RGB,    Irs::BW,  Irs::RGB16, Irs::BW16, Irs::CMYK,
                               Irs::CMYK16, Irs::RGBD, Irs::BWD,  Irs::RGBU, Irs::GenericSix16};
  enum Layout { Standard, BottomUp, Padded, SubView, Clipped };
  for (bool async : {false, true}) {
    Cache cache(new ImfFile_TileToDisk(1.0, true));
    int cell = 0;
    for (PixelTypeId id : types)
      for (bool alpha : {false, true})
        for (Layout layout : {Standard, BottomUp, Padded, SubView, Clipped}) {
          const IrsPixelType t(id);
          if (alpha && !t.takesMatte()) continue;
          const int n = t.numComponents();
          const IgcXY size = layout == Clipped ? IgcXY(64, 23) : IgcXY(64, 64);
          const IgcRect rect(64 * cell, 0, 64 * cell + size.x, size.y);
          IrsRas src;
          const IrsRasSpec spec(t, rect);
          switch (layout) {
            case BottomUp: {
              const IgcXY incs(n, -n * size.x), aincs(1, -size.x);
              src = alpha ? IrsCreateRasAlpha(spec, {}, incs, aincs) : IrsCreateRasRaster(spec, {}, incs);
              break;
            }
            case Padded: {
              const IgcXY incs(n, n * (size.x + 5)), aincs(1, size.x + 3);
              src = alpha ? IrsCreateRasAlpha(spec, {}, incs, aincs) : IrsCreateRasRaster(spec, {}, incs);
              break;
            }
            case SubView: {
              const IrsRasSpec big(t, IgcRect(rect.x0 - 9, -4, rect.x1 + 11, size.y + 7));
              IrsRas whole = alpha ? IrsCreateRasAlpha(big) : IrsCreateRasRaster(big);
              fillPattern(whole, cell + 1000);
              src = IrsRas(whole, rect);
              break;
            }
            default:
              src = alpha ? IrsCreateRasAlpha(spec) : IrsCreateRasRaster(spec);
          }
          if (layout != SubView) fillPattern(src, cell);
          const ImfTileAddr a = addrOf(src, cell, 0);
          IgcSmartPointer<IgcIoRequest> request = async ? newRequest() : IgcSmartPointer<IgcIoRequest>();
          cache->write(a, src, request.get());
          ASSERT_TRUE(eventually([&] { return cache->holds(a); })) << t.name() << " " << layout;
          const IrsRas back = readBack(*cache, a, IrsRasSpec(t, rect));
          EXPECT_EQ(differences(back, src), 0) << t.name() << " alpha " << alpha << " layout " << layout;
          EXPECT_EQ(back.pixelType().id(), id);
          ++cell;
        }
    // Bytes one after another, no gaps: each tile its samples (alpha as one
    // more component).
    int64_t expected = 0;
    cell = 0;
    for (PixelTypeId id : types)
      for (bool alpha : {false, true})
        for (Layout layout : {Standard, BottomUp, Padded, SubView, Clipped}) {
          const IrsPixelType t(id);
          if (alpha && !t.takesMatte()) continue;
          const int sample = t.dataType() == IgcDtBit8Id ? 1 : t.dataType() == IgcDtBit16Id ? 2 : 8;
          expected += int64_t{sample} * (t.numComponents() + (alpha ? 1 : 0)) * 64 * (layout == Clipped ? 23 : 64);
          ++cell;
        }
    EXPECT_EQ(cache->spillFile()->size(), expected);
  }
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

// Packed samples of 1, 2 and 4 bits are stored as bytes and come back
// exactly: every code value, in a whole raster, a sub-view and a clipped
// tile. With an alpha plane that counts they are not spilled.
TEST_F(ImfFileTileToDisk, PackedSamplesComeBackExactly) {
  const PixelTypeId types[] = {Irs::BW1, Irs::BW2, Irs::BW4, Irs::WB1, Irs::RGB1, Irs::RGB2, Irs::RGB4, Irs::CMYK4};
  Cache cache(new ImfFile_TileToDisk(1.0, true));
  int cell = 0;
  int64_t expected = 0;
  for (PixelTypeId id : types)
    for (int layout = 0; layout < 3; ++layout) {
      const IrsPixelType t(id);
      IrsPixelType wide = t;
      wide.setBitDepth(8);
      const IgcXY size(64, layout == 2 ? 37 : 64);
      const IgcRect rect(64 * cell, 0, 64 * cell + size.x, size.y);
      // Every code value of the depth, from a pattern of bytes.
      const IgcRect under = layout == 1 ? IgcRect(rect.x0 - 3, -5, rect.x1 + 6, size.y + 2) : rect;
      IrsRas bytes = IrsCreateRasRaster(IrsRasSpec(wide, under));
      fillPattern(bytes, cell);
      IrsRas packedWhole = IrsCreateRasRaster(IrsRasSpec(t, under));
      packedWhole.convert(bytes);
      const IrsRas src(packedWhole, rect);
      const ImfTileAddr a = addrOf(src, cell, 0);
      cache->write(a, src);
      ASSERT_TRUE(cache->holds(a)) << t.name();
      ImfFileSaveCache::Found f;
      ASSERT_TRUE(cache->lookup(a, &f));
      EXPECT_EQ(f.stored.id(), wide.id());
      EXPECT_EQ(f.tile.id(), id);
      const IrsRas back = readBack(*cache, a, src.spec());
      ASSERT_EQ(back.pixelType().id(), id);
      // Compared as bytes: the widening is one to one.
      IrsRas was = IrsCreateRasRaster(IrsRasSpec(wide, rect)), is = IrsCreateRasRaster(IrsRasSpec(wide, rect));
      was.convert(src);
      is.convert(back);
      EXPECT_EQ(planeDifferences(is, was), 0) << t.name() << " layout " << layout;
      expected += int64_t{wide.numComponents()} * size.x * size.y;
      ++cell;
    }
  EXPECT_EQ(cache->spillFile()->size(), expected);
  // With alpha that counts: not spilled.
  IrsRas withAlpha = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB4, IgcRect(0, 64, 64, 128)));
  withAlpha.fillAlpha(withAlpha.rect(), 3);
  withAlpha.buffer()->markHasContents();
  ASSERT_TRUE(withAlpha.usesAlpha());
  const ImfTileAddr p = addrOf(withAlpha, 0, 1);
  cache->write(p, withAlpha);
  EXPECT_FALSE(cache->holds(p));
}

// A cache that does not keep alpha spills the colour plane alone; indexed
// samples are not spilled at all (they are computed again).
TEST_F(ImfFileTileToDisk, WhatIsNotSpilled) {
  Cache cache(new ImfFile_TileToDisk(1.0, false));
  IrsRas withAlpha = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 64)));
  fillPattern(withAlpha, 3);
  const ImfTileAddr a = addrOf(withAlpha, 0, 0);
  cache->write(a, withAlpha);
  ImfFileSaveCache::Found f;
  ASSERT_TRUE(cache->lookup(a, &f));
  EXPECT_EQ(f.stored.id(), Irs::RGB);
  EXPECT_EQ(cache->spillFile()->size(), 64 * 64 * 3);
  const IrsRas back = readBack(*cache, a, withAlpha.spec());
  EXPECT_EQ(planeDifferences(back, withAlpha), 0);
  EXPECT_FALSE(back.usesAlpha());

  for (PixelTypeId id : {Irs::Index, Irs::Index4}) {
    IrsRas palette = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 16, 1)));
    palette.buffer()->markHasContents();
    IrsRas indexed = IrsCreateRasIndexed(IrsRasSpec(id, IgcRect(0, 64, 64, 128)), palette);
    indexed.buffer()->markHasContents();
    const ImfTileAddr p = addrOf(indexed, 0, 1);
    cache->write(p, indexed);
    EXPECT_FALSE(cache->holds(p)) << IrsPixelType(id).name();
  }
  EXPECT_EQ(cache->entryCount(), 1);
}

// A tile spilled twice keeps its first entry and place; the second write
// adds nothing to the file.
TEST_F(ImfFileTileToDisk, ATileSpilledTwiceKeepsItsFirstEntry) {
  Cache cache(new ImfFile_TileToDisk(1.0));
  IrsRas first = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(0, 0, 64, 64)));
  fillPattern(first, 1);
  IrsRas second = IrsCreateRasRaster(first.spec());
  fillPattern(second, 2);
  const ImfTileAddr a = addrOf(first, 0, 0);
  cache->write(a, first);
  const int64_t size = cache->spillFile()->size();
  cache->write(a, second);
  IgcSmartPointer<IgcIoRequest> r = newRequest();
  cache->write(a, second, r.get());
  EXPECT_EQ(cache->spillFile()->size(), size);
  EXPECT_EQ(cache->entryCount(), 1);
  EXPECT_EQ(differences(readBack(*cache, a, first.spec()), first), 0);
}

// An asynchronous write is not served until its request ends done (readers
// then compute the tile again); a request that ends otherwise drops its
// entry, and the next tile goes after the failed one's place.
TEST_F(ImfFileTileToDisk, AsynchronousWritesAreServedOnlyWhenDone) {
  Cache cache(new ImfFile_TileToDisk(1.0));
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 64)));
  fillPattern(ras, 5);
  const ImfTileAddr a = addrOf(ras, 0, 0);
  {
    // The issuer drops its request at once: the I/O layer keeps it to its end.
    IgcSmartPointer<IgcIoRequest> request = newRequest();
    cache->write(a, ras, request.get());
  }
  ASSERT_TRUE(eventually([&] { return cache->holds(a); }));
  EXPECT_EQ(differences(readBack(*cache, a, ras.spec()), ras), 0);

  // The cache holds a reference for each request until its end.
  EXPECT_TRUE(eventually([&] { return cache->refCount() == 1; }));

  // A write that fails on its I/O thread (the simulator) ends aborted.
  IgcFileFailSimulator::setLimit(true, 0);
  const ImfTileAddr b = addrOf(ras, 1, 0);
  IgcSmartPointer<IgcIoRequest> failing = newRequest();
  cache->write(b, ras, failing.get());
  ASSERT_TRUE(eventually([&] { return failing->isFinished(); }));
  EXPECT_NE(failing->state(), IgcIoRequestState::Done);
  EXPECT_FALSE(cache->holds(b));
  EXPECT_EQ(cache->entryCount(), 1);
  // Its place stays taken: the next tile goes after it.
  IgcFileFailSimulator::reset();
  const ImfTileAddr c = addrOf(ras, 2, 0);
  cache->write(c, ras);
  ImfFileSaveCache::Found f;
  ASSERT_TRUE(cache->lookup(c, &f));
  EXPECT_EQ(f.offset, 2 * 64 * 64 * 3);
  // And the failed tile can be spilled again.
  cache->write(b, ras);
  EXPECT_TRUE(cache->holds(b));
  EXPECT_EQ(differences(readBack(*cache, b, ras.spec()), ras), 0);
  EXPECT_TRUE(eventually([&] { return cache->refCount() == 1; }));
}

// A synchronous write's failure reaches the caller and leaves no entry.
TEST_F(ImfFileTileToDisk, ASynchronousWriteFailureLeavesAndDropsTheEntry) {
  Cache cache(new ImfFile_TileToDisk(1.0));
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(Irs::BW16, IgcRect(0, 0, 64, 64)));
  fillPattern(ras, 6);
  const ImfTileAddr a = addrOf(ras, 0, 0);
  IgcFileFailSimulator::setLimit(true, 0);
  bool raised = false;
  try {
    cache->write(a, ras);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    raised = dynamic_cast<IgcIoEx_SimulatedWriteFailure*>(e) != nullptr;
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(cache->holds(a));
  EXPECT_EQ(cache->entryCount(), 0);
}

// A read of the file that fails (the file cut short under the cache)
// raises and gives no raster; a raster asked for that does not match the
// entry raises instead of giving wrong pixels.
TEST_F(ImfFileTileToDisk, AFailedReadRaisesAndGivesNoPixels) {
  const std::string old = std::getenv("TMP") ? std::getenv("TMP") : "";
  ::setenv("TMP", dir_.file("").c_str(), 1);
  Cache cache(new ImfFile_TileToDisk(1.0));
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 64)));
  fillPattern(ras, 7);
  const ImfTileAddr a = addrOf(ras, 0, 0);
  cache->write(a, ras);
  ImfFileSaveCache::Found f;
  ASSERT_TRUE(cache->lookup(a, &f));
  // Another size, another stored type, another offset.
  for (const auto& [spec, stored, offset] :
       {std::tuple{IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 63)), f.stored, f.offset},
        std::tuple{ras.spec(), IrsPixelType(Irs::BW16), f.offset},
        std::tuple{ras.spec(), f.stored, f.offset + 3}}) {
    bool raised = false;
    try {
      cache->read(spec, offset, stored, f.tile);
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
      raised = std::string(e->description()).find("spill entry does not match its tile") != std::string::npos;
    }
    EXPECT_TRUE(raised);
  }
  // The file on disk cut short.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("")))
    if (e.path().filename().string().rfind("_itmp", 0) == 0) files.push_back(e.path().string());
  if (old.empty())
    ::unsetenv("TMP");
  else
    ::setenv("TMP", old.c_str(), 1);
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::resize_file(files[0], 100);
  bool raised = false;
  try {
    readBack(*cache, a, ras.spec());
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    raised = true;
  }
  EXPECT_TRUE(raised);
  cache.release();
  EXPECT_FALSE(std::filesystem::exists(files[0]));
}

// A request that reports an unfinished state to the cache posts
// IgcIoEx_BadEnum and changes nothing.
TEST_F(ImfFileTileToDisk, AnUnfinishedStateIsABadEnum) {
  Cache cache(new ImfFile_TileToDisk(1.0));
  IgcSmartPointer<IgcIoRequest> r = newRequest();
  cache->requestDone(r.get());
  IgcExceptionPtr e(IgcPopException());
  ASSERT_TRUE(e);
  EXPECT_NE(dynamic_cast<IgcIoEx_BadEnum*>(e.get()), nullptr);
  EXPECT_EQ(std::string(e->where()->file()), "ImfFile_I.h");
  EXPECT_EQ(e->where()->line(), 191);
}

// Writers spill tiles by asynchronous requests while readers look them up
// and read them back: whatever is served is the tile's own pixels, and
// every tile ends served.
TEST_F(ImfFileTileToDisk, ReadersRaceAsynchronousWrites) {
  constexpr int kTiles = 96, kWriters = 4, kReaders = 4;
  Cache cache(new ImfFile_TileToDisk(1.0, true));
  std::vector<IrsRas> tiles;
  for (int i = 0; i < kTiles; ++i) {
    const IrsPixelType t(i % 3 == 0 ? Irs::RGB : i % 3 == 1 ? Irs::RGB16 : Irs::BWD);
    IrsRas r = i % 2 ? IrsCreateRasAlpha(IrsRasSpec(t, IgcRect(64 * i, 0, 64 * i + 64, 64)))
                     : IrsCreateRasRaster(IrsRasSpec(t, IgcRect(64 * i, 0, 64 * i + 64, 64)));
    fillPattern(r, i);
    tiles.push_back(r);
  }
  std::atomic<int> wrong{0}, served{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      // Each tile twice, by two writers.
      for (int i = w % 2; i < kTiles; i += 1) {
        if ((i + w) % 2) continue;
        IgcSmartPointer<IgcIoRequest> r = newRequest();
        cache->write(addrOf(tiles[i], i, 0), tiles[i], r.get());
      }
    });
  for (int k = 0; k < kReaders; ++k)
    threads.emplace_back([&, k] {
      while (!stop.load()) {
        for (int i = k; i < kTiles; i += kReaders) {
          ImfFileSaveCache::Found f;
          if (!cache->lookup(addrOf(tiles[i], i, 0), &f)) continue;
          const IrsRas back = cache->read(tiles[i].spec(), f.offset, f.stored, f.tile);
          if (differences(back, tiles[i]) != 0) ++wrong;
          ++served;
        }
      }
    });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  EXPECT_TRUE(eventually([&] {
    for (int i = 0; i < kTiles; ++i)
      if (!cache->holds(addrOf(tiles[i], i, 0))) return false;
    return true;
  }));
  stop = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(cache->entryCount(), kTiles);
  EXPECT_TRUE(eventually([&] { return cache->refCount() == 1; }));
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}
