#include "download/download_service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/installer_state.h"
#include "cache_fixture.h"
#include "download/download_cache.h"
#include "download/download_set.h"
#include "release_preflight.h"
#include "support/event_loop.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace installer {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::ReadFile;
using testing::ReleaseServer;
using testing::RunEventLoopFor;
using testing::RunEventLoopUntil;

constexpr char kImage[] = "Pelmark-2.1.0.dmg";
const std::atomic<bool> kNoCancel{false};

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// One status as the service published it, and when.
struct Seen {
  InstallStatus status;
  Clock::time_point at;
};

// A download service on the test's event loop, recording every status.
class ServiceRun {
 public:
  explicit ServiceRun(DownloadOptions options) : service(state, std::move(options)) {
    state.on_change = [this] { seen.push_back({state.status, Clock::now()}); };
    service.on_finished = [this] { ++finished; };
    service.on_downloaded = [this](std::shared_ptr<const DownloadResult> result) {
      downloaded = std::move(result);
    };
  }

  // Waits for the run's end, then a little longer to see that nothing more
  // arrives.
  bool Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const bool ended = RunEventLoopUntil([this] { return finished > 0; }, timeout);
    RunEventLoopFor(std::chrono::milliseconds(150));
    return ended;
  }

  bool SawMessage(Stage stage, const std::string& text) const {
    for (const Seen& s : seen) {
      if (s.status.stage == stage && Utf8(s.status.message) == text) return true;
    }
    return false;
  }
  bool Saw(Stage stage) const {
    for (const Seen& s : seen) {
      if (s.status.stage == stage) return true;
    }
    return false;
  }

  InstallerState state;
  DownloadService service;
  int finished = 0;
  std::shared_ptr<const DownloadResult> downloaded;
  std::vector<Seen> seen;
};

class DownloadServiceTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testing::InitializeToolkit();  // before any timer is made
    ASSERT_TRUE(server_.ok());
  }

  // Serves one macOS image of `bytes` bytes and returns the preflight for it.
  std::shared_ptr<const PreflightResult> Release(std::uint64_t bytes) {
    server_.AddPackageFile("macos", "arm64", kImage, bytes);
    return Preflight();
  }
  std::shared_ptr<const PreflightResult> Preflight() {
    const ReleaseServer::Reply reply = server_.Fetch(ReleaseServer::kFeedPath);
    EXPECT_EQ(reply.status, 200);
    manifest_text_ = reply.body;
    return testing_support::PreflightFromManifest(reply.body, root_);
  }

  DownloadOptions Options() const {
    DownloadOptions options;
    options.test_mode = true;
    options.api_origin = server_.Origin();
    options.retry_delay_ms = 50;
    return options;
  }

  std::string ImagePath() const { return server_.PackagePath("macos", "arm64", kImage); }

  // The package GETs and authorization POSTs the server saw, in order.
  std::vector<json> Gets() const { return Requests("GET", "/packages/"); }
  std::vector<json> Posts() const { return Requests("POST", ReleaseServer::kAuthorizationPath); }
  std::vector<json> Requests(const std::string& method, const std::string& prefix) const {
    std::vector<json> found;
    for (const json& entry : server_.RequestLog()) {
      if (entry["method"] == method && entry["path"].get<std::string>().rfind(prefix, 0) == 0) {
        found.push_back(entry);
      }
    }
    return found;
  }
  static std::string Header(const json& entry, const std::string& name) {
    return entry["headers"].value(name, "");
  }

  std::string ServedEtag() const { return server_.Fetch(ImagePath(), {}, "HEAD").headers["etag"]; }

  DownloadCache Cache(const std::shared_ptr<const PreflightResult>& preflight) const {
    return DownloadCache(*preflight, 0);
  }
  static std::uint64_t SizeOr0(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }

  ReleaseServer server_;
  std::string manifest_text_;
};

