// Truncated and bit-flipped versions of peer-made files: every one ends in an
// engine exception or decodes, within a time limit (run under ASan and UBSan
// by the test command, which turns any out-of-bounds access into a failure).

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;

namespace {

// Decodes every strip or tile that a damaged file still describes; units
// larger than the original file could hold are skipped (they would only be
// allocations, refused by the library's own caps far above this).
void decodeEverything(const std::string& path, std::int64_t limit) {
  FilePtr f = openFile(path);
  TiffPtr t = openTiff(f);
  std::vector<unsigned char> buf;
  for (int i = 0; i < t->directoryCount(); ++i) {
    IgcTiffDir* d = t->directory(i, 0);
    bool tiled = d->isTiled();
    int n = std::min(tiled ? d->tileCount() : d->stripCount(), 4096);
    for (int u = 0; u < n; ++u) {
      std::int64_t size = tiled ? d->tileSize() : d->vStripSize(d->stripRows(u));
      if (size <= 0 || size > limit) continue;
      buf.resize(static_cast<std::size_t>(size));
      errorText([&] {
        if (tiled)
          d->readTile(u, buf.data(), size, 0);
        else
          d->readEncodedStrip(u, buf.data(), size);
      });
    }
  }
}

TEST(IgcTiffCorpusPeerTest, DamagedFilesEndInEngineExceptions) {
  IgcTiff_Grab();
  TempDir dir;
  std::string log;
  std::string rgb = dir.file("rgb.tif"), bw = dir.file("bw.tif");
  ASSERT_EQ(run(convert() + " rose: -depth 8 -compress none " + rgb, &log), 0) << log;
  ASSERT_EQ(run(convert() + " logo: -resize 25% -type bilevel -depth 1 -compress none " + bw, &log), 0) << log;
  struct Source {
    const char* base;
    const char* args;
  } sources[] = {
      {"rgb", "-c none"},       {"rgb", "-c lzw:2 -t -w 16 -l 16"}, {"rgb", "-c zip:2 -B -s -r 8"},
      {"rgb", "-c packbits"},   {"rgb", "-c lzw -p separate"},      {"bw", "-c g3"},
      {"bw", "-c g3:2d:fill"},  {"bw", "-c g4 -t -w 32 -l 32"},    {"bw", "-c g4 -f lsb2msb"},
      {"rgb", "-c jpeg -r 16"}, {"rgb", "-c jpeg:r -t -w 16 -l 16"},
  };
  std::mt19937 rng(2024);
  auto start = std::chrono::steady_clock::now();
  int files = 0;
  for (const Source& s : sources) {
    std::string src = dir.file("src.tif");
    ASSERT_EQ(run(std::string("tiffcp ") + s.args + " " + (std::string(s.base) == "rgb" ? rgb : bw) + " " + src, &log),
              0) << log;
    std::string bytes = readFile(src);
    std::int64_t limit = std::max<std::int64_t>(1 << 20, 64 * static_cast<std::int64_t>(bytes.size()));
    std::vector<std::string> damaged;
    for (int k = 1; k < 24; ++k) damaged.push_back(bytes.substr(0, bytes.size() * k / 24));
    for (int k = 0; k < 160; ++k) {
      std::string b = bytes;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int j = 0; j < flips; ++j) b[rng() % b.size()] ^= static_cast<char>(1u << (rng() % 8));
      damaged.push_back(b);
    }
    for (const std::string& b : damaged) {
      std::string p = dir.file("damaged.tif");
      writeFile(p, b);
      auto t0 = std::chrono::steady_clock::now();
      errorText([&] { decodeEverything(p, limit); });
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << s.args;
      ++files;
    }
  }
  EXPECT_EQ(files, 11 * (23 + 160));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  IgcTiff_Release();
}

}  // namespace
