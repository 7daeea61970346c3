#pragma once
// The number of threads of the test process, from /proc/self/task.

#include <dirent.h>

inline int testThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
