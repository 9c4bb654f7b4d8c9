// Signed product bundles for tests, built by the fixture maker and the
// signature tool as real processes (the test program must call
// installer_use_signed_bundles() in tests/CMakeLists.txt, which supplies the
// tools' paths and the build's throwaway signing identities).
//
//   const fs::path app = MakeSignedBundle(dir / "VeloraInstallerTest.app", {"--version", "2.0.0"});
//   RunTool({kCodesign, "--sign", "--identity", SigningIdentityPrefix("other-team"), app});
//
// The bundle is the test product's unless the arguments say otherwise
// (later arguments override the defaults).
#ifndef INSTALLER_TESTS_SUPPORT_SIGNED_BUNDLE_H_
#define INSTALLER_TESTS_SUPPORT_SIGNED_BUNDLE_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/build_config.h"

extern char** environ;

namespace installer::testing {

inline const std::string kMakeBundle = INSTALLER_MAKE_BUNDLE;
inline const std::string kCodesign = INSTALLER_CODESIGN;
inline const std::string kFixtureProgram = INSTALLER_FIXTURE_PROGRAM;

// The key, leaf and chain of a generated identity ("publisher", "other-team",
// "no-extension", "plain-issuer", "foreign-anchor"), as the tools take it.
inline std::string SigningIdentityPrefix(const std::string& name) {
  return std::string(INSTALLER_TEST_SIGNING_DIR) + "/" + name;
}

struct ToolResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string output;   // standard output and standard error
};

// Runs `argv` (argv[0] a path) and collects what it prints.
inline ToolResult RunTool(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolResult result;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Builds a signed bundle at `output` and returns its path; throws with the
// maker's message when it fails.
inline std::filesystem::path MakeSignedBundle(const std::filesystem::path& output,
                                              const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv = {kMakeBundle,
                                   "--output", output.string(),
                                   "--program", kFixtureProgram,
                                   "--identity", SigningIdentityPrefix("publisher"),
                                   "--identifier", std::string(config::kTestBundleIdentifier),
                                   "--version", "1.2.3"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ToolResult result = RunTool(argv);
  if (result.status != 0) throw std::runtime_error("make-bundle failed: " + result.output);
  return output;
}

// Signs `path` again with the identity `name`; `extra` goes before the path.
inline void Resign(const std::filesystem::path& path, const std::string& name = "publisher",
                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {kCodesign, "--sign", "--identity", SigningIdentityPrefix(name)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path.string());
  const ToolResult result = RunTool(argv);
  if (result.status != 0) throw std::runtime_error("codesign --sign failed: " + result.output);
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_SIGNED_BUNDLE_H_