// The whole path: authorization per file, signed GETs in manifest order, the
// statuses along the way, and a second run that finds everything in place.
TEST_F(DownloadServiceTest, DownloadsEveryFileInOrderThroughSignedAddresses) {
  const fs::path setup = server_.AddPackageFile("windows", "x64", "Pelmark-2.1.0.exe", 700000, 3);
  const fs::path data = server_.AddPackageFile("windows", "x64", "Pelmark-2.1.0.7z", 1300000, 4);
  auto preflight = Preflight();
  ASSERT_EQ(preflight->package.files.size(), 2u);
  {
    ServiceRun run(Options());
    run.service.Start(preflight);
    run.service.Start(preflight);  // ignored while running
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.finished, 1);
    ASSERT_EQ(run.state.status.stage, Stage::DownloadReady);
    EXPECT_EQ(Utf8(run.state.status.message), "安装包已下载并通过大小和 SHA-256 校验。");
    EXPECT_EQ(run.state.status.progress, 0.8);
    EXPECT_EQ(run.state.status.done_bytes, 2000000u);
    EXPECT_EQ(run.state.status.total_bytes, 2000000u);
    ASSERT_TRUE(run.downloaded);
    EXPECT_EQ(run.state.status.download, run.downloaded);
    ASSERT_EQ(run.downloaded->files.size(), 2u);
    // Manifest order, which the server writes sorted by name.
    EXPECT_EQ(run.downloaded->files[0].filename(), "Pelmark-2.1.0.7z");
    EXPECT_EQ(run.downloaded->files[1].filename(), "Pelmark-2.1.0.exe");
    EXPECT_TRUE(ReadFile(run.downloaded->files[0]) == ReadFile(data));
    EXPECT_TRUE(ReadFile(run.downloaded->files[1]) == ReadFile(setup));
    VerifyDownloadSet(*run.downloaded, kNoCancel, nullptr);

    // Progress only grows, from the start of the bar to 0.8, and each stage
    // of a file appears.
    double progress = 0.02;
    for (const Seen& s : run.seen) {
      EXPECT_GE(s.status.progress, progress) << static_cast<int>(s.status.stage);
      EXPECT_LE(s.status.done_bytes, s.status.total_bytes);
      progress = s.status.progress;
    }
    for (Stage stage : {Stage::Preparing, Stage::Downloading, Stage::Verifying}) {
      EXPECT_TRUE(run.Saw(stage)) << static_cast<int>(stage);
    }
    EXPECT_FALSE(run.Saw(Stage::RetryWaiting));

    const std::vector<json> posts = Posts();
    const std::vector<json> gets = Gets();
    ASSERT_EQ(posts.size(), 2u);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_NE(posts[0]["body"].get<std::string>().find("Pelmark-2.1.0.7z"), std::string::npos);
    EXPECT_NE(posts[1]["body"].get<std::string>().find("Pelmark-2.1.0.exe"), std::string::npos);
    for (std::size_t i = 0; i < gets.size(); ++i) {
      EXPECT_EQ(gets[i]["path"], preflight->package.files[i].url.substr(server_.Origin().size()));
      EXPECT_EQ(gets[i]["query"].get<std::string>().rfind("sign=", 0), 0u) << i;
      EXPECT_EQ(Header(gets[i], "accept-encoding"), "identity") << i;
      EXPECT_EQ(Header(gets[i], "range"), "") << i;
    }
  }

  // Everything is in the cache: verified by hashing, no request at all.
  server_.ClearLog();
  ServiceRun again(Options());
  again.service.Start(preflight);
  ASSERT_TRUE(again.Finish());
  EXPECT_EQ(again.state.status.stage, Stage::DownloadReady);
  EXPECT_EQ(again.finished, 1);
  EXPECT_TRUE(server_.RequestLog().empty());
}

