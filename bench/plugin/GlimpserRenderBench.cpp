// A page-sized EPS at 300 dpi through the stand-in host, the plug-in and the
// stand-in interpreter (Ghostscript in-process), rows delivered to the host,
// against gs rendering the same file to a raw raster (ppmraw) in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "plugin/Support/GlimpserHost.h"
#include "plugin/Support/OrvexStandIn.h"

namespace {

std::string gDir, gEps;

// A letter page of vector work: filled shapes, strokes and text.
std::string pageEps() {
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n%%EndComments\n";
    ps += "/Helvetica findfont 9 scalefont setfont\n";
    for (int i = 0; i < 4000; ++i) {
        const int x = (i * 97) % 612, y = (i * 61) % 792;
        ps += std::to_string((i % 13) / 13.0) + " " + std::to_string((i % 7) / 7.0) + " " +
              std::to_string((i % 5) / 5.0) + " setrgbcolor ";
        if (i % 3 == 0)
            ps += std::to_string(x) + " " + std::to_string(y) + " 40 25 rectfill\n";
        else if (i % 3 == 1)
            ps += std::to_string(x) + " " + std::to_string(y) + " moveto " + std::to_string((x + 150) % 612) + " " +
                  std::to_string((y + 90) % 792) + " lineto 1.5 setlinewidth stroke\n";
        else
            ps += std::to_string(x) + " " + std::to_string(y) + " moveto (Glimpser preview) show\n";
    }
    return ps + "showpage\n";
}

void BM_Plugin(benchmark::State& state) {
    standInControl();
    GlimpserHost::Options o;
    o.resolution = 300;
    o.keepPixels = false;    // the host's own storage is not the plug-in's cost
    o.poisonBlocks = false;  // nor is the stand-in host's filling of fresh blocks
    GlimpserHost host(o);
    if (host.start() != 0) {
        state.SkipWithError("plug-in did not start");
        return;
    }
    for (auto _ : state) {
        HostPicture p = host.renderPicture(gEps);
        if (p.result != 0 || p.width != 2550 || p.height != 3300 || p.rows != 3300) {
            state.SkipWithError("rendering failed");
            break;
        }
    }
    host.sendQuit(3);
}

void BM_Ghostscript(benchmark::State& state) {
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=ppmraw -r300 -sOutputFile=" + gDir +
                            "/gs.ppm " + gEps;
    for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

}  // namespace

BENCHMARK(BM_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(8);
BENCHMARK(BM_Ghostscript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(8);

int main(int argc, char** argv) {
    gDir = BenchPeer::scratchDir("glimpser_bench");
    setenv("TMPDIR", gDir.c_str(), 1);    // the stand-in's page file beside gs's
    gEps = gDir + "/page.eps";
    std::ofstream(gEps) << pageEps();
    BenchRatio ratios("Page-sized EPS at 300 dpi: plug-in through the host / gs to ppmraw (below 1: ours faster)",
                      {{"BM_Plugin/iterations:2/repeats:8/real_time", "BM_Ghostscript/iterations:2/repeats:8/manual_time",
                        "render 2550 x 3300"}});
    // The two sides' repetitions alternate, so that the neighbours' load
    // falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = int(args.size());
    const int status = ratios.run(n, args.data());
    std::system(("rm -rf " + gDir).c_str());
    return status;
}
