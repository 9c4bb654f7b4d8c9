// What the benchmarks measure with, written once: a child process run with
// its output captured and its wall and CPU time taken, or only timed; the
// peak resident memory of this process; the median of a few rounds. Header
// only: each benchmark is its own executable, built on request.
#ifndef INSTALLER_TESTS_BENCH_BENCH_SUPPORT_H_
#define INSTALLER_TESTS_BENCH_BENCH_SUPPORT_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace installer::bench {

using Clock = std::chrono::steady_clock;

struct ProcessRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the process
  int status = -1;         // the exit status, -1 when it did not exit
  std::string output;
};

// Runs `argv` (looked up on PATH) with its standard output captured, and
// measures its wall time and, from wait4, its own CPU time. A program that
// cannot be started ends the benchmark: there is nothing to compare.
inline ProcessRun RunProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ProcessRun run;
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  close(out[1]);
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Runs a program (looked up on PATH) and returns its wall time in seconds,
// or -1 when it could not start or did not exit with 0; its standard output
// goes to the file `out` when one is given, else where this process's goes.
inline double SpawnSeconds(std::vector<std::string> args,
                           const std::filesystem::path& out = std::filesystem::path()) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const auto start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), -1 when absent.
inline long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

// The high-water mark of this process's resident memory. A spawned child's
// rusage would also count the parent's pages it started from; VmHWM covers
// only the memory of the program after exec.
inline long PeakResidentKib() { return StatusKiB("VmHWM:"); }

// Starts the high-water mark again from the current resident size, so that
// one phase of a run can be measured on its own.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace installer::bench

#endif  // INSTALLER_TESTS_BENCH_BENCH_SUPPORT_H_
