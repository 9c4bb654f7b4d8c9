// InstallMacBundle of a generated signed bundle (about 2,000 files and
// 512 MiB) against `cp -a` of the same tree followed by `sync`, in the same
// run, on the same volume, with the source in the page cache for both. The
// install verifies the bundle three times (source, stage, target), syncs
// every file and directory it writes and journals five phases, so the time
// is printed split by stage. The number of fsync calls of one install is
// counted by running one install under strace, when strace is present.
//
// Usage: transaction_bench [work directory, default the build directory]
//        [rounds, default 2]. The times are the best over the rounds.
//        `transaction_bench --install SOURCE TARGET` is one bare install.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "install/mac_bundle.h"
#include "install/mac_install.h"
#include "install/transaction_test_point.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::uint64_t kBytes = 512ull * 1024 * 1024;

MacPolicy Policy() {
  return MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// When the last file of the stage was copied and synced, to split the
// "stage" step into the copy and the checks after it.
Clock::time_point g_last_copied;
void NoteCopied(const char* point) {
  if (std::string(point) == "stage-file") g_last_copied = Clock::now();
}

// One install, timed stage by stage: each entry is the time from the
// previous stage (or the call) to this one.
std::vector<std::pair<std::string, double>> TimedInstall(const fs::path& source,
                                                         const fs::path& target) {
  std::vector<std::pair<std::string, double>> split;
  Clock::time_point last = Clock::now();
  SetTransactionTestHook(&NoteCopied);
  InstallMacBundle(source, target, Policy(), "2.0.0", [&](const std::string& stage) {
    const Clock::time_point now = Clock::now();
    if (stage == "stage") {
      split.emplace_back("  copy, a sync per file", Seconds(last, g_last_copied));
      split.emplace_back("  verify and sync stage", Seconds(g_last_copied, now));
    }
    split.emplace_back(stage, Seconds(last, now));
    last = now;
  });
  SetTransactionTestHook(nullptr);
  split.emplace_back("(clear)", Seconds(last, Clock::now()));
  return split;
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--install") {
    InstallMacBundle(argv[2], argv[3], Policy(), "2.0.0", nullptr);
    return 0;
  }
  const fs::path work =
      fs::path(argc > 1 ? argv[1] : INSTALLER_BINARY_DIR) / "transaction-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  fs::remove_all(work);
  const fs::path source = work / "source" / "Any.app";
  const fs::path parent = work / "VeloraInstallerTest" / "Apps";
  const fs::path target = parent / "VeloraInstallerTest.app";
  const fs::path copy = work / "copy" / "Any.app";
  fs::create_directories(work / "copy");

  const std::string make =
      std::string(INSTALLER_MAKE_BUNDLE) + " --output " + Quote(source) + " --program " +
      INSTALLER_FIXTURE_PROGRAM + " --identity " + INSTALLER_TEST_SIGNING_DIR +
      "/publisher --identifier " + std::string(config::kTestBundleIdentifier) +
      " --version 2.0.0 --resource-files " + std::to_string(kFiles) + " --resource-bytes " +
      std::to_string(kBytes);
  if (Run(make) != 0) {
    std::fprintf(stderr, "make-bundle failed\n");
    return 1;
  }
  Run("sync");
  std::uint64_t files = 0, bytes = 0;
  for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
    if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
    }
  }
  std::printf("bundle: %llu files, %.1f MiB, in %s\n", static_cast<unsigned long long>(files),
              static_cast<double>(bytes) / 1048576.0, work.c_str());
  Run("cat $(find " + Quote(source) + " -type f) > /dev/null");  // warm the page cache

  double best_copy = 1e9, best_install = 1e9, verify_once = 1e9;
  std::vector<std::pair<std::string, double>> best_split;
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    Run("cp -a " + Quote(source) + " " + Quote(copy) + " && sync");
    best_copy = std::min(best_copy, Seconds(start, Clock::now()));
    fs::remove_all(copy);
    Run("sync");

    start = Clock::now();
    VerifyMacBundle(source, Policy(), "2.0.0");
    verify_once = std::min(verify_once, Seconds(start, Clock::now()));

    start = Clock::now();
    const auto split = TimedInstall(source, target);
    const double total = Seconds(start, Clock::now());
    if (total < best_install) {
      best_install = total;
      best_split = split;
    }
    fs::remove_all(target);
    Run("sync");
  }

  std::printf("cp -a + sync:      %7.3f s\n", best_copy);
  std::printf("InstallMacBundle:  %7.3f s\n", best_install);
  std::printf("ratio (cp time / install time): %.2f (goal >= 0.80)\n", best_copy / best_install);
  std::printf("one VerifyMacBundle of the source: %.3f s\n", verify_once);
  std::printf("install split by stage (time up to each callback):\n");
  for (const auto& [stage, seconds] : best_split) {
    std::printf("  %-24s %7.3f s\n", stage.c_str(), seconds);
  }

  if (Run("command -v strace > /dev/null") == 0) {
    const fs::path trace = work / "strace.txt";
    Run("strace -f -c -e trace=fsync,fdatasync,sync_file_range -o " + Quote(trace) + " " +
        Quote(fs::canonical("/proc/self/exe")) + " --install " + Quote(source) + " " +
        Quote(target));
    std::ifstream in(trace);
    std::string line;
    std::printf("system calls of one install that reach the disk (strace -c):\n");
    while (std::getline(in, line)) {
      if (line.find("sync") != std::string::npos) std::printf("  %s\n", line.c_str());
    }
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Main(argc, argv); }
