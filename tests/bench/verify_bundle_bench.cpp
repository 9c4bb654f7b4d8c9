// VerifyMacBundle on a generated signed bundle of about 2,000 files against
// `openssl dgst -sha256` over the same files, in one run with a warm page
// cache: both read every byte of the bundle once, so the ratio measures the
// verification's overhead over one hash pass (the goal is at least 0.9 of
// OpenSSL's rate). Each side runs as its own process; the verifying process
// also reports its peak resident memory, for a small and the large bundle,
// which must stay flat (no whole-file reads). Wall-time and CPU-time ratios
// are both printed.
//
// Usage: verify_bundle_bench [directory for the bundles, default /var/tmp] [rounds, default 3]
// `verify_bundle_bench --verify BUNDLE` is the measured process itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "bench_support.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::PeakResidentKib;
using bench::RunProcess;
using Run = bench::ProcessRun;
constexpr std::uint64_t kMiB = 1048576;

// The measured process.
int VerifyOne(const char* bundle) {
  const MacPolicy policy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
  try {
    const auto start = Clock::now();
    const VerifiedBundle verified = VerifyMacBundle(bundle, policy, "");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("seal %s\nbytes %llu\nVmHWM %ld\nseconds %.6f\n", verified.seal.c_str(),
                static_cast<unsigned long long>(verified.bytes), PeakResidentKib(), seconds);
  } catch (const PreflightError& error) {
    std::fprintf(stderr, "%s: %s\n", error.code.c_str(), error.what());
    return 1;
  }
  return 0;
}

double Field(const std::string& output, const char* name) {
  const std::size_t at = output.find(name);
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + std::strlen(name));
}

void MakeBundle(const fs::path& bundle, std::uint64_t files, std::uint64_t bytes) {
  const Run made = RunProcess({INSTALLER_MAKE_BUNDLE, "--output", bundle.string(), "--program",
                               INSTALLER_FIXTURE_PROGRAM, "--identity",
                               std::string(INSTALLER_TEST_SIGNING_DIR) + "/publisher", "--identifier",
                               std::string(config::kTestBundleIdentifier), "--resource-files",
                               std::to_string(files), "--resource-bytes", std::to_string(bytes)});
  if (made.status != 0) {
    std::fprintf(stderr, "make-bundle failed\n");
    std::exit(2);
  }
}

// The regular files of the bundle: what openssl hashes. Reading them all
// here also warms the page cache for both sides.
std::vector<std::string> RegularFiles(const fs::path& bundle, std::uint64_t& total) {
  std::vector<std::string> files;
  std::vector<char> block(kMiB);
  total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    files.push_back(entry.path().string());
    total += entry.file_size();
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  return files;
}

int Main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--verify") return VerifyOne(argv[2]);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path work = dir / ("verify-bundle-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::permissions(work, fs::perms(0755));

  struct Size {
    const char* name;
    std::uint64_t files;
    std::uint64_t bytes;
  } sizes[] = {{"250 files, 64 MiB", 250, 64 * kMiB}, {"2,000 files, 512 MiB", 2000, 512 * kMiB}};
  for (const Size& size : sizes) {
    const fs::path bundle = work / (std::to_string(size.files) + ".app") ;
    MakeBundle(bundle, size.files, size.bytes);
    std::uint64_t total = 0;
    std::vector<std::string> openssl = {"openssl", "dgst", "-sha256"};
    const std::vector<std::string> files = RegularFiles(bundle, total);
    openssl.insert(openssl.end(), files.begin(), files.end());

    double verify_best = 1e30, inner_best = 1e30, openssl_best = 1e30;
    double verify_cpu = 1e30, openssl_cpu = 1e30;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
      const Run verify = RunProcess({self, "--verify", bundle.string()});
      if (verify.status != 0 || static_cast<std::uint64_t>(Field(verify.output, "bytes ")) != total) {
        // No figures from a run that did not verify.
        std::fprintf(stderr, "verification failed or counted other bytes\n");
        fs::remove_all(work);
        return 2;
      }
      verify_best = std::min(verify_best, verify.seconds);
      verify_cpu = std::min(verify_cpu, verify.cpu_seconds);
      inner_best = std::min(inner_best, Field(verify.output, "seconds "));
      peak = std::max(peak, static_cast<long>(Field(verify.output, "VmHWM ")));
      const Run reference = RunProcess(openssl);
      if (reference.status != 0) {
        std::fprintf(stderr, "openssl failed\n");
        fs::remove_all(work);
        return 2;
      }
      openssl_best = std::min(openssl_best, reference.seconds);
      openssl_cpu = std::min(openssl_cpu, reference.cpu_seconds);
    }
    const double mib = static_cast<double>(total) / kMiB;
    std::printf("%s (%zu files, %.1f MiB), best of %d:\n", size.name, files.size(), mib, rounds);
    std::printf("  VerifyMacBundle process %8.1f MiB/s\n", mib / verify_best);
    std::printf("  VerifyMacBundle call    %8.1f MiB/s (without process start-up)\n", mib / inner_best);
    std::printf("  openssl dgst -sha256    %8.1f MiB/s\n", mib / openssl_best);
    std::printf("  ratio process / openssl %.3f, call / openssl %.3f (goal >= 0.9)\n",
                openssl_best / verify_best, openssl_best / inner_best);
    // On a shared machine the wall time follows the other processes' load;
    // the CPU time each side spends is the steadier comparison.
    std::printf("  CPU time: VerifyMacBundle %.3f s, openssl %.3f s, rate ratio %.3f\n", verify_cpu,
                openssl_cpu, openssl_cpu / verify_cpu);
    std::printf("  peak resident memory of the verifying process: %ld KiB\n", peak);
    fs::remove_all(bundle);
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Main(argc, argv); }
