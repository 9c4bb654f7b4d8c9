// Download throughput of the HTTP layer against curl, in one run: both fetch
// the same file from the local release server on 127.0.0.1 and write it to
// disk; the layer's consumer writes each chunk in QueueEvent on the transfer
// thread, as the download service does. Prints both rates, their ratio (the
// goal is at least 0.9) and the process's peak resident memory during the
// layer's transfers (it must stay flat whatever the file size). The same is
// measured once more into /dev/null, which shows the transfer cost without
// the disk.
//
// Usage: http_download_bench [size in MiB, default 1024] [rounds, default 3]
// The rates are the medians over the rounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/web_request.h"
#include "support/event_loop.h"
#include "support/release_server.h"
#include "bench_support.h"

namespace installer {
namespace {

using bench::Median;
using bench::ResetPeakRss;
using bench::StatusKiB;
using Clock = std::chrono::steady_clock;

// Writes every chunk straight to a file on the delivery thread.
class FileWriter : public wxEvtHandler {
 public:
  explicit FileWriter(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    Bind(EVT_WEB_REQUEST_STATE, [this](WebRequestEvent& event) {
      if (event.GetState() != WebRequest::State_Active) final_state = event.GetState();
    });
  }
  ~FileWriter() override {
    if (fd_ >= 0) close(fd_);
  }

  void QueueEvent(wxEvent* event) override {
    if (event->GetEventType() == EVT_WEB_REQUEST_DATA) {
      auto* data = static_cast<WebRequestEvent*>(event);
      const char* p = static_cast<const char*>(data->GetDataBuffer());
      size_t left = data->GetDataSize();
      while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n <= 0) {
          failed = true;
          break;
        }
        p += n;
        left -= static_cast<size_t>(n);
      }
      written += data->GetDataSize();
      delete event;
      return;
    }
    wxEvtHandler::QueueEvent(event);
  }

  std::atomic<uint64_t> written{0};
  std::atomic<bool> failed{false};
  WebRequest::State final_state = WebRequest::State_Idle;

 private:
  int fd_;
};

double CurlSeconds(const std::string& url, const std::filesystem::path& out) {
  return bench::SpawnSeconds({"curl", "-s", "-f", "--noproxy", "*", "-o", out.string(), url});
}

double LayerSeconds(const std::string& url, const std::filesystem::path& out, uint64_t size) {
  WebSession session;
  FileWriter writer(out);
  auto start = Clock::now();
  WebRequest request = session.CreateRequest(&writer, url);
  request.Start();
  testing::RunEventLoopUntil([&] { return writer.final_state != WebRequest::State_Idle; },
                             std::chrono::minutes(10));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  session.Close();
  bool ok = writer.final_state == WebRequest::State_Completed && !writer.failed &&
            writer.written == size;
  return ok ? seconds : -1;
}

struct Result {
  double curl_rate = 0;   // MiB/s, median over the rounds
  double layer_rate = 0;
  long peak_kib = 0;      // peak resident memory during the layer's transfers
};

// Runs `rounds` alternating transfers into files in `out_dir`, or into
// /dev/null when `out_dir` is empty (the transfer cost alone, without disk).
bool Measure(const std::string& url, uint64_t mib, int rounds,
             const std::filesystem::path& out_dir, Result* result) {
  std::vector<double> curl_times;
  std::vector<double> layer_times;
  bool to_disk = !out_dir.empty();
  std::filesystem::path curl_out = to_disk ? out_dir / "curl.out" : "/dev/null";
  std::filesystem::path layer_out = to_disk ? out_dir / "layer.out" : "/dev/null";
  for (int round = 0; round < rounds; ++round) {
    // Each transfer starts with no dirty pages left over from the other one,
    // so neither pays for the other's write-back.
    sync();
    double c = CurlSeconds(url, curl_out);
    if (to_disk) std::filesystem::remove(curl_out);
    sync();
    ResetPeakRss();
    double l = LayerSeconds(url, layer_out, mib << 20);
    result->peak_kib = std::max(result->peak_kib, StatusKiB("VmHWM:"));
    if (to_disk) std::filesystem::remove(layer_out);
    if (c < 0 || l < 0) {
      std::fprintf(stderr, "a transfer failed (curl %.2f s, layer %.2f s)\n", c, l);
      return false;
    }
    std::printf("  round %d: curl %.2f s, layer %.2f s\n", round + 1, c, l);
    curl_times.push_back(c);
    layer_times.push_back(l);
  }
  result->curl_rate = static_cast<double>(mib) / Median(curl_times);
  result->layer_rate = static_cast<double>(mib) / Median(layer_times);
  return true;
}

void Print(const char* title, const Result& result) {
  std::printf("%s\n", title);
  std::printf("  curl  -o : %8.1f MiB/s\n", result.curl_rate);
  std::printf("  layer    : %8.1f MiB/s\n", result.layer_rate);
  std::printf("  ratio    : %8.2f (goal >= 0.90)\n", result.layer_rate / result.curl_rate);
  std::printf("  peak RSS : %ld MiB during the layer's transfers\n", result.peak_kib / 1024);
}

int Run(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  testing::InitializeToolkit();

  testing::ReleaseServer server;
  if (!server.ok()) return 1;
  std::printf("generating a %llu MiB file...\n", static_cast<unsigned long long>(mib));
  server.AddPackageFile("macos", "arm64", "Bench.dmg", mib << 20);
  std::string url = server.PackageUrl("macos", "arm64", "Bench.dmg");
  long base_kib = StatusKiB("VmRSS:");

  Result disk;
  Result discard;
  std::printf("to disk:\n");
  if (!Measure(url, mib, rounds, server.files_dir().parent_path(), &disk)) return 1;
  std::printf("to /dev/null:\n");
  if (!Measure(url, mib, rounds, std::filesystem::path(), &discard)) return 1;

  std::printf("file of %llu MiB, resident memory before the transfers %ld MiB\n",
              static_cast<unsigned long long>(mib), base_kib / 1024);
  Print("written to disk (the goal):", disk);
  Print("discarded (transfer cost alone):", discard);
  return 0;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) { return installer::Run(argc, argv); }