// Body chunks are written where they arrive, on the HTTP layer's transfer
// thread, never handed to the GUI thread.
TEST_F(DownloadServiceTest, BodiesAreWrittenOnTheTransferThread) {
  auto preflight = Release(3 << 20);
  struct Writes {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::uint64_t bytes = 0;
  };
  auto writes = std::make_shared<Writes>();
  DownloadOptions options = Options();
  options.write_hook = [writes](int fd, const void* data, std::size_t length) -> std::int64_t {
    {
      std::lock_guard<std::mutex> lock(writes->mutex);
      writes->threads.insert(std::this_thread::get_id());
      writes->bytes += length;
    }
    return ::write(fd, data, length);
  };
  ServiceRun run(options);
  run.service.Start(preflight);
  ASSERT_TRUE(run.Finish());
  ASSERT_EQ(run.state.status.stage, Stage::DownloadReady);
  std::lock_guard<std::mutex> lock(writes->mutex);
  EXPECT_EQ(writes->bytes, 3u << 20);
  EXPECT_EQ(writes->threads.size(), 1u);
  EXPECT_EQ(writes->threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(DownloadServiceTest, DefaultDurationsAreTheProductionOnes) {
  const DownloadOptions options;
  EXPECT_FALSE(options.test_mode);
  EXPECT_TRUE(options.api_origin.empty());
  EXPECT_TRUE(options.preview_token.empty());
  EXPECT_EQ(options.stall_timeout_ms, 15000);
  EXPECT_EQ(options.retry_delay_ms, 1000);
  EXPECT_EQ(options.limited_wait_budget_ms, 60000);
  EXPECT_EQ(options.authorize_timeout_ms, 15000);
  EXPECT_FALSE(options.write_hook);
}

TEST_F(DownloadServiceTest, WithoutAnAuthorizerOnlyTestModeDownloadsFromTheManifestUrl) {
  auto preflight = Release(200000);
  {
    DownloadOptions options = Options();
    options.api_origin.clear();
    ServiceRun run(options);
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
    ASSERT_EQ(Gets().size(), 1u);
    EXPECT_EQ(Gets()[0]["query"], "");
    EXPECT_TRUE(Posts().empty());
  }
  // Outside test mode the manifest's addresses are HTTPS; with no
  // authorization service configured nothing is fetched at all.
  auto release = std::make_shared<PreflightResult>(*preflight);
  release->package.files[0].url = "https://releases.example.com/packages/" + std::string(kImage);
  fs::remove_all(root_ / "cache");
  server_.ClearLog();
  DownloadOptions options = Options();
  options.api_origin.clear();
  options.test_mode = false;
  ServiceRun run(options);
  run.service.Start(release);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.state.status.stage, Stage::Error);
  EXPECT_EQ(run.state.status.code, "api-unconfigured");
  EXPECT_EQ(Utf8(run.state.status.message), "正式下载授权地址尚未配置，请使用本地测试入口。");
  EXPECT_FALSE(run.state.status.retryable);
  EXPECT_TRUE(server_.RequestLog().empty());
}

// Each lost connection resumes from the bytes on disk with the validator the
// server gave; the retry waits double; the third loss is final.
TEST_F(DownloadServiceTest, LostConnectionsResumeWithRangeAndIfMatch) {
  constexpr std::uint64_t kSize = 1000000;
  constexpr int kDrop = 300000;
  struct Case {
    int losses;  // 0: every request
    bool ready;
    std::vector<std::string> retry_texts;
  };
  const Case cases[] = {
      {1, true, {"连接中断，正在重试（2/3）..."}},
      {2, true, {"连接中断，正在重试（2/3）...", "连接中断，正在重试（3/3）..."}},
      {0, false, {"连接中断，正在重试（2/3）...", "连接中断，正在重试（3/3）..."}},
  };
  auto preflight = Release(kSize);
  const std::string etag = ServedEtag();
  ASSERT_FALSE(etag.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.losses);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.AddFault(ImagePath(), {{"drop_after", kDrop}, {"count", c.losses}});
    DownloadOptions options = Options();
    options.retry_delay_ms = 100;
    ServiceRun run(options);
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.finished, 1);

    const std::vector<json> gets = Gets();
    const std::size_t attempts = c.losses == 0 ? 3 : c.losses + 1;
    ASSERT_EQ(gets.size(), attempts);
    EXPECT_EQ(Header(gets[0], "range"), "");
    EXPECT_EQ(Header(gets[0], "if-match"), "");
    for (std::size_t i = 1; i < gets.size(); ++i) {
      EXPECT_EQ(Header(gets[i], "range"), "bytes=" + std::to_string(i * kDrop) + "-") << i;
      EXPECT_EQ(Header(gets[i], "if-match"), etag) << i;
    }
    // The signature is still fresh: one authorization for all attempts.
    EXPECT_EQ(Posts().size(), 1u);

    std::vector<std::string> texts;
    std::vector<Clock::time_point> waits;
    for (std::size_t i = 0; i < run.seen.size(); ++i) {
      if (run.seen[i].status.stage != Stage::RetryWaiting) continue;
      texts.push_back(Utf8(run.seen[i].status.message));
      EXPECT_FALSE(run.seen[i].status.retryable);
      // The next status comes from the retry: not before the delay.
      ASSERT_LT(i + 1, run.seen.size());
      const auto waited = run.seen[i + 1].at - run.seen[i].at;
      EXPECT_GE(waited, std::chrono::milliseconds(100 << (texts.size() - 1))) << texts.size();
    }
    EXPECT_EQ(texts, c.retry_texts);

    if (c.ready) {
      ASSERT_EQ(run.state.status.stage, Stage::DownloadReady);
      ASSERT_TRUE(run.downloaded);
      ASSERT_FALSE(run.downloaded->files.empty());
      EXPECT_TRUE(ReadFile(run.downloaded->files[0]) ==
                  ReadFile(server_.files_dir() / "macos" / "arm64" / kImage));
    } else {
      EXPECT_EQ(run.state.status.stage, Stage::Error);
      EXPECT_EQ(run.state.status.code, "download-network");
      EXPECT_TRUE(run.state.status.retryable);
      // What arrived is kept for the user's retry.
      EXPECT_EQ(SizeOr0(Cache(preflight).partial_path), 3u * kDrop);
    }
  }
}

