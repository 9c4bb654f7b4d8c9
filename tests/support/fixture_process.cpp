#include "support/fixture_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/pidfd.h"

namespace installer::testing {
namespace {

using Clock = std::chrono::steady_clock;

int Decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits until `pidfd` reports its process ended.
bool WaitPidfd(int pidfd, std::chrono::milliseconds timeout) {
  pollfd watch{pidfd, POLLIN, 0};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool ExecutableUnder(pid_t pid, const std::string& prefix) {
  std::error_code error;
  const std::string exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  return !error && exe.rfind(prefix, 0) == 0;
}

}  // namespace

FixtureProcess::FixtureProcess(const std::filesystem::path& program,
                               std::optional<UserIds> as_user) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string path = program.string();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    if (::dup2(pipe_ends[1], STDOUT_FILENO) < 0) ::_exit(126);
    if (as_user && (::setgroups(0, nullptr) != 0 ||
                    ::setresgid(as_user->gid, as_user->gid, as_user->gid) != 0 ||
                    ::setresuid(as_user->uid, as_user->uid, as_user->uid) != 0)) {
      ::_exit(126);
    }
    char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execve(path.c_str(), arguments, environ);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  output_ = pipe_ends[0];
}

FixtureProcess::~FixtureProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) ::close(output_);
}

bool FixtureProcess::WaitReady(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string seen;
  while (seen.find("ready\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{output_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[64];
    const ssize_t got = ::read(output_, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the program ended without a word
    seen.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<int> FixtureProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = Decode(status);
      return status_;
    }
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<pid_t> ProcessesUnder(const std::filesystem::path& directory) {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
  if (!processes) return found;
  const std::string prefix = directory.string() + "/";
  while (const dirent* entry = ::readdir(processes.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (ExecutableUnder(static_cast<pid_t>(pid), prefix)) found.push_back(static_cast<pid_t>(pid));
  }
  return found;
}

int KillProcessesUnder(const std::filesystem::path& directory) {
  int count = 0;
  for (const pid_t pid : ProcessesUnder(directory)) {
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) continue;
    // Looked at again now that the pidfd pins the process: the number may
    // have been reused between the listing and the open.
    if (ExecutableUnder(pid, directory.string() + "/")) {
      ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
      WaitPidfd(pidfd, std::chrono::seconds(10));
      int status = 0;
      while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
      }
      ++count;
    }
    ::close(pidfd);
  }
  return count;
}

ScopedSubreaper::ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

ScopedSubreaper::~ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

}  // namespace installer::testing
