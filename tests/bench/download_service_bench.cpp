// The download service end to end against the pair of tools a user would
// reach for: a package from the local release server on 127.0.0.1 through
// DownloadService (authorization on, the body written into the cache on the
// transfer thread, then hashed), against `curl -o` followed by
// `openssl dgst -sha256` of the same file, in the same run. Prints both
// times, their ratio (the goal is at least 1.0: the service as fast as the
// pair), the process's peak resident memory during each service run (it
// must stay flat whatever the size), the CPU time of the GUI thread while
// the service ran and its longest time away from the event loop. The service
// syncs each file to disk before hashing it and the pair does not, so the
// time of `sync FILE` on curl's output is also shown, with the ratio against
// the pair plus that sync (the same durability on both sides).
//
// Usage: download_service_bench [sizes in MiB, default "64,1024"] [rounds, default 3]
// Times are medians over the rounds. Files go under the build directory.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/installer_state.h"
#include "download/download_service.h"
#include "manifest/manifest_parser.h"
#include "support/event_loop.h"
#include "support/release_server.h"
#include "bench_support.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using bench::Median;
using bench::ResetPeakRss;
using bench::StatusKiB;
using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct ServiceRun {
  double seconds = -1;
  double gui_cpu_seconds = 0;
  double download_seconds = 0;  // until the first Verifying after Downloading
  double longest_block = 0;     // the longest time the GUI thread spent away from its loop
  long peak_kib = 0;
};

// One run of the service into a fresh cache under `root`.
ServiceRun RunService(const testing::ReleaseServer& server,
                      std::shared_ptr<const PreflightResult> preflight) {
  InstallerState state;
  DownloadOptions options;
  options.test_mode = true;
  options.api_origin = server.Origin();
  DownloadService service(state, std::move(options));
  bool finished = false;
  bool downloading = false;
  Clock::time_point download_end;
  service.on_finished = [&] { finished = true; };
  state.on_change = [&] {
    if (state.status.stage == Stage::Downloading) downloading = true;
    if (downloading && state.status.stage == Stage::Verifying &&
        download_end == Clock::time_point()) {
      download_end = Clock::now();
    }
  };

  ServiceRun run;
  // The loop waits up to 50 ms at a time: it wakes for the service's
  // events and timers, not to poll.
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  const double cpu_before = ThreadCpuSeconds();
  const auto start = Clock::now();
  service.Start(preflight);
  while (!finished) {
    // Handlers run inside these two calls; a wait for an event does not
    // count as blocked, so only the time spent past the loop's own timeout
    // is charged.
    const auto before = Clock::now();
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    if (finished) break;
    loop->DispatchTimeout(50);
    const double spent = std::chrono::duration<double>(Clock::now() - before).count() - 0.05;
    run.longest_block = std::max(run.longest_block, spent);
  }
  const auto end = Clock::now();
  run.gui_cpu_seconds = ThreadCpuSeconds() - cpu_before;
  run.peak_kib = StatusKiB("VmHWM:");
  if (state.status.stage != Stage::DownloadReady) {
    std::fprintf(stderr, "the service ended in stage %d: %s\n", static_cast<int>(state.status.stage),
                 static_cast<const char*>(state.status.message.utf8_str()));
    return run;
  }
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.download_seconds = std::chrono::duration<double>(download_end - start).count();
  return run;
}