// A resume the server refuses, or answers for other bytes, throws the
// partial away and starts again from the first byte.
TEST_F(DownloadServiceTest, ARefusedResumeDiscardsThePartialAndStartsOver) {
  constexpr int kDrop = 250000;
  struct Case {
    const char* name;
    json second;
  };
  const Case cases[] = {
      {"412", {{"status", 412}}},
      {"416", {{"status", 416}}},
      {"other validator", {{"etag", "\"another-file\""}}},
      {"range from elsewhere", {{"content_range", "bytes 0-799999/800000"}}},
  };
  auto preflight = Release(800000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.AddFault(ImagePath(), {{"drop_after", kDrop}});
    server_.AddFault(ImagePath(), c.second);
    ServiceRun run(Options());
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
    const std::vector<json> gets = Gets();
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(Header(gets[1], "range"), "bytes=" + std::to_string(kDrop) + "-");
    EXPECT_EQ(Header(gets[2], "range"), "");
    EXPECT_EQ(Header(gets[2], "if-match"), "");
  }
}

// Whatever the download server sends, the run ends in the code of the fault
// and never with a payload that is not the manifest's bytes.
TEST_F(DownloadServiceTest, BadAnswersEndInTheirCode) {
  constexpr std::uint64_t kSize = 600000;
  struct Case {
    const char* name;
    json fault;  // applied to every request
    const char* code;
    bool retryable;
    std::size_t gets;
  };
  const Case cases[] = {
      {"longer than declared", {{"extra_bytes", 5000}}, "download-size", true, 3},
      {"longer, without length", {{"extra_bytes", 5000}, {"content_length", nullptr}},
       "download-size", true, 3},
      {"endless body", {{"endless", true}}, "download-size", true, 3},
      {"shorter length declared", {{"content_length", "1000"}}, "download-size", true, 3},
      {"shorter, without length", {{"drop_after", 1000}, {"content_length", nullptr}},
       "download-network", true, 3},
      {"no answer", {{"drop_before_headers", true}}, "download-network", true, 3},
      {"other bytes", {{"flip_byte", 123456}}, "download-hash", true, 1},
      {"gzip encoded", {{"content_encoding", "gzip"}}, "download-encoding", false, 1},
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/elsewhere.dmg"}}}},
       "download-redirect", false, 1},
      {"missing", {{"status", 404}}, "download-missing", true, 1},
      {"server error", {{"status", 500}}, "download-http", true, 3},
      {"unauthorized", {{"status", 401}}, "download-auth", false, 1},
  };
  auto preflight = Release(kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    json fault = c.fault;
    fault["count"] = 0;
    server_.AddFault(ImagePath(), fault);
    ServiceRun run(Options());
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(run.state.status.stage, Stage::Error);
    EXPECT_EQ(run.state.status.code, c.code);
    EXPECT_EQ(run.state.status.retryable, c.retryable);
    EXPECT_EQ(Gets().size(), c.gets);
    EXPECT_FALSE(run.downloaded);
    const DownloadCache cache = Cache(preflight);
    EXPECT_FALSE(fs::exists(cache.payload_path));
    EXPECT_LT(SizeOr0(cache.partial_path), kSize);
  }
}

