#pragma once
// The frame of the image-file peer tests: the layer held for the suite, a
// scratch folder, shell commands of the peers that must succeed; files of a
// pattern made by the peers, images opened from them, the cache emptied.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFilePeerSupport.h"
#include "TestFiles.h"
#include "TestPnm.h"

namespace imffiletest {

// The image files' peer fixture with the peers' commands that must succeed
// and the folder's file names.
class FilePeerTest : public PeerTest {
 protected:
  void sh(const std::string& cmd) {
    std::string out;
    ASSERT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
};

// With TMP pointing at a folder of the test's own, whose files the test lists.
class TempFilesTest : public FilePeerTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMP");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    std::filesystem::create_directory(tmp());
    ::setenv("TMP", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMP", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMP");
  }

  std::string tmp() const { return dir_.file("tmp"); }
  // The files under TMP whose names begin with prefix (the engine keeps its
  // own folder there).
  std::vector<std::string> tempFiles(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
    return found;
  }

  // A deterministic RGB pattern with detail at every scale, as a stripped
  // (uncompressed) TIFF and as netpbm.
  void makeImage(const std::string& name, int w, int h, const std::string& tiffcpArgs = "-c none -r 16") {
    std::vector<std::uint8_t> px(size_t(w) * h * 3);
    uint32_t seed = 777;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          px[(size_t(y) * w + x) * 3 + c] = uint8_t(((x * (c + 1) + y * (3 - c)) & 0xFF) ^ ((seed >> 24) & 0x3F));
        }
    PictavoTest::writePnm(dir_.file(name + ".ppm"), px, w, h, 3);
    sh("vips tiffsave '" + dir_.file(name + ".ppm") + "' '" + dir_.file(name + "0.tif") + "'");
    sh("tiffcp " + tiffcpArgs + " '" + dir_.file(name + "0.tif") + "' '" + dir_.file(name + ".tif") + "'");
  }

  static IgcSmartPointer<ImfImage> open(const std::string& path) { return openImage(path); }
  static ImfAnchor_File* anchorOf(ImfImage& image) {
    IgcSmartPointer<ImfImageState> s = image.headState();
    return dynamic_cast<ImfAnchor_File*>(s.get());
  }
  // Every purgeable tile of the process is dropped (reduced ones of a
  // temporary pyramid are stored in it on the way out). A pass stops after
  // each tile it hands to the workers.
  // rounds: passes over what the workers put back meanwhile.
  // Memory is over budget only while the passes run: over it, every tile
  // the workers make meanwhile would purge another as it allocates.
  static void purgeAll(int rounds = 3) {
    for (int round = 0; round < rounds; ++round) {
      IgcPurger_Static::setMemoryUseOverride([]() -> int64_t { return int64_t(1) << 50; });
      for (int i = 0; i < 100000 && !IgcPurger_Static::instance().purgePass(); ++i) std::this_thread::yield();
      IgcPurger_Static::setMemoryUseOverride(&imftest::zeroMemoryUse);
      // The workers run the purges handed to them.
      IgcWorkScheduler::instance().waitUntilSettled(20000);
    }
  }


  // The largest difference that any of threads readers found (each
  // read(thread) returns its own) while another thread empties the cache
  // every pause milliseconds.
  static int worstWhilePurging(int threads, const std::function<int(int)>& read, int pause = 2) {
    std::atomic<int> worst{0};
    std::atomic<bool> stop{false};
    std::thread purger([&] {
      while (!stop.load()) {
        purgeAll(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t)
      readers.emplace_back([&, t] {
        const int d = read(t);
        for (int w = worst.load(); d > w && !worst.compare_exchange_weak(w, d);) {
        }
      });
    for (auto& r : readers) r.join();
    stop = true;
    purger.join();
    return worst.load();
  }

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace imffiletest
