#include "platform/workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/bundle_info.h"
#include "platform/pidfd.h"

extern char** environ;

namespace installer::platform {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0 && ok_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A session of its own (no controlling terminal of ours, no signals sent
  // to our process group), no blocked signals and every signal's default
  // action (the installer ignores SIGPIPE, for one), "/" as its directory,
  // /dev/null for the standard streams (a pipe of whoever started the
  // installer must not stay open for as long as the application runs),
  // and nothing else of ours open.
  bool Prepare() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return ok_ &&
           ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
               0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ==
               0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO) == 0 &&
           ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
           ::posix_spawn_file_actions_addchdir_np(&actions_, "/") == 0;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

OpenedApplication::OpenedApplication(pid_t pid, int pidfd,
                                     std::chrono::steady_clock::time_point settled_at)
    : pid_(pid), pidfd_(pidfd), settled_at_(settled_at) {}

OpenedApplication::~OpenedApplication() {
  // The application keeps running; only our handle on it goes.
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool OpenedApplication::IsTerminated() {
  if (reaped_) return true;
  if (pidfd_ >= 0) {
    pollfd watch{pidfd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
  }
  // Ended (or, without a pidfd, already reaped by a SIGCHLD set to be
  // ignored). The child is ours to reap; ECHILD means someone did.
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return true;
}

bool OpenedApplication::IsFinishedLaunching() {
  return !IsTerminated() && std::chrono::steady_clock::now() >= settled_at_;
}

std::unique_ptr<OpenedApplication> OpenApplicationAtUrl(const std::filesystem::path& bundle,
                                                        std::string& failure,
                                                        std::chrono::milliseconds settling_time) {
  const std::optional<PropertyListDictionary> info = BundleInfoDictionary(bundle);
  if (!info) {
    failure = "the bundle has no readable Info.plist";
    return nullptr;
  }
  const std::optional<std::filesystem::path> executable = BundleExecutablePath(bundle, *info);
  if (!executable) {
    failure = "the bundle names no valid CFBundleExecutable";
    return nullptr;
  }
  SpawnSetup setup;
  if (!setup.Prepare()) {
    failure = "cannot prepare the start";
    return nullptr;
  }
  std::string program = executable->string();
  char* const arguments[] = {program.data(), nullptr};
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (a missing or non-executable
  // file) as its own result, so a file that cannot run is known here.
  const int result =
      ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), arguments, environ);
  if (result != 0) {
    failure = std::string("cannot start ") + program + ": " + std::strerror(result);
    return nullptr;
  }
  const auto settled_at = std::chrono::steady_clock::now() + settling_time;
  // Our child cannot be reaped behind our back (unless SIGCHLD is ignored,
  // when a missing pidfd is read as "ended"), so the number is still its.
  const int pidfd = ::pidfd_open(pid, 0);
  return std::make_unique<OpenedApplication>(pid, pidfd, settled_at);
}

}  // namespace installer::platform