bool Measure(std::uint64_t mib, int rounds, const fs::path& work) {
  testing::ReleaseServer::Options server_options;
  server_options.files_dir = work / "files";
  testing::ReleaseServer server(server_options);
  if (!server.ok()) return false;
  std::printf("%llu MiB: generating the package...\n", static_cast<unsigned long long>(mib));
  const fs::path package = server.AddPackageFile("macos", "arm64", "Bench.dmg", mib << 20);
  const testing::ReleaseServer::Reply manifest = server.Fetch(testing::ReleaseServer::kFeedPath);
  auto preflight = std::make_shared<PreflightResult>();
  preflight->manifest = ParseManifest(manifest.body, true, "velora-cindral-pelmark");
  preflight->package = preflight->manifest.packages.at(0);
  preflight->manifest_text = manifest.body;
  preflight->paths.target = work / "Apps" / "Bench.app";
  preflight->paths.cache_dir = work / "cache";
  const std::string expected = preflight->package.files[0].sha256;
  const std::string url = server.PackageUrl("macos", "arm64", "Bench.dmg");
  const fs::path curl_out = work / "curl.out";
  const fs::path digest_out = work / "digest.txt";

  std::vector<double> pair_times, synced_pair_times, service_times, gui_cpu, download_times,
      blocks;
  long peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each side starts with no dirty pages of the other left to write back.
    fs::remove_all(work / "cache");
    sync();
    const double curl = bench::SpawnSeconds({"curl", "-s", "-f", "--noproxy", "*", "-o", curl_out, url});
    const double synced = bench::SpawnSeconds({"sync", curl_out});
    const double openssl = bench::SpawnSeconds({"openssl", "dgst", "-sha256", curl_out}, digest_out);
    std::ifstream digest(digest_out);
    std::stringstream text;
    text << digest.rdbuf();
    if (curl < 0 || synced < 0 || openssl < 0 || text.str().find(expected) == std::string::npos) {
      std::fprintf(stderr, "curl or openssl failed\n");
      return false;
    }
    fs::remove(curl_out);
    sync();
    ResetPeakRss();
    const ServiceRun run = RunService(server, preflight);
    if (run.seconds < 0) return false;
    std::printf("  round %d: curl %.2f s + openssl %.2f s = %.2f s (sync %.2f s); service %.2f s "
                "(transfer %.2f s), GUI thread CPU %.3f s, longest GUI block %.3f s, "
                "peak RSS %ld MiB\n",
                round + 1, curl, openssl, curl + openssl, synced, run.seconds,
                run.download_seconds, run.gui_cpu_seconds, run.longest_block,
                run.peak_kib / 1024);
    pair_times.push_back(curl + openssl);
    synced_pair_times.push_back(curl + synced + openssl);
    service_times.push_back(run.seconds);
    download_times.push_back(run.download_seconds);
    gui_cpu.push_back(run.gui_cpu_seconds);
    blocks.push_back(run.longest_block);
    peak_kib = std::max(peak_kib, run.peak_kib);
  }
  fs::remove_all(work / "cache");
  const double pair = Median(pair_times);
  const double service = Median(service_times);
  std::printf("%llu MiB package (medians of %d rounds)\n", static_cast<unsigned long long>(mib),
              rounds);
  std::printf("  curl -o + openssl dgst : %7.2f s  (%7.1f MiB/s)\n", pair,
              static_cast<double>(mib) / pair);
  std::printf("  DownloadService        : %7.2f s  (%7.1f MiB/s), transfer part %.2f s\n",
              service, static_cast<double>(mib) / service, Median(download_times));
  std::printf("  ratio pair / service   : %7.2f (goal >= 1.00)\n", pair / service);
  std::printf("  with sync FILE         : %7.2f s, ratio %.2f\n", Median(synced_pair_times),
              Median(synced_pair_times) / service);
  std::printf("  peak RSS               : %7ld MiB during the service runs\n", peak_kib / 1024);
  std::printf("  GUI thread CPU         : %7.3f s (%.1f %% of the service's wall time)\n",
              Median(gui_cpu), 100.0 * Median(gui_cpu) / service);
  std::printf("  longest GUI block      : %7.3f s (median over the rounds)\n", Median(blocks));
  fs::remove(package);
  return true;
}

int Run(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  std::stringstream list(argc > 1 ? argv[1] : "64,1024");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoull(item));
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  testing::InitializeToolkit();
  testing::RunEventLoopFor(std::chrono::milliseconds(1));  // makes the event loop active

  const fs::path work = fs::path(INSTALLER_BINARY_DIR) / "download-service-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average at start: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
  }
  bool ok = true;
  for (std::uint64_t mib : sizes) ok = ok && Measure(mib, rounds, work / std::to_string(mib));
  if (getloadavg(load, 3) == 3) {
    std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Run(argc, argv); }
