#include "platform/running_application.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/bundle_info.h"
#include "platform/pidfd.h"
#include "platform/scoped_descriptor.h"

namespace installer::platform {
namespace {

// The real user id from /proc/PID/status ("Uid:\treal\teffective\t...").
std::optional<uid_t> RealUserId(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    if (fields >> real) return static_cast<uid_t>(real);
    return std::nullopt;
  }
  return std::nullopt;
}

// The executable a process runs, as the kernel names it. A file replaced
// or deleted since the start is named with " (deleted)" appended; the
// process still runs from where that file was, so the suffix is dropped.
std::optional<std::filesystem::path> ExecutablePath(pid_t pid) {
  std::error_code error;
  std::string target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  if (error || target.empty()) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return std::filesystem::path(target);
}

// The bundle of an executable at <bundle>/Contents/MacOS/<file>.
std::optional<std::filesystem::path> BundleOfExecutable(const std::filesystem::path& executable) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const std::filesystem::path bundle = contents.parent_path();
  if (bundle.empty() || bundle == contents) return std::nullopt;
  return bundle;
}

std::optional<pid_t> ProcessNumber(const char* name) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(name, &end, 10);
  if (errno != 0 || end == name || *end != '\0' || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

RunningApplication::RunningApplication(pid_t pid, int pidfd, std::filesystem::path bundle)
    : pid_(pid), pidfd_(pidfd), bundle_(std::move(bundle)) {}

RunningApplication::RunningApplication(RunningApplication&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      bundle_(std::move(other.bundle_)) {}

RunningApplication& RunningApplication::operator=(RunningApplication&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    bundle_ = std::move(other.bundle_);
  }
  return *this;
}

RunningApplication::~RunningApplication() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::vector<RunningApplication> RunningApplication::RunningApplicationsWithBundleIdentifier(
    const std::string& identifier) {
  std::vector<RunningApplication> found;
  std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
  if (!processes) return found;
  const uid_t user = ::getuid();
  const pid_t self = ::getpid();
  // Several processes of one bundle share one Info.plist reading.
  std::map<std::filesystem::path, bool> bundle_matches;
  while (const dirent* entry = ::readdir(processes.get())) {
    const std::optional<pid_t> pid = ProcessNumber(entry->d_name);
    if (!pid || *pid == self) continue;
    // The pidfd is taken first: whatever is read about the number below
    // describes this process or one that replaced it after it ended, and
    // in the second case the pidfd refers to the ended one, which no
    // signal reaches. pidfds are always close-on-exec.
    ScopedDescriptor pidfd(::pidfd_open(*pid, 0));
    if (pidfd.get() < 0) continue;
    if (RealUserId(*pid) != user) continue;
    const std::optional<std::filesystem::path> executable = ExecutablePath(*pid);
    if (!executable) continue;
    const std::optional<std::filesystem::path> bundle = BundleOfExecutable(*executable);
    if (!bundle) continue;
    auto match = bundle_matches.find(*bundle);
    if (match == bundle_matches.end()) {
      const std::optional<PropertyListDictionary> info = BundleInfoDictionary(*bundle);
      match =
          bundle_matches
              .emplace(*bundle, info && BundleInfoString(*info, "CFBundleIdentifier") == identifier)
              .first;
    }
    if (!match->second) continue;
    found.push_back(RunningApplication(*pid, pidfd.release(), *bundle));
  }
  return found;
}

bool RunningApplication::Terminate() {
  if (::pidfd_send_signal(pidfd_, SIGTERM, nullptr, 0) == 0) return true;
  return errno == ESRCH;
}

bool RunningApplication::IsTerminated() const {
  // A pidfd becomes readable when its process ends (also a zombie child).
  pollfd watch{pidfd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace installer::platform
