// Real processes for the quit and launch tests, and the guarantee that none
// outlives its test: a FixtureProcess kills and reaps its process when it
// goes out of scope, and KillProcessesUnder ends the ones a test did not
// start itself (an application the code under test launched).
#ifndef INSTALLER_TESTS_SUPPORT_FIXTURE_PROCESS_H_
#define INSTALLER_TESTS_SUPPORT_FIXTURE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installer::testing {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

class FixtureProcess {
 public:
  // Starts `program` without arguments, standard output on a pipe that
  // WaitReady reads. With `as_user` (root only) the child takes that user
  // and group, for good, before it runs the program. Throws when it cannot
  // start.
  explicit FixtureProcess(const std::filesystem::path& program,
                          std::optional<UserIds> as_user = std::nullopt);
  // SIGKILL and reap, unless the process has already been waited for.
  ~FixtureProcess();
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  pid_t pid() const { return pid_; }

  // True once the program has written "ready\n" (the fixture programs do
  // when their signal handling is in place); false after `timeout`.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The exit status (or 128 + signal) once the process has ended, or
  // nullopt when it still runs after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::optional<int> status_;
};

// The processes whose /proc/PID/exe lies inside `directory`.
std::vector<pid_t> ProcessesUnder(const std::filesystem::path& directory);

// SIGKILLs every process whose executable lies inside `directory`, waits
// until each has ended and reaps those that are this process's children
// (or were adopted by it as a subreaper). Returns how many there were.
int KillProcessesUnder(const std::filesystem::path& directory);

// While it lives, this process is the reaper of orphaned descendants, so
// that an application started by a child that has since exited can be
// reaped by KillProcessesUnder instead of lingering as a zombie. Other tests
// in the same program get the usual adoption by init back afterwards.
class ScopedSubreaper {
 public:
  ScopedSubreaper();
  ~ScopedSubreaper();
  ScopedSubreaper(const ScopedSubreaper&) = delete;
  ScopedSubreaper& operator=(const ScopedSubreaper&) = delete;
};

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_FIXTURE_PROCESS_H_
