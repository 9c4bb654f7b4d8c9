#include "platform/system_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "app/build_config.h"

namespace installer::platform {
namespace {

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until each reaches its end, whichever the child fills
// first, so that a child blocked on a full pipe cannot stall the other.
void ReadToEnd(Pipe& output, std::string& output_text, Pipe* errors, std::string* errors_text) {
  char block[16384];
  bool output_open = true;
  bool errors_open = errors != nullptr;
  while (output_open || errors_open) {
    pollfd fds[2];
    nfds_t count = 0;
    if (output_open) fds[count++] = {output.read_end(), POLLIN, 0};
    if (errors_open) fds[count++] = {errors->read_end(), POLLIN, 0};
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_output = output_open && fds[i].fd == output.read_end();
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (is_output ? output_open : errors_open) = false;
        continue;
      }
      (is_output ? output_text : *errors_text).append(block, static_cast<std::size_t>(got));
    }
  }
}

int WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string SystemToolPath(const std::string& macos_path) {
  if (macos_path == "/usr/bin/hdiutil") return std::string(config::kDiskImageToolPath);
  return macos_path;
}

std::string ToolRefusal(const std::string& path) {
  std::string refusal;
  ToolToStart(path, refusal);
  return refusal;
}

std::string ToolToStart(const std::string& path, std::string& refusal) {
  refusal.clear();
  if (geteuid() != 0) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    refusal = "the tool " + path + " cannot be resolved";
    return "";
  }
  // Every element from "/" down to the file itself: a writable directory
  // anywhere on the way would let its owner swap what lies below.
  const std::filesystem::path real = resolved;
  std::filesystem::path prefix = real.root_path();
  const std::filesystem::path relative = real.relative_path();
  auto element = relative.begin();
  for (;;) {
    struct stat status;
    if (lstat(prefix.c_str(), &status) != 0) {
      refusal = "the tool " + path + " cannot be examined at " + prefix.string();
      return "";
    }
    // A directory others may write is safe only when it is sticky (like
    // /tmp): then nobody but root can rename or remove the root-owned entry
    // below it, which the next round checks. The tool itself never is.
    const bool others_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool last = element == relative.end();
    if (status.st_uid != 0 ||
        (others_write && (last || !S_ISDIR(status.st_mode) || (status.st_mode & S_ISVTX) == 0))) {
      refusal = "the tool " + path + " is not in root-owned places others cannot write (" +
                prefix.string() + ")";
      return "";
    }
    if (element == relative.end()) break;
    prefix /= *element++;
  }
  return real.string();
}

std::optional<ToolRun> RunTool(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, bool capture_errors) {
  Pipe output;
  Pipe errors;
  if (!output.ok() || (capture_errors && !errors.ok())) return std::nullopt;

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), output.write_end(), 1);
  if (capture_errors) {
    posix_spawn_file_actions_adddup2(actions.get(), errors.write_end(), 2);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of this process reaches the tool: a descriptor inherited by
  // a daemon the tool leaves behind (squashfuse) would keep locks and pipes
  // alive.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t child = -1;
  const int spawn_error =
      posix_spawn(&child, path.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  output.CloseWrite();
  errors.CloseWrite();
  if (spawn_error != 0) {
    errno = spawn_error;
    return std::nullopt;
  }
  ToolRun run;
  ReadToEnd(output, run.output, capture_errors ? &errors : nullptr, &run.errors);
  run.status = WaitForExit(child);
  return run;
}

}  // namespace installer::platform
