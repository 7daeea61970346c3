#pragma once
// The number of threads of the test process, from /proc/self/task.

#include <dirent.h>

#include <chrono>
#include <thread>

inline int testThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The thread count once it has come down to `expected` (waiting at most two
// seconds): a joined thread leaves the task list a moment after its join
// returns.
inline int settledThreadCount(int expected) {
  int n = testThreadCount();
  for (int i = 0; i < 2000 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = testThreadCount();
  }
  return n;
}
