// Sixteen views of sixteen files on sixteen client threads at once, each
// reading its display at full resolution, zooming out and back: every
// display equals what ImageMagick decodes from its file, no tile is computed
// twice at once, and the engine's temporary folder is empty at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/Support/ImfTestComputeLog.h"
#include "Platform/PlatCompletionPort.h"
#include "api/Pictavo.h"
#include "TestFiles.h"

using PictavoTest::runCommand;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes display(TwClientView* v, int32_t* w, int32_t* h) {
  int32_t bits = 0, size = 0;
  const uint8_t* p = GetImageData(w, h, &bits, &size, &v);
  return p ? Bytes(p, p + size) : Bytes();
}

}  // namespace

TEST(PictavoThreadsPeer, SixteenViewsOnSixteenThreads) {
  constexpr int kViews = 16;
  PictavoTest::TempDir dir, tmp;
  ::setenv("TMP", tmp.path().c_str(), 1);
  std::vector<std::string> files(kViews);
  std::vector<Bytes> want(kViews);
  std::vector<int> widths(kViews), heights(kViews);
  for (int i = 0; i < kViews; ++i) {
    widths[i] = 200 + 37 * i;
    heights[i] = 150 + 23 * (i % 5);
    files[i] = dir.file("f" + std::to_string(i) + ".tif");
    const std::string size = std::to_string(widths[i]) + "x" + std::to_string(heights[i]);
    const std::string raw = dir.file("f" + std::to_string(i) + ".bgr");
    std::string out;
    ASSERT_EQ(runCommand("convert-im6.q16 -seed " + std::to_string(i + 1) + " -size " + size +
                             " plasma:fractal -depth 8 -units PixelsPerInch -density 100 " +
                             (i % 2 ? "-compress lzw " : "") + "'" + files[i] + "' && convert-im6.q16 '" + files[i] +
                             "' bgr:'" + raw + "'",
                         &out),
              0)
        << out;
    const std::string s = PictavoTest::readFile(raw);
    want[i].assign(s.begin(), s.end());
  }

  imftest::TileRunLog tileRuns;
  Init();
  std::vector<int> failures(kViews, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kViews; ++i)
    threads.emplace_back([&, i] {
      TwClientView* v = nullptr;
      if (CreateView(files[i].c_str(), -1, &v) != TW_OK) {
        failures[i] = 1;
        return;
      }
      int32_t w = 0, h = 0;
      for (int round = 0; round < 2; ++round) {
        if (display(v, &w, &h) != want[i]) failures[i] |= 2;
        for (double r : {50.0, 25.0, 12.5}) {
          ApplyZoom(v, r);
          const Bytes half = display(v, &w, &h);
          if (w != int(widths[i] * r / 100) || half.size() != size_t(w) * h * 3) failures[i] |= 4;
        }
        ApplyZoom(v, 100);
      }
      DeleteView(&v);
    });
  for (std::thread& t : threads) t.join();
  DeInit();
  for (int i = 0; i < kViews; ++i) EXPECT_EQ(failures[i], 0) << "view " << i;
  EXPECT_GT(tileRuns.runs(), 16 * 4);
  EXPECT_EQ(tileRuns.overlaps(), 0) << "first computed twice at once: " << tileRuns.firstOverlap();
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  IgcClearExceptionQueue();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  ::unsetenv("TMP");
}

// Views deleted while workers are busy with another view's tiles, then the
// last DeInit at once: the queued work that frees their render nodes and
// tiles still runs (the sanitizer build's leak check sees what it would
// leave).
TEST(PictavoThreadsPeer, DeInitRightAfterDeletingRenderingViews) {
  PictavoTest::TempDir dir;
  const std::string small = dir.file("small.tif"), big = dir.file("big.tif");
  std::string out;
  ASSERT_EQ(runCommand("convert-im6.q16 -seed 4 -size 64x48 plasma:fractal -depth 8 '" + small +
                           "' && convert-im6.q16 -seed 5 -size 2400x2000 plasma:fractal -depth 8 -compress lzw '" +
                           big + "'",
                       &out),
            0)
      << out;
  for (int round = 0; round < 10; ++round) {
    Init();
    TwClientView* busy = nullptr;
    ASSERT_EQ(CreateView(big.c_str(), -1, &busy), TW_OK);
    for (int i = 0; i < 4; ++i) {
      TwClientView* v = nullptr;
      ASSERT_EQ(CreateView(small.c_str(), -1, &v), TW_OK);
      SetImageScale(v, 2, 1, -1);
      DeleteView(&v);
    }
    DeleteView(&busy);
    TwClientView* last = nullptr;
    ASSERT_EQ(CreateView(small.c_str(), -1, &last), TW_OK);
    int32_t w, h, bits, size;
    GetImageData(&w, &h, &bits, &size, &last);
    DeleteView(&last);
    DeInit();
    EXPECT_FALSE(ImfCore_IsInitialised());
  }
  IgcClearExceptionQueue();
}

// A view deleted while its tiles' reads wait in the file port: the reads of
// the tiles its deletion frees are cancelled and still end their tiles'
// runs, so the work settles and DeInit returns at once rather than after its
// time-out.
TEST(PictavoThreadsPeer, DeInitAfterAViewDeletedWithReadsInFlightIsPrompt) {
  PictavoTest::TempDir dir;
  const std::string src = dir.file("src.ppm"), tiled = dir.file("tiled.tif");
  std::string out;
  ASSERT_EQ(runCommand("convert-im6.q16 -seed 6 -size 512x512 plasma:fractal -depth 8 '" + src +
                           "' && vips tiffsave '" + src + "' '" + tiled + "' --tile --tile-width 64 --tile-height 64",
                       &out),
            0)
      << out;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Init();
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), true);
    TwClientView* v = nullptr;
    ASSERT_EQ(CreateView(tiled.c_str(), -1, &v), TW_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Plat::completionPortPendingTransfers(IgcIoNt_FilePort()) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_GT(Plat::completionPortPendingTransfers(IgcIoNt_FilePort()), 0);
    // Deleted while tiles wait for workers and others for their reads.
    DeleteView(&v);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(IgcWorkScheduler::instance().waitUntilSettled(3000));
    DeInit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(ImfCore_IsInitialised());
  }
  IgcClearExceptionQueue();
}
