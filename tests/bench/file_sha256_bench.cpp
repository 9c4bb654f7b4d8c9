// File hashing rate of FileSha256 against `openssl dgst -sha256` and
// `sha256sum`, in one run, on the same files with a warm page cache, so the
// comparison measures the hashing path rather than the disk. Each hasher runs
// as its own process; the rate counts the whole process (start-up included,
// as it is for the reference tools). Prints the rates, the ratios (the goal
// is at least 0.95 of OpenSSL's rate) and the peak resident memory of the
// FileSha256 process for a 64 MiB and a 1 GiB file (it must stay flat). The
// time of the FileSha256 call alone is printed too: on a small file the
// start-up of a process linked with the toolkit and ICU weighs in.
//
// Usage: file_sha256_bench [directory for the files, default /var/tmp] [rounds, default 3]
// The rates are the best over the rounds. `file_sha256_bench --hash FILE`
// is the hashing process itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/preflight_error.h"
#include "preflight/digest.h"
#include "bench_support.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::PeakResidentKib;

constexpr std::uint64_t kMiB = 1048576;

// Runs `argv` and ends the benchmark when it fails: a failed hasher has no
// rate to compare.
bench::ProcessRun RunOrExit(const std::vector<std::string>& argv) {
  bench::ProcessRun run = bench::RunProcess(argv);
  if (run.status != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(2);
  }
  return run;
}

std::string FirstHexWord(const std::string& text) {
  // "SHA2-256(path)= hex", "hex  path" or "hex": the 64-digit run.
  for (std::size_t i = 0; i + 64 <= text.size(); ++i) {
    if (text.find_first_not_of("0123456789abcdef", i) >= i + 64) return text.substr(i, 64);
  }
  return "?";
}

void MakeFile(const fs::path& path, std::uint64_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> block(4 * kMiB);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::exit(2);
  }
  close(fd);
}

// The measured process: prints the digest and its own peak memory.
int HashOne(const char* path) {
  const std::atomic<bool> cancel{false};
  try {
    const auto start = Clock::now();
    const std::string digest = FileSha256(path, cancel, [](std::uint64_t) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s\nVmHWM %ld\nseconds %.6f\n", digest.c_str(), PeakResidentKib(), seconds);
  } catch (const PreflightError& error) {
    std::fprintf(stderr, "%s: %s\n", error.code.c_str(), error.what());
    return 1;
  }
  return 0;
}

// Reads the file once so every hasher finds it in the page cache.
void WarmPageCache(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(kMiB);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

struct Measured {
  double best_seconds = 1e30;
  double best_inner_seconds = 1e30;  // FileSha256 alone, without process start-up
  long peak_rss_kib = 0;
  std::string digest;
};

int Main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hash") return HashOne(argv[2]);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = fs::canonical("/proc/self/exe");

  struct Size {
    const char* name;
    std::uint64_t bytes;
  } sizes[] = {{"64 MiB", 64 * kMiB}, {"1 GiB", 1024 * kMiB}};

  bool same_digests = true;
  for (const Size& size : sizes) {
    const fs::path file = dir / ("file-sha256-bench-" + std::to_string(getpid()) + ".bin");
    MakeFile(file, size.bytes);
    const std::vector<std::vector<std::string>> commands = {
        {self, "--hash", file.string()},
        {"openssl", "dgst", "-sha256", file.string()},
        {"sha256sum", file.string()},
    };
    const char* names[] = {"FileSha256", "openssl dgst", "sha256sum"};
    Measured measured[3];
    WarmPageCache(file);
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        const bench::ProcessRun run = RunOrExit(commands[i]);
        measured[i].best_seconds = std::min(measured[i].best_seconds, run.seconds);
        measured[i].digest = FirstHexWord(run.output);
        const std::size_t inner = run.output.find("seconds ");
        if (inner != std::string::npos) {
          measured[i].best_inner_seconds =
              std::min(measured[i].best_inner_seconds, std::atof(run.output.c_str() + inner + 8));
        }
        const std::size_t mark = run.output.find("VmHWM ");
        if (mark != std::string::npos) {
          measured[i].peak_rss_kib =
              std::max(measured[i].peak_rss_kib, std::atol(run.output.c_str() + mark + 6));
        }
      }
    }
    fs::remove(file);

    std::printf("%s file, best of %d:\n", size.name, rounds);
    for (int i = 0; i < 3; ++i) {
      std::printf("  %-13s %8.1f MiB/s  %s\n", names[i], size.bytes / kMiB / measured[i].best_seconds,
                  measured[i].digest.c_str());
      same_digests = same_digests && measured[i].digest == measured[0].digest;
    }
    std::printf("  FileSha256 call alone %.1f MiB/s (without process start-up), / openssl = %.3f\n",
                size.bytes / kMiB / measured[0].best_inner_seconds,
                measured[1].best_seconds / measured[0].best_inner_seconds);
    std::printf("  FileSha256 peak RSS %ld KiB\n", measured[0].peak_rss_kib);
    std::printf("  FileSha256 / openssl = %.3f   FileSha256 / sha256sum = %.3f\n",
                measured[1].best_seconds / measured[0].best_seconds,
                measured[2].best_seconds / measured[0].best_seconds);
  }
  std::printf("digests %s\n", same_digests ? "agree" : "DIFFER");
  return same_digests ? 0 : 1;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Main(argc, argv); }
