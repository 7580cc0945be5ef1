#pragma once
// Figures taken in a child process of their own, so one figure's memory is not another's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// Runs `work` in a child process and answers its peak resident memory in MiB.
inline double peak_rss_mib_of(const std::function<int()>& work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int rc = work();
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (child failed)\n");
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
