#pragma once
// Timing helpers shared by the benchmarks: medians of repeated runs and other
// programs run to completion.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One warm-up call, then the median wall time of `runs` calls; -1 as soon as
// a call fails.
inline double median_ms(int runs, const std::function<bool()>& once) {
  if (!once()) return -1;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!once()) return -1;
    ms.push_back(elapsed_ms(t0));
  }
  return median(std::move(ms));
}

// Runs the program (looked up in PATH) to its end; true when it exits with one
// of `ok_codes`. With `quiet`, its standard output goes to /dev/null.
inline bool run_program(const std::vector<std::string>& argv, std::initializer_list<int> ok_codes = {0},
                        bool quiet = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
  return std::find(ok_codes.begin(), ok_codes.end(), WEXITSTATUS(status)) != ok_codes.end();
}

}  // namespace bench