TEST_F(DownloadServiceTest, AStalledTransferTimesOutAndResumes) {
  auto preflight = Release(700000);
  server_.AddFault(ImagePath(), {{"stall_after", 200000}, {"stall_seconds", 4}, {"count", 0}});
  DownloadOptions options = Options();
  options.stall_timeout_ms = 1000;
  ServiceRun run(options);
  run.service.Start(preflight);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.state.status.stage, Stage::Error);
  EXPECT_EQ(run.state.status.code, "download-timeout");
  EXPECT_EQ(Utf8(run.state.status.message), "下载连接超时，请检查网络。");
  EXPECT_TRUE(run.state.status.retryable);
  const std::vector<json> gets = Gets();
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(Header(gets[1], "range"), "bytes=200000-");
  EXPECT_EQ(Header(gets[2], "range"), "bytes=400000-");
}

// A refused signature is renewed once per file; the second refusal is final.
TEST_F(DownloadServiceTest, ARefusedSignatureIsRenewedOnce) {
  struct Case {
    int refusals;
    bool ready;
  };
  auto preflight = Release(300000);
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.refusals);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.AddFault(ImagePath(), {{"status", 403}, {"count", c.refusals}});
    ServiceRun run(Options());
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(Posts().size(), 2u);
    EXPECT_EQ(Gets().size(), 2u);
    if (c.ready) {
      EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
    } else {
      EXPECT_EQ(run.state.status.stage, Stage::Error);
      EXPECT_EQ(run.state.status.code, "download-forbidden");
      EXPECT_FALSE(run.state.status.retryable);
    }
  }
}

// A signature is reused for a retry only while it has more than 30 s left;
// one that the server no longer honours is renewed after its refusal.
TEST_F(DownloadServiceTest, ExpiringSignaturesAreRenewed) {
  struct Case {
    const char* name;
    int ttl_seconds;
    bool rotate_secret;  // while the retry waits
    std::size_t posts;
    std::size_t gets;
  };
  const Case cases[] = {
      {"fresh signature reused", 300, false, 1, 2},
      {"30 s or less left", 30, false, 2, 2},
      {"secret rotated", 300, true, 2, 3},
  };
  auto preflight = Release(400000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.Configure({{"ttl_seconds", c.ttl_seconds}, {"require_signature", true}});
    server_.AddFault(ImagePath(), {{"drop_after", 100000}});
    DownloadOptions options = Options();
    options.retry_delay_ms = 300;
    ServiceRun run(options);
    run.service.Start(preflight);
    if (c.rotate_secret) {
      ASSERT_TRUE(RunEventLoopUntil([&] { return run.state.status.stage == Stage::RetryWaiting; }));
      server_.Configure({{"rotate_secret", true}});
    }
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
    EXPECT_EQ(Posts().size(), c.posts);
    const std::vector<json> gets = Gets();
    ASSERT_EQ(gets.size(), c.gets);
    if (c.rotate_secret) {
      EXPECT_EQ(gets[1]["status"], 403);
    }
    EXPECT_EQ(Header(gets.back(), "range"), "bytes=100000-");
  }
}

// Rate limits of the authorization service are waited out, as long as the
// waits for one file stay within the budget.
TEST_F(DownloadServiceTest, RateLimitsAreWaitedOutWithinTheBudget) {
  struct Case {
    const char* name;
    int limits;
    json headers;
    bool ready;
    std::size_t posts;
  };
  const Case cases[] = {
      {"two waits fit", 2, {{"Retry-After", "1"}}, true, 3},
      {"a third does not", 3, {{"Retry-After", "1"}}, false, 3},
      {"no usable Retry-After", 1, {{"Retry-After", "soon"}}, false, 1},
  };
  auto preflight = Release(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.AddFault(ReleaseServer::kAuthorizationPath,
                     {{"status", 429}, {"headers", c.headers}, {"count", c.limits}});
    DownloadOptions options = Options();
    options.limited_wait_budget_ms = 2000;
    ServiceRun run(options);
    const Clock::time_point start = Clock::now();
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(Posts().size(), c.posts);
    const int waits = c.headers["Retry-After"] == "1" ? 2 : 0;
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(waits));
    int texts = 0;
    for (const Seen& s : run.seen) {
      if (s.status.stage == Stage::RetryWaiting) {
        EXPECT_EQ(Utf8(s.status.message), "下载请求较多，1 秒后重新申请...");
        ++texts;
      }
    }
    EXPECT_EQ(texts, waits);
    if (c.ready) {
      EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
    } else {
      EXPECT_EQ(run.state.status.stage, Stage::Error);
      EXPECT_EQ(run.state.status.code, "authorize-limited");
      EXPECT_TRUE(run.state.status.retryable);
      EXPECT_TRUE(Gets().empty());
    }
  }
}

