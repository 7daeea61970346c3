// SaveAs of a 10000 x 10000 RGB image as uncompressed and LZW TIFF strips
// and as JPEG at quality 80 against `vips tiffsave` of the same file to the
// same compression and `vips jpegsave Q=80`, in one
// run, each in a process of its own so that its peak memory is its own
// (getrusage of the child). Ours: CreateView, then SaveAs timed alone (the
// view's first display rendered before; the save's wait for it excluded);
// vips: the whole command (start-up, read and write). Files in /dev/shm.
// "ours view MB" is our child's peak before SaveAs (the view and its display
// buffer, which a SaveAs of a view needs first). PICTAVO_BUDGET_MIB sets the
// engine's memory budget (BenchBudget.h).
//
//   PictavoSaveBench [rounds]   (PictavoSaveBench --save <src> <out> <format> is the child)
//
// To profile the save alone, run the child under
//   perf record --control=fifo:<ctl> -D -1 -g
// with PICTAVO_BENCH_PERF_CTL=<ctl>: the child enables the recording for
// SaveAs only.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchBudget.h"
#include "BenchPeer.h"
#include "api/Pictavo.h"

extern char** environ;

namespace {

struct Run {
  double seconds = 0;  // wall time of the child
  double maxRssMB = 0;
  std::string out;
};

// Runs argv, waits for it and reads its peak resident set.
Run spawnTimed(const std::vector<std::string>& argv, const std::string& outFile) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run r;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssMB = double(use.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(2);
  }
  if (FILE* f = std::fopen(outFile.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) r.out += buf;
    std::fclose(f);
  }
  return r;
}

// Writes a command to perf's control fifo, when one is named.
void perfControl(const char* command) {
  if (const char* ctl = std::getenv("PICTAVO_BENCH_PERF_CTL"))
    if (FILE* f = std::fopen(ctl, "w")) {
      std::fprintf(f, "%s\n", command);
      std::fclose(f);
    }
}

int child(const char* src, const char* out, int format) {
  Init();
  BenchBudget::apply();
  TwClientView* view = nullptr;
  if (CreateView(src, -1, &view) != TW_OK) return 3;
  int32_t w, h, bits, bytes;
  GetImageData(&w, &h, &bits, &bytes, &view);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  perfControl("enable");
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t status = SaveAs(view, out, format, 0, 0, 0, 0, 0, -1);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  perfControl("disable");
  DeleteView(&view);
  DeInit();
  std::printf("%.3f %.1f\n", s, double(before.ru_maxrss) / 1024.0);
  return status == TW_OK ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--save") return child(argv[2], argv[3], std::atoi(argv[4]));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string dir = BenchPeer::scratchDir("pictavo_save_bench");
  const std::string src = dir + "/src.tif";
  if (!BenchPeer::run("vips gaussnoise " + dir + "/n.v 10000 10000 --mean 128 --sigma 50") ||
      !BenchPeer::run("vips cast " + dir + "/n.v " + dir + "/c.v uchar") ||
      !BenchPeer::run("vips bandjoin '" + dir + "/c.v " + dir + "/c.v " + dir + "/c.v' " + dir + "/rgb.v") ||
      !BenchPeer::run("vips tiffsave " + dir + "/rgb.v " + src)) {
    std::fprintf(stderr, "cannot make the source\n");
    return 2;
  }
  std::remove((dir + "/n.v").c_str());
  std::remove((dir + "/c.v").c_str());
  std::remove((dir + "/rgb.v").c_str());
  const std::string self = "/proc/self/exe";
  std::string exe(4096, '\0');
  exe.resize(size_t(::readlink(self.c_str(), exe.data(), exe.size())));
  struct Case {
    const char* name;
    int format;
    std::vector<std::string> vips;  // the peer's command after its source and target
    const char* ext;
  } cases[] = {{"TIFF none", 0, {"tiffsave", "--compression", "none"}, "tif"},
               {"TIFF LZW", 1, {"tiffsave", "--compression", "lzw"}, "tif"},
               {"JPEG Q80", 3, {"jpegsave", "--Q", "80"}, "jpg"}};
  std::printf("SaveAs 10000 x 10000 RGB, %d rounds, %s (ours: SaveAs alone; vips: whole command)\n", rounds,
              BenchBudget::label().c_str());
  std::printf("%-10s %10s %10s %8s %12s %12s %8s %14s\n", "case", "ours s", "vips s", "ratio", "ours MB", "vips MB",
              "ratio", "ours view MB");
  for (int r = 0; r < rounds; ++r)
    for (const Case& c : cases) {
      const std::string out = dir + "/ours." + c.ext, peer = dir + "/vips." + c.ext;
      const Run ours = spawnTimed({exe, "--save", src, out, std::to_string(c.format)}, dir + "/ours.out");
      std::vector<std::string> command = {"vips", c.vips[0], src, peer};
      command.insert(command.end(), c.vips.begin() + 1, c.vips.end());
      const Run theirs = spawnTimed(command, dir + "/vips.out");
      double saveSeconds = 0, beforeMB = 0;
      std::sscanf(ours.out.c_str(), "%lf %lf", &saveSeconds, &beforeMB);
      std::printf("%-10s %10.3f %10.3f %8.2f %12.1f %12.1f %8.2f %14.1f\n", c.name, saveSeconds, theirs.seconds,
                  saveSeconds / theirs.seconds, ours.maxRssMB, theirs.maxRssMB, ours.maxRssMB / theirs.maxRssMB,
                  beforeMB);
      std::remove(out.c_str());
      std::remove(peer.c_str());
    }
  BenchPeer::run("rm -rf " + dir);
  return 0;
}
