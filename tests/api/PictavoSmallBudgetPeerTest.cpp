// The pipeline road (open a tiled TIFF, crop 100 pixels a side, rotate 10
// degrees, unsharp mask, save as an LZW TIFF) under a purger's budget far
// below the image: it ends within a time limit, its peak resident set stays
// near the budget plus the working set, and it saves the same pixels as the
// road under the engine's own budget. Each road runs in a child process so
// that one that never ends is killed at the limit and fails the test rather
// than hanging it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "IgcWork/IgcWorkSettings.h"
#include "TestFiles.h"
#include "api/Pictavo.h"

namespace {

constexpr int kImageSide = 1500;  // more than two 512-pixel tiles a side
// Each road takes well under a second here (a few seconds under a
// sanitizer, and more at the end of a loaded parallel run); one that
// thrashes never ends.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr auto kTimeLimit = std::chrono::seconds(30);
#else
constexpr auto kTimeLimit = std::chrono::seconds(60);
#endif

// A peer's command, which must succeed; its output.
std::string sh(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

struct RoadRun {
  bool finished = false;  // ended by itself within the limit
  int exitCode = -1;
  long peakKB = 0;
  double seconds = 0;
};

// The road in the child: 0 when every step succeeded.
int road(const std::string& in, const std::string& out, double budgetMiB) {
  Init();
  if (budgetMiB > 0) {
    IgcWorkSettings s;
    getWorkSettings(s);
    s.memoryBudget = budgetMiB * 1024.0;
    applyWorkSettings(s);
  }
  TwClientView* view = nullptr;
  if (CreateView(in.c_str(), 0.0, &view) != TW_OK || !view) return 2;
  const TwWidthHeight size = GetOriginalWidthHeight(view);
  Crop(view, 100, 100, size.height - 100, size.width - 100);
  Rotate(view, 10.0f, 0, 255, 255, 255, 0);
  UnsharpMask(view, 100, 2, 0);
  const int32_t status = SaveAs(view, out.c_str(), 1, 0, 0, 0, 0, 0, -1.0);
  DeleteView(&view);
  DeInit();
  return status == TW_OK ? 0 : 3;
}

// Runs the road in a child with the given budget (0: the engine's own),
// killing it at the time limit.
RoadRun runRoad(const std::string& in, const std::string& out, double budgetMiB) {
  std::fflush(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(road(in, out, budgetMiB));
  RoadRun r;
  if (pid < 0) return r;
  int status = 0;
  rusage use{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &use);
    if (done == pid) {
      r.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() - t0 > kTimeLimit) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &use);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKB = use.ru_maxrss;
  return r;
}

class PictavoSmallBudgetPeer : public testing::TestWithParam<double> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new PictavoTest::TempDir();
    const std::string ppm = dir_->file("in.ppm");
    in_ = dir_->file("in.tif");
    const std::string side = std::to_string(kImageSide);
    sh("convert-im6.q16 logo: -resize '" + side + "x" + side + "!' -depth 8 -type TrueColor 'ppm:" +
                    ppm + "'");
    sh("vips tiffsave '" + ppm + "' '" + in_ + "' --tile --tile-width 256 --tile-height 256");
    reference_ = dir_->file("reference.tif");
    const RoadRun r = runRoad(in_, reference_, 0);
    ASSERT_TRUE(r.finished && r.exitCode == 0) << "the road under the engine's own budget";
    referencePixels_ = sh("tifftopnm '" + reference_ + "' 2>/dev/null | md5sum");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static PictavoTest::TempDir* dir_;
  static std::string in_, reference_, referencePixels_;
};

PictavoTest::TempDir* PictavoSmallBudgetPeer::dir_ = nullptr;
std::string PictavoSmallBudgetPeer::in_, PictavoSmallBudgetPeer::reference_,
    PictavoSmallBudgetPeer::referencePixels_;

TEST_P(PictavoSmallBudgetPeer, TheRoadEndsInTimeWithinItsMemoryAndSavesTheSamePixels) {
  const double budget = GetParam();
  const std::string out = dir_->file("out-" + std::to_string(int(budget)) + ".tif");
  const RoadRun r = runRoad(in_, out, budget);
  ASSERT_TRUE(r.finished) << "the road under a budget of " << budget << " MiB did not end within "
                          << kTimeLimit.count() << " s";
  ASSERT_EQ(r.exitCode, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The budget plus the working set of the works in flight (a few 1024 x
  // 1024 tiles and their mosaics) and the process itself; a sanitizer's
  // shadow memory is not the engine's.
  EXPECT_LT(r.peakKB, long(budget) * 1024 + 160L * 1024) << "peak resident set";
#endif
  EXPECT_EQ(sh("tifftopnm '" + out + "' 2>/dev/null | md5sum"), referencePixels_);
}

INSTANTIATE_TEST_SUITE_P(Budgets, PictavoSmallBudgetPeer, testing::Values(2.0, 4.0, 8.0),
                         [](const testing::TestParamInfo<double>& i) {
                           return std::to_string(int(i.param)) + "MiB";
                         });

}  // namespace
