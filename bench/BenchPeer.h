#pragma once
// The benchmarks' shared steps for peer programs: a scratch folder in memory
// (/dev/shm, so that file I/O stays small beside the operation), a command
// run quietly, and a command timed from outside.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace BenchPeer {

// "/dev/shm/<tag>_<pid>", made on first use; the caller removes it.
inline std::string scratchDir(const std::string& tag) {
  const std::string d = "/dev/shm/" + tag + "_" + std::to_string(::getpid());
  std::system(("mkdir -p " + d).c_str());
  return d;
}

// True when the command exits with 0; its output is dropped.
inline bool run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0; }

// Wall-clock seconds of one run of the command. A command that fails ends
// the program (the command on stderr), so that a failing peer is never timed.
inline double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!run(cmd)) {
    std::fprintf(stderr, "peer command failed: %s\n", cmd.c_str());
    std::exit(2);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace BenchPeer