// Of the authorization service's failures only a busy gateway is retried by
// the service itself; the others end the run with their own code.
TEST_F(DownloadServiceTest, OnlyABusyAuthorizationGatewayIsRetried) {
  struct Case {
    const char* name;
    json fault;
    const char* code;  // "" when the run ends ready
    bool retryable;
    std::size_t posts;
  };
  const Case cases[] = {
      {"gateway busy once", {{"status", 502}}, "", false, 2},
      {"gateway busy always", {{"status", 504}, {"count", 0}}, "authorize-gateway", true, 3},
      {"no answer in time", {{"delay_seconds", 4}}, "authorize-network", true, 1},
      {"refused", {{"status", 403}}, "preview-access", false, 1},
      {"closed", {{"status", 503}}, "authorize-closed", true, 1},
  };
  auto preflight = Release(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    server_.AddFault(ReleaseServer::kAuthorizationPath, c.fault);
    DownloadOptions options = Options();
    options.authorize_timeout_ms = 1500;
    ServiceRun run(options);
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(Posts().size(), c.posts);
    if (*c.code == '\0') {
      EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
      EXPECT_TRUE(run.SawMessage(Stage::RetryWaiting, "连接中断，正在重试（2/3）..."));
    } else {
      EXPECT_EQ(run.state.status.stage, Stage::Error);
      EXPECT_EQ(run.state.status.code, c.code);
      EXPECT_EQ(run.state.status.retryable, c.retryable);
      EXPECT_TRUE(Gets().empty());
    }
  }
}

TEST_F(DownloadServiceTest, AFailedWriteEndsTheRunAndRetryStartsAgain) {
  auto preflight = Release(300000);
  DownloadOptions options = Options();
  auto fail = std::make_shared<std::atomic<bool>>(true);
  options.write_hook = [fail](int fd, const void* data, std::size_t length) -> std::int64_t {
    if (*fail) return -1;
    return ::write(fd, data, length);
  };
  ServiceRun run(options);
  run.service.Start(preflight);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.state.status.stage, Stage::Error);
  EXPECT_EQ(run.state.status.code, "disk-write");
  EXPECT_TRUE(run.state.status.retryable);

  *fail = false;
  run.service.Retry();
  ASSERT_TRUE(RunEventLoopUntil([&] { return run.finished == 2; }));
  EXPECT_EQ(run.state.status.stage, Stage::DownloadReady);
  ASSERT_TRUE(run.downloaded);
  VerifyDownloadSet(*run.downloaded, kNoCancel, nullptr);
}

