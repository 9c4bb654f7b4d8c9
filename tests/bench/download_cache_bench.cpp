// The download cache on its hot paths, each against a reference in the same
// run:
//  - Write appending 64 KiB chunks to a partial, against a plain write()
//    loop on a file of the same directory (goal: at least 0.9 of it);
//  - Prepare of a complete 1 GiB payload, against one FileSha256 pass of the
//    same file: it must cost one hash pass and keep memory flat.
// Files live under the build directory (a real disk, not a RAM-backed /tmp).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "download/download_cache.h"
#include "preflight/digest.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kWriteBytes = 256ull << 20;
constexpr std::uint64_t kPayloadBytes = 1ull << 30;
const std::atomic<bool> kNoCancel{false};

fs::path BenchDirectory() {
  const fs::path dir = fs::path(INSTALLER_BINARY_DIR) / "bench-data";
  fs::create_directories(dir);
  return dir;
}

PreflightResult MakeResult(std::uint64_t bytes, const std::string& sha256,
                           const std::string& tag) {
  PreflightResult result;
  result.manifest.version = "1.0.0";
  result.manifest_text = "{\"bench\":\"" + tag + "\"}";
  result.package = {"macos", "arm64", "13.3", "dmg", 1, 1, {}};
  result.package.files.push_back({"Bench-1.0.0.dmg", "image",
                                  "http://127.0.0.1/r/Bench-1.0.0.dmg", sha256, bytes});
  result.paths.target = BenchDirectory() / "Apps" / "Bench.app";
  result.paths.cache_dir = BenchDirectory() / "cache";
  return result;
}

long MaxRssKib() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_CacheWrite(benchmark::State& state) {
  const std::vector<char> chunk(kChunk, 'w');
  const PreflightResult result = MakeResult(kWriteBytes, std::string(64, '0'), "write");
  DownloadCache cache(result, 0);
  for (auto _ : state) {
    state.PauseTiming();
    cache.Reset();
    cache.Prepare(kNoCancel);
    state.ResumeTiming();
    for (std::uint64_t done = 0; done < kWriteBytes; done += kChunk) {
      cache.Write(chunk.data(), kChunk);
    }
  }
  cache.Reset();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWriteBytes));
}

void BM_PlainWrite(benchmark::State& state) {
  const std::vector<char> chunk(kChunk, 'w');
  const fs::path path = BenchDirectory() / "plain-write";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    state.ResumeTiming();
    for (std::uint64_t done = 0; done < kWriteBytes; done += kChunk) {
      if (::write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) {
        state.SkipWithError("write failed");
        break;
      }
    }
    state.PauseTiming();
    ::fsync(fd);  // as the cache's Close does, so both start on a clean disk
    ::close(fd);
    state.ResumeTiming();
  }
  fs::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWriteBytes));
}

// A complete 1 GiB payload with its record, made once through the cache.
const PreflightResult& CompletePayload() {
  static const PreflightResult result = [] {
    const fs::path source = BenchDirectory() / "payload-source";
    {
      const std::vector<char> chunk(kChunk, 'p');
      const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      for (std::uint64_t done = 0; done < kPayloadBytes; done += kChunk) {
        if (::write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) std::abort();
      }
      ::close(fd);
    }
    const std::string digest = FileSha256(source, kNoCancel, nullptr);
    PreflightResult made = MakeResult(kPayloadBytes, digest, "prepare");
    DownloadCache cache(made, 0);
    cache.Reset();
    cache.Prepare(kNoCancel);
    cache.Close();
    fs::rename(source, cache.partial_path);
    cache.Verify(kNoCancel);
    return made;
  }();
  return result;
}

void BM_PrepareCompletePayload(benchmark::State& state) {
  const PreflightResult& result = CompletePayload();
  const long rss_before = MaxRssKib();
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    DownloadCache cache(result, 0);
    std::uint64_t last = 0;
    cache.on_hashed = [&](std::uint64_t n) {
      hashed += n - last;
      last = n;
    };
    if (!cache.Prepare(kNoCancel)) state.SkipWithError("payload not recognised");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
  state.counters["hash_passes"] =
      static_cast<double>(hashed) / static_cast<double>(kPayloadBytes * state.iterations());
  state.counters["max_rss_growth_kib"] = static_cast<double>(MaxRssKib() - rss_before);
}

void BM_OneHashPass(benchmark::State& state) {
  const PreflightResult& result = CompletePayload();
  const fs::path payload = DownloadCache(result, 0).payload_path;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FileSha256(payload, kNoCancel, nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneHashPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PrepareCompletePayload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Prints the ratios the targets are stated in, after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("Write vs plain write loop (goal >= 0.9)", "BM_CacheWrite/min_time:2.000/real_time",
          "BM_PlainWrite/min_time:2.000/real_time");
    Ratio("Prepare vs one hash pass (1.0 = one pass)",
          "BM_PrepareCompletePayload/iterations:3/real_time",
          "BM_OneHashPass/iterations:3/real_time");
  }

 private:
  void Ratio(const char* what, const std::string& measured, const std::string& reference) {
    if (rates_.count(measured) && rates_.count(reference) && rates_[reference] > 0) {
      std::printf("%s: %.3f\n", what, rates_[measured] / rates_[reference]);
    }
  }
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace installer

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  installer::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(installer::BenchDirectory(), ec);
  return 0;
}
