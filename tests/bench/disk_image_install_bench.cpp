// The disk-image install of a 1 GiB package (InstallMacImage: snapshot,
// digest, attach, bundle verification, transactional copy with its syncs,
// verification at the target, detach) against what a person would do by
// hand with the same image in the same run:
//
//   squashfuse -o ro IMAGE MNT && cp -a MNT/VeloraInstallerTest.app DEST && sync && fusermount3 -u MNT
//
// Each side runs as its own process, alternating, on a warm page cache for
// the image; the best of the rounds is reported with the ratio (the goal is
// at most 1.3), the install's peak resident memory (it must stay flat:
// streams, no whole-file reads), and how its time splits between the steps.
//
// Usage: disk_image_install_bench [work directory, default /var/tmp] [rounds, default 3]
// `disk_image_install_bench --install IMAGE TARGET DIGEST` is the measured process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_image_install.h"
#include "preflight/digest.h"
#include "bench_support.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::PeakResidentKib;
using bench::RunProcess;
using Run = bench::ProcessRun;
constexpr std::uint64_t kMiB = 1048576;
constexpr const char* kBundle = "VeloraInstallerTest.app";

// The measured process: one install, the time of every stage since start.
int InstallOne(const char* image, const char* target, const char* digest) {
  const MacPolicy policy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
  const auto start = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  try {
    InstallMacImage(image, target, policy, "2.1.0", digest, [&](const std::string& stage) {
      std::printf("stage %s %.6f\n", stage.c_str(), since());
    });
    std::printf("stage closed %.6f\nVmHWM %ld\n", since(), PeakResidentKib());
  } catch (const PreflightError& error) {
    std::fprintf(stderr, "%s: %s\n", error.code.c_str(), error.what());
    return 1;
  }
  return 0;
}

std::vector<std::pair<std::string, double>> Stages(const std::string& output) {
  std::vector<std::pair<std::string, double>> stages;
  std::size_t at = 0;
  while ((at = output.find("stage ", at)) != std::string::npos) {
    char name[64];
    double seconds = 0;
    if (std::sscanf(output.c_str() + at, "stage %63s %lf", name, &seconds) == 2) {
      stages.emplace_back(name, seconds);
    }
    at += 6;
  }
  return stages;
}

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(2);
  }
}

int Main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--install") return InstallOne(argv[2], argv[3], argv[4]);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path work = dir / ("disk-image-install-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "source");
  fs::permissions(work, fs::perms(0755));

  // A signed bundle of 1 GiB in 400 generated resource files that do not
  // compress, packed into a squashfs image.
  const Run made = RunProcess(
      {INSTALLER_MAKE_BUNDLE, "--output", (work / "source" / kBundle).string(), "--program",
       INSTALLER_FIXTURE_PROGRAM, "--identity", std::string(INSTALLER_TEST_SIGNING_DIR) + "/publisher",
       "--identifier", std::string(config::kTestBundleIdentifier), "--version", "2.1.0",
       "--resource-files", "400", "--resource-bytes", std::to_string(1024 * kMiB)});
  Require(made.status == 0, "make-bundle");
  const fs::path image = work / "Pelmark-2.1.0.dmg";
  Require(RunProcess({"/usr/bin/mksquashfs", (work / "source").string(), image.string(), "-quiet",
                      "-no-progress", "-noappend"})
                  .status == 0,
          "mksquashfs");
  fs::remove_all(work / "source");
  const std::atomic<bool> never{false};
  const std::string digest = FileSha256(image, never, {});
  const double image_mib = static_cast<double>(fs::file_size(image)) / kMiB;

  double ours_best = 1e30, reference_best = 1e30, ours_cpu = 1e30, reference_cpu = 1e30;
  long peak = 0;
  std::vector<std::pair<std::string, double>> best_stages;
  for (int round = 0; round < rounds; ++round) {
    const fs::path apps = work / ("apps-" + std::to_string(round)) / "VeloraInstallerTest";
    fs::create_directories(apps);
    const Run ours = RunProcess({self, "--install", image.string(), (apps / kBundle).string(), digest});
    Require(ours.status == 0, "InstallMacImage");
    if (ours.seconds < ours_best) {
      ours_best = ours.seconds;
      best_stages = Stages(ours.output);
    }
    ours_cpu = std::min(ours_cpu, ours.cpu_seconds);
    const char* hwm = std::strstr(ours.output.c_str(), "VmHWM ");
    if (hwm != nullptr) peak = std::max(peak, std::atol(hwm + 6));

    const fs::path mount = work / ("mnt-" + std::to_string(round));
    const fs::path copy = work / ("copy-" + std::to_string(round));
    fs::create_directories(mount);
    fs::create_directories(copy);
    const Run reference = RunProcess(
        {"/bin/sh", "-c",
         "/usr/bin/squashfuse -o ro \"$1\" \"$2\" && /bin/cp -a \"$2/VeloraInstallerTest.app\" "
         "\"$3/\" && /bin/sync && /usr/bin/fusermount3 -u \"$2\"",
         "reference", image.string(), mount.string(), copy.string()});
    Require(reference.status == 0, "the reference commands");
    reference_best = std::min(reference_best, reference.seconds);
    reference_cpu = std::min(reference_cpu, reference.cpu_seconds);
    fs::remove_all(work / ("apps-" + std::to_string(round)));
    fs::remove_all(copy);
    fs::remove(mount);
  }
  fs::remove_all(work);

  std::printf("image %.1f MiB, best of %d rounds:\n", image_mib, rounds);
  std::printf("  InstallMacImage                         %7.2f s\n", ours_best);
  std::printf("  squashfuse + cp -a + sync + fusermount3 %7.2f s\n", reference_best);
  std::printf("  ratio %.3f (goal <= 1.3)\n", ours_best / reference_best);
  std::printf("  CPU time of the process itself: install %.2f s, reference %.2f s (the squashfuse\n"
              "  daemons and the kernel's writeback are not counted on either side)\n",
              ours_cpu, reference_cpu);
  std::printf("  peak resident memory of the installing process: %ld KiB\n", peak);
  std::printf("  where the install's time goes (best round):\n");
  double previous = 0;
  const std::map<std::string, std::string> meaning = {
      {"image-mounted", "snapshot, its digest, attach"},
      {"preparing", "bundle verification on the volume (twice), recovery check, journal"},
      {"stage", "copy to the workspace with per-file syncs, staged verification"},
      {"prepared", "member syncs, journal"},
      {"backup", "journal"},
      {"applied-moved", "rename into place, directory syncs"},
      {"applied", "journal"},
      {"verified", "verification at the target"},
      {"committed", "journal"},
      {"closed", "clearing the workspace, detach, removing the snapshot"}};
  for (const auto& [name, seconds] : best_stages) {
    const auto found = meaning.find(name);
    std::printf("    %-14s %6.2f s  %s\n", name.c_str(), seconds - previous,
                found == meaning.end() ? "" : found->second.c_str());
    previous = seconds;
  }
  return 0;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Main(argc, argv); }
