#include "support/disk_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace installer::testing {

int RunCommand(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int error = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fds[0], block, sizeof block);
    if (got > 0) {
      text.append(block, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MakeDiskImage(const std::filesystem::path& source, const std::filesystem::path& image) {
  std::string output;
  const int status = RunCommand({"/usr/bin/mksquashfs", source.string(), image.string(), "-quiet",
                                 "-no-progress", "-noappend", "-xattrs"},
                                &output);
  if (status != 0) throw std::runtime_error("mksquashfs failed: " + output);
}

std::vector<std::string> MountPointsStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (fields >> id >> parent >> device >> root >> mount_point &&
        mount_point.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(mount_point);
    }
  }
  return found;
}

std::vector<std::string> TempEntriesStartingWith(const std::string& name_prefix) {
  std::vector<std::string> found;
  DIR* directory = opendir("/tmp");
  if (directory == nullptr) return found;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.compare(0, name_prefix.size(), name_prefix) == 0) found.push_back(name);
  }
  closedir(directory);
  return found;
}

std::vector<std::string> LingeringTempEntries(const std::string& name_prefix,
                                              const std::vector<std::string>& before,
                                              std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<std::string> lingering;
    for (const std::string& name : TempEntriesStartingWith(name_prefix)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) lingering.push_back(name);
    }
    if (lingering.empty() || std::chrono::steady_clock::now() >= deadline) return lingering;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace installer::testing