// A cancel at any point ends the run once, in the cancelled stage, and keeps
// what can be resumed.
TEST_F(DownloadServiceTest, CancelEndsTheRunOnceAtEveryPoint) {
  constexpr std::uint64_t kSize = 96 << 20;
  enum Kept { kNothing, kPart, kAll, kFirstMiB };
  struct Case {
    const char* name;
    json fault;  // on the path below
    bool on_authorization;
    std::function<bool(ServiceRun&)> reached;  // the moment to cancel
    Kept kept;  // what the cancelled run leaves for the next one
  };
  const Case cases[] = {
      {"while authorizing", {{"delay_seconds", 5}}, true,
       [this](ServiceRun&) { return Posts().size() == 1; }, kNothing},
      {"while transferring", {{"rate", 20 << 20}}, false,
       [](ServiceRun& run) {
         return run.state.status.stage == Stage::Downloading && run.state.status.done_bytes > 0;
       },
       kPart},
      {"while hashing", json::object(), false,
       [](ServiceRun& run) { return run.state.status.stage == Stage::Verifying; }, kAll},
      {"while waiting to retry", {{"drop_after", 1 << 20}}, false,
       [](ServiceRun& run) { return run.state.status.stage == Stage::RetryWaiting; }, kFirstMiB},
  };
  auto preflight = Release(kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cache");
    server_.ClearLog();
    server_.ClearFaults();
    if (!c.fault.empty()) {
      server_.AddFault(c.on_authorization ? ReleaseServer::kAuthorizationPath : ImagePath(),
                       c.fault);
    }
    DownloadOptions options = Options();
    options.retry_delay_ms = 10000;
    ServiceRun run(options);
    run.service.Start(preflight);
    ASSERT_TRUE(RunEventLoopUntil([&] { return c.reached(run); }, std::chrono::seconds(60)));
    const Clock::time_point cancelled = Clock::now();
    run.service.Cancel();
    ASSERT_TRUE(run.Finish(std::chrono::seconds(3)));
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(3));
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(run.state.status.stage, Stage::Cancelled);
    EXPECT_FALSE(run.downloaded);
    EXPECT_FALSE(run.service.IsRunning());

    // The next run goes on from whatever was kept, to the same bytes.
    server_.ClearFaults();
    server_.ClearLog();
    const std::uint64_t kept = SizeOr0(Cache(preflight).partial_path);
    switch (c.kept) {
      case kNothing:
        EXPECT_EQ(kept, 0u);
        break;
      case kPart:
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, kSize);
        break;
      case kAll:
        EXPECT_EQ(kept, kSize);
        break;
      case kFirstMiB:
        EXPECT_EQ(kept, 1u << 20);
        break;
    }
    ServiceRun again(Options());
    again.service.Start(preflight);
    ASSERT_TRUE(again.Finish(std::chrono::seconds(60)));
    ASSERT_EQ(again.state.status.stage, Stage::DownloadReady);
    VerifyDownloadSet(*again.downloaded, kNoCancel, nullptr);
    const std::vector<json> gets = Gets();
    if (kept == kSize) {
      EXPECT_TRUE(gets.empty());  // hashing was all that was left
    } else {
      ASSERT_EQ(gets.size(), 1u);
      EXPECT_EQ(Header(gets[0], "range"), kept > 0 ? "bytes=" + std::to_string(kept) + "-" : "");
    }
  }
}

// The window reacts to statuses; a cancel made while a stage is being
// published still ends the run exactly once.
TEST_F(DownloadServiceTest, ACancelFromAStatusObserverEndsTheRunOnce) {
  auto preflight = Release(2 << 20);
  for (Stage stage : {Stage::Preparing, Stage::Downloading, Stage::Verifying}) {
    SCOPED_TRACE(static_cast<int>(stage));
    fs::remove_all(root_ / "cache");
    ServiceRun run(Options());
    bool cancelled = false;
    run.state.on_change = [&] {
      if (!cancelled && run.state.status.stage == stage) {
        cancelled = true;
        run.service.Cancel();
      }
    };
    run.service.Start(preflight);
    ASSERT_TRUE(run.Finish(std::chrono::seconds(10)));
    RunEventLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(run.state.status.stage, Stage::Cancelled);
  }
}

TEST_F(DownloadServiceTest, CancelWithoutARunRecordsACancelledStatus) {
  ServiceRun run(Options());
  run.service.Cancel();
  EXPECT_EQ(run.finished, 1);
  EXPECT_EQ(run.state.status.stage, Stage::Cancelled);
}

// A run killed in the middle of a large file leaves bytes that the next run
// resumes from, without fetching any of them again.
TEST_F(DownloadServiceTest, ARunKilledMidFileIsResumedByTheNextRun) {
  constexpr std::uint64_t kSize = 64 << 20;
  auto preflight = Release(kSize);
  const fs::path manifest = root_ / "manifest.json";
  testing::WriteFile(manifest, manifest_text_);
  server_.AddFault(ImagePath(), {{"rate", 16 << 20}});

  const std::string program = DOWNLOAD_RUN_CHILD;
  const std::string origin = server_.Origin();
  const char* argv[] = {program.c_str(), manifest.c_str(), root_.c_str(), origin.c_str(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                        environ),
            0);
  const fs::path partial = Cache(preflight).partial_path;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (SizeOr0(partial) < (16u << 20) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::uint64_t kept = SizeOr0(partial);
  ASSERT_GE(kept, 16u << 20);
  ASSERT_LT(kept, kSize);

  server_.ClearFaults();
  server_.ClearLog();
  ServiceRun run(Options());
  run.service.Start(preflight);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  ASSERT_EQ(run.state.status.stage, Stage::DownloadReady);
  const std::vector<json> gets = Gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(Header(gets[0], "range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(Header(gets[0], "if-match"), ServedEtag());
  VerifyDownloadSet(*run.downloaded, kNoCancel, nullptr);
}

}  // namespace
}  // namespace installer
