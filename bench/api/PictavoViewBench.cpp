// CreateView to a finished GetImageData at zoom 1, 1/2 and 1/8 of a
// 10000 x 10000 RGB TIFF on /dev/shm, stripped and as a tiled pyramid,
// against `vips resize` (and `vipsthumbnail --size` at 1/8) making the same
// output size from the same file, in the same run. Each of our runs is a
// fresh process (this program with --view), so that its peak RSS is its
// own; inside it, the view is made twice: the first time and the second.
// PICTAVO_BUDGET_MIB sets the engine's memory budget (BenchBudget.h).
//
//   PictavoViewBench [runs]          the table (default 3 runs)
//   PictavoViewBench --view FILE Z   one process: "first second peakKiB"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchBudget.h"
#include "BenchPeer.h"
#include "api/Pictavo.h"

namespace {

double viewOnce(const char* file, double zoom) {
  const auto t0 = std::chrono::steady_clock::now();
  TwClientView* v = nullptr;
  if (CreateView(file, -1, &v) != TW_OK) std::exit(3);
  if (zoom != 1.0) ApplyZoom(v, GetDPI(v).x * zoom);
  int32_t w, h, bits, size;
  if (!GetImageData(&w, &h, &bits, &size, &v) || size == 0) std::exit(4);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  DeleteView(&v);
  return s;
}

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// "seconds peakKiB" of a command, from /usr/bin/time.
std::pair<double, long> timed(const std::string& cmd, const std::string& dir) {
  const std::string out = dir + "/time.txt";
  if (std::system(("/usr/bin/time -f '%e %M' -o " + out + " " + cmd + " > /dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(2);
  }
  double s = 0;
  long kib = 0;
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    if (std::fscanf(f, "%lf %ld", &s, &kib) != 2) s = 0;
    std::fclose(f);
  }
  return {s, kib};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--view") {
    Init();
    BenchBudget::apply();
    const double zoom = std::atof(argv[3]);
    const double first = viewOnce(argv[2], zoom);
    const double second = viewOnce(argv[2], zoom);
    DeInit();
    std::printf("%.3f %.3f %ld\n", first, second, peakKiB());
    return 0;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string dir = BenchPeer::scratchDir("pictavo_view");
  const std::string rgb = dir + "/rgb.v", strip = dir + "/strip.tif", pyr = dir + "/pyr.tif";
  if (!BenchPeer::run("vips gaussnoise " + dir + "/n.v 10000 10000 --mean 128 --sigma 50") ||
      !BenchPeer::run("vips cast " + dir + "/n.v " + dir + "/c.v uchar") ||
      !BenchPeer::run("vips bandjoin '" + dir + "/c.v " + dir + "/c.v " + dir + "/c.v' " + rgb) ||
      !BenchPeer::run("vips tiffsave " + rgb + " " + strip) ||
      !BenchPeer::run("vips tiffsave " + rgb + " " + pyr + " --tile --tile-width 256 --tile-height 256 --pyramid")) {
    std::fprintf(stderr, "could not make the files\n");
    return 2;
  }
  std::printf("10000 x 10000 RGB, %s\n", BenchBudget::label().c_str());
  std::printf("%-7s %-5s %9s %9s %9s %10s %9s %10s %9s %9s\n", "file", "zoom", "first s", "second s", "peer s",
              "peer", "RSS MiB", "peer MiB", "time x", "RSS x");
  for (const std::string& file : {strip, pyr}) {
    for (double zoom : {1.0, 0.5, 0.125}) {
      const int side = int(10000 * zoom);
      struct Peer {
        std::string name, cmd;
      };
      std::vector<Peer> peers = {{"resize", "vips resize " + file + " " + dir + "/out.v " + std::to_string(zoom)}};
      if (zoom == 0.125)
        peers.push_back({"thumb", "vipsthumbnail " + file + " --size " + std::to_string(side) + " -o " + dir + "/t.v"});
      for (int r = 0; r < runs; ++r) {
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, "%s --view %s %g > %s/ours.txt", argv[0], file.c_str(), zoom, dir.c_str());
        if (std::system(cmd) != 0) return 2;
        double first = 0, second = 0;
        long kib = 0;
        if (FILE* f = std::fopen((dir + "/ours.txt").c_str(), "r")) {
          if (std::fscanf(f, "%lf %lf %ld", &first, &second, &kib) != 3) first = 0;
          std::fclose(f);
        }
        for (const Peer& p : peers) {
          const auto [ps, pkib] = timed(p.cmd, dir);
          std::printf("%-7s %-5g %9.3f %9.3f %9.3f %10s %9.0f %10.0f %9.2f %9.2f\n",
                      file == strip ? "strip" : "pyramid", zoom, first, second, ps, p.name.c_str(), kib / 1024.0,
                      pkib / 1024.0, first / ps, double(kib) / double(pkib));
        }
      }
    }
  }
  BenchPeer::run("rm -rf " + dir);
  return 0;
}
