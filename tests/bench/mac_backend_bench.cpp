// The whole install below the window through MacBackend (Prepare, Install,
// VerifyInstalled) of a 1 GiB package whose download is already verified,
// against what a person would do by hand with the same image in the same
// run: `squashfuse` mount, `cp -a` of the bundle, `sync`, `fusermount3 -u`.
// The backend does much more than copy (it hashes the download and two
// snapshots, verifies the bundle on the volume twice and at the target, and
// syncs every file), so the run is followed by one install taken apart,
// timed piece by piece, to show where the time goes. Peak memory is printed
// for a 64 MiB and a 1 GiB package, each measured in a process of its own.
//
// Usage, as root (the bundles are signed with the build's keys, which only
// root reads; the measuring runs as the test account, since the backend
// refuses root):
//   mac_backend_bench [work directory, default /var/tmp] [rounds, default 2]
// Times are the best of the rounds, with the download in the page cache for
// both sides.
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "download/download_set.h"
#include "install/mac_backend.h"
#include "install/mac_bundle.h"
#include "install/mac_image.h"
#include "install/mac_image_install.h"
#include "install/mac_install.h"
#include "preflight/digest.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVersion = "2.0.0";
constexpr int kFiles = 64;
const std::atomic<bool> kNoCancel{false};

MacPolicy Policy() {
  return MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Times `action` in seconds.
double Timed(const std::function<void()>& action) {
  const Clock::time_point start = Clock::now();
  action();
  return Seconds(start, Clock::now());
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

long PeakKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One package: the downloaded image, the result the download service would
// hand over, the target, and where the reference copy goes.
struct Package {
  std::string label;
  fs::path root;
  fs::path image;
  fs::path target;
  fs::path mount;
  fs::path copy;
  DownloadResult download;
};

// Builds a signed bundle of `bytes` bytes of incompressible resources and
// packs it (as root; the signing keys are root's).
bool MakePackage(Package& package, std::uint64_t bytes, uid_t uid, gid_t gid) {
  fs::remove_all(package.root);
  const fs::path source = package.root / "source";
  fs::create_directories(source);
  const std::string make =
      std::string(INSTALLER_MAKE_BUNDLE) + " --output " + Quote(source / "VeloraInstallerTest.app") +
      " --program " + INSTALLER_FIXTURE_PROGRAM + " --identity " + INSTALLER_TEST_SIGNING_DIR +
      "/publisher --identifier " + std::string(config::kTestBundleIdentifier) + " --version " +
      kVersion + " --resource-files " + std::to_string(kFiles) + " --resource-bytes " +
      std::to_string(bytes);
  if (Run(make) != 0) return false;
  package.image = package.root / "download" / ("Pelmark-" + std::string(kVersion) + ".dmg");
  fs::create_directories(package.image.parent_path());
  // The resources do not compress, so compression is left out of the
  // image's making; reading it is the same either way.
  if (Run("/usr/bin/mksquashfs " + Quote(source) + " " + Quote(package.image) +
          " -quiet -no-progress -noappend -xattrs -noD -noF > /dev/null") != 0) {
    return false;
  }
  fs::remove_all(source);
  package.target = package.root / "VeloraInstallerTest" / "VeloraInstallerTest.app";
  package.mount = package.root / "mount";
  package.copy = package.root / "copy";
  fs::create_directories(package.target.parent_path());
  fs::create_directories(package.mount);
  fs::create_directories(package.copy);
  if (Run("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " " +
          Quote(package.root)) != 0) {
    return false;
  }

  auto preflight = std::make_shared<PreflightResult>();
  preflight->manifest.version = kVersion;
  preflight->manifest.product = std::string(config::kTestProductId);
  preflight->package.platform = "macos";
  preflight->package.arch = "x86_64";
  preflight->package.format = "dmg";
  ReleaseFile file;
  file.name = package.image.filename().string();
  file.role = "image";
  file.bytes = fs::file_size(package.image);
  file.sha256 = FileSha256(package.image, kNoCancel, {});
  preflight->package.files.push_back(file);
  preflight->paths.target = package.target;
  preflight->install_action = "fresh";
  package.download = DownloadResult{preflight, {package.image}};
  return true;
}

double Reference(const Package& package) {
  return Timed([&] {
    Run("/usr/bin/squashfuse -o ro " + Quote(package.image) + " " + Quote(package.mount) +
        " && cp -a " + Quote(package.mount / "VeloraInstallerTest.app") + " " +
        Quote(package.copy) + " && sync && /usr/bin/fusermount3 -u " + Quote(package.mount));
  });
}

struct BackendTimes {
  double prepare = 0, install = 0, verify = 0;
  double total() const { return prepare + install + verify; }
};

BackendTimes Backend(const Package& package) {
  MacBackend backend(Policy(), "/nonexistent/installer-helper");
  BackendTimes times;
  times.prepare = Timed([&] { backend.Prepare(package.download, kNoCancel); });
  times.install = Timed([&] {
    if (backend.NeedsAuthorization(package.download)) throw std::runtime_error("authorization?");
    backend.Install(package.download, [] {});
  });
  times.verify = Timed([&] { backend.VerifyInstalled(package.download); });
  return times;
}

void Clear(const Package& package) {
  fs::remove_all(package.target);
  fs::remove_all(package.copy / "VeloraInstallerTest.app");
  Run("sync");
}

// The same work as the backend's, piece by piece.
void Split(const Package& package) {
  const std::string& digest = package.download.preflight->package.files.at(0).sha256;
  std::printf("split of one install, piece by piece (s):\n");
  std::printf("  hash of the download (VerifyDownloadSet)   %7.3f\n", Timed([&] {
                VerifyDownloadSet(package.download, kNoCancel, {});
              }));
  const fs::path snapshot = package.root / "snapshot.dmg";
  std::printf("  plain copy of the image (snapshot's copy)  %7.3f\n",
              Timed([&] { fs::copy_file(package.image, snapshot); }));
  std::printf("  hash of that copy (snapshot's check)       %7.3f\n",
              Timed([&] { FileSha256(snapshot, kNoCancel, {}); }));
  fs::remove(snapshot);
  double open = 0, verify_volume = 0, close = 0;
  {
    std::optional<MacImage> image;
    open = Timed([&] { image.emplace(OpenMacImage(package.image, digest, package.target)); });
    verify_volume = Timed([&] {
      VerifyMacBundle(MacImageBundle(*image, Policy()), Policy(), kVersion);
    });
    close = Timed([&] { CloseMacImage(*image); });
  }
  std::printf("  OpenMacImage (lock, copy, hash, attach)    %7.3f\n", open);
  std::printf("  VerifyMacBundle on the volume              %7.3f\n", verify_volume);
  std::printf("  CloseMacImage (detach, remove)             %7.3f\n", close);
  std::printf("  InstallMacImage, time up to each stage:\n");
  Clock::time_point last = Clock::now();
  const Clock::time_point start = last;
  InstallMacImage(package.image, package.target, Policy(), kVersion, digest,
                  [&](const std::string& stage) {
                    const Clock::time_point now = Clock::now();
                    std::printf("    %-16s %7.3f\n", stage.c_str(), Seconds(last, now));
                    last = now;
                  });
  std::printf("    %-16s %7.3f\n", "(close)", Seconds(last, Clock::now()));
  std::printf("    %-16s %7.3f\n", "total", Seconds(start, Clock::now()));
  std::printf("  VerifyMacBundle at the target              %7.3f\n",
              Timed([&] { VerifyMacBundle(package.target, Policy(), kVersion); }));
  Clear(package);
}

// Runs `body` in a child dropped to the test account; returns its status.
int AsTestAccount(const testing::TestAccount& account, const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (initgroups(account.name.c_str(), account.gid) != 0 ||
        setresgid(account.gid, account.gid, account.gid) != 0 ||
        setresuid(account.uid, account.uid, account.uid) != 0 || chdir("/") != 0) {
      _exit(3);
    }
    setenv("HOME", account.home.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    int status = 1;
    try {
      status = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "failed: %s\n", error.what());
    }
    std::fflush(stdout);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Main(int argc, char** argv) {
  const auto account = testing::FindTestAccount();
  if (geteuid() != 0 || !account) {
    std::fprintf(stderr, "run as root with the account %s present (scripts/test-env makes it)\n",
                 testing::kTestAccountName);
    return 2;
  }
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/var/tmp") / "mac-backend-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  fs::remove_all(work);
  fs::create_directories(work);
  fs::permissions(work, fs::perms(0755));

  Package small;
  small.label = "64 MiB";
  small.root = work / "small";
  Package large;
  large.label = "1 GiB";
  large.root = work / "large";
  if (!MakePackage(small, 64ull << 20, account->uid, account->gid) ||
      !MakePackage(large, 1ull << 30, account->uid, account->gid)) {
    std::fprintf(stderr, "making the packages failed\n");
    return 1;
  }
  std::printf("image: %.1f MiB (%d resource files), in %s\n",
              static_cast<double>(fs::file_size(large.image)) / 1048576.0, kFiles, work.c_str());
  Run("cat " + Quote(large.image) + " > /dev/null");  // both sides read it from the page cache

  const int status = AsTestAccount(*account, [&] {
    double best_reference = 1e9;
    BackendTimes best;
    best.prepare = 1e9;
    for (int round = 0; round < rounds; ++round) {
      best_reference = std::min(best_reference, Reference(large));
      Clear(large);
      const BackendTimes times = Backend(large);
      if (times.total() < best.total()) best = times;
      Clear(large);
    }
    std::printf("squashfuse + cp -a + sync + fusermount3 -u: %7.3f s\n", best_reference);
    std::printf("MacBackend Prepare + Install + VerifyInstalled: %7.3f s "
                "(Prepare %.3f, Install %.3f, VerifyInstalled %.3f)\n",
                best.total(), best.prepare, best.install, best.verify);
    std::printf("ratio (backend / reference): %.2f (goal <= 1.30)\n",
                best.total() / best_reference);
    // The hashing is CPU-bound and the copy is not, so a busy machine
    // widens the ratio; the load says how busy it was.
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) std::printf("load average at the end: %.2f\n", load[0]);
    Split(large);
    return 0;
  });
  // Peak memory, each size in a fresh process.
  for (Package* package : {&small, &large}) {
    AsTestAccount(*account, [&] {
      const long before = PeakKiB();
      Backend(*package);
      std::printf("peak memory of one backend install of %s: %.1f MiB (%.1f MiB before)\n",
                  package->label.c_str(), PeakKiB() / 1024.0, before / 1024.0);
      Clear(*package);
      return 0;
    });
  }
  fs::remove_all(work);
  return status;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Main(argc, argv); }
