// The preflight service against the local release server on 127.0.0.1,
// driven by a console event loop as the application drives it.
#include "preflight/preflight_service.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/installer_state.h"
#include "download/download_cache.h"
#include "preflight/path_inspection.h"
#include "preflight/target_lock.h"
#include "support/event_loop.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using ::installer::testing::ReleaseServer;
using ::installer::testing::RunEventLoopFor;
using ::installer::testing::RunEventLoopUntil;
using Json = nlohmann::json;

constexpr const char* kProductId = "velora-cindral-pelmark";
constexpr uint64_t kImageBytes = 10000;

class PreflightServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer::testing::InitializeToolkit();
    ASSERT_TRUE(server_.ok());
    server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", kImageBytes);
    location_dir_ = temp_ / "Applications";
    fs::create_directories(location_dir_);
    state_.on_change = [this] { history_.push_back(state_.status); };
  }

  void TearDown() override {
    service_.reset();
    std::error_code ignored;
    fs::permissions(location_dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  PreflightOptions Options() const {
    PreflightOptions options;
    options.feed_url = server_.FeedUrl();
    options.test_mode = true;
    options.installer_version = "0.4.0";
    options.host = Host{"macos", "arm64", "14.5"};
    options.cache_dir = temp_ / "cache";
    options.timeout_ms = 15000;
    options.product_id = kProductId;
    options.channel = "stable";
    return options;
  }

  PreflightService& Make(PreflightOptions options) {
    service_ = std::make_unique<PreflightService>(state_, std::move(options));
    service_->on_settled = [this] { ++settled_; };
    service_->on_ready = [this](std::shared_ptr<const PreflightResult> result) {
      ready_.push_back(std::move(result));
    };
    return *service_;
  }
  PreflightService& Make() { return Make(Options()); }

  fs::path Target() const { return location_dir_ / ProductBundleName(kProductId); }

  std::vector<Stage> Stages() const {
    std::vector<Stage> stages;
    for (const InstallStatus& status : history_) stages.push_back(status.stage);
    return stages;
  }

  int Count(Stage stage) const {
    int count = 0;
    for (const InstallStatus& status : history_) count += status.stage == stage;
    return count;
  }

  // Runs the loop until the current stage is one of the final ones.
  bool WaitForFinal() {
    return RunEventLoopUntil([this] {
      Stage stage = state_.status.stage;
      return !history_.empty() && (stage == Stage::PreflightReady || stage == Stage::Error ||
                                   stage == Stage::Cancelled || stage == Stage::Location);
    });
  }

  bool WaitSettled(int count) {
    return RunEventLoopUntil([this, count] { return settled_ >= count; });
  }

  int FeedRequests() const { return server_.CountRequests(ReleaseServer::kFeedPath); }

  // The status a download failure would leave behind, then the user's retry,
  // which reaches the service through the state's retry observer.
  void FailAndRetry(const std::string& code) {
    InstallStatus status;
    status.stage = Stage::Error;
    status.code = code;
    status.retryable = true;
    state_.SetStatus(status);
    state_.on_retry = [this] { service_->Retry(); };
    ASSERT_TRUE(state_.Retry());
  }

  ReleaseServer server_;
  ::installer::testing::TempDir temp_dir_;
  const fs::path temp_ = temp_dir_.path();
  fs::path location_dir_;
  InstallerState state_;
  std::vector<InstallStatus> history_;
  std::vector<std::shared_ptr<const PreflightResult>> ready_;
  int settled_ = 0;
  std::unique_ptr<PreflightService> service_;
};

TEST_F(PreflightServiceTest, StartBeforeTheFetchInspectsWhenTheManifestArrives) {
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  RunEventLoopFor(std::chrono::milliseconds(50));

  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Preparing, Stage::PreflightReady}));
  const InstallStatus& ready = state_.status;
  EXPECT_EQ(ready.message, wxString::FromUTF8("预检完成，已固定版本 2.1.0。"));
  ASSERT_NE(ready.preflight, nullptr);
  EXPECT_EQ(ready.preflight->manifest.version, "2.1.0");
  EXPECT_EQ(ready.preflight->package.arch, "arm64");
  EXPECT_EQ(ready.preflight->install_action, "fresh");
  EXPECT_EQ(ready.preflight->paths.target, Target());
  EXPECT_FALSE(ready.preflight->paths.needs_authorization);
  EXPECT_EQ(ready.preflight->space.cache_bytes, kImageBytes);
  ASSERT_EQ(ready_.size(), 1u);
  EXPECT_EQ(ready_[0], ready.preflight);
  EXPECT_EQ(settled_, 1);
  EXPECT_EQ(FeedRequests(), 1);
  EXPECT_TRUE(service.HoldsLock());
  // The request carried the no-cache headers and nothing else of note.
  Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(log[0]["headers"]["cache-control"], "no-cache, no-store");
  EXPECT_EQ(log[0]["headers"]["pragma"], "no-cache");
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

TEST_F(PreflightServiceTest, BodyOfExactlyOneMebibyteIsParsed) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"pad_to", 1048576}});
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(WaitSettled(1));
  EXPECT_TRUE(history_.empty()) << "a fetch before Start publishes nothing";

  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  EXPECT_EQ(state_.status.preflight->manifest_text.size(), 1048576u);
  EXPECT_EQ(FeedRequests(), 1);
}

TEST_F(PreflightServiceTest, OneByteMoreIsRefusedAsSoonAsItArrives) {
  // The server sends the 1 MiB + 1 bytes and then holds the connection open
  // far longer than the test waits: only a cancel on arrival can end it.
  server_.AddFault(ReleaseServer::kFeedPath, {{"pad_to", 4 * 1048576},
                                              {"stall_after", 1048577},
                                              {"stall_seconds", 60}});
  PreflightOptions options = Options();
  options.timeout_ms = 60000;
  PreflightService& service = Make(options);
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.stage, Stage::Error);
  EXPECT_EQ(state_.status.code, "manifest-invalid");
  EXPECT_EQ(state_.status.message, wxString::FromUTF8("版本清单超过 1 MiB。"));
  EXPECT_FALSE(state_.status.retryable);
  EXPECT_FALSE(service.IsBusy());
  EXPECT_EQ(settled_, 1);

  service.Retry();
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  ASSERT_NE(state_.status.preflight, nullptr);
  // Nothing of the refused body is left in front of the new one.
  EXPECT_EQ(state_.status.preflight->manifest_text, server_.Fetch(ReleaseServer::kFeedPath).body);
}

// A feed that streams without end while the window is busy elsewhere: the
// request is stopped where the chunks arrive, once the manifest cannot fit,
// so nothing piles up in the event queue until the window looks again.
TEST_F(PreflightServiceTest, AnEndlessFeedStopsWhileTheWindowIsBusy) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"endless", true}});
  PreflightOptions options = Options();
  options.timeout_ms = 60000;
  PreflightService& service = Make(options);
  service.Start(wxString::FromUTF8(location_dir_.string()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // no event is handled meanwhile
  const Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  // What the socket buffers hold at most; a client still reading would
  // have taken hundreds of megabytes by now.
  EXPECT_LT(log[0].value("endless_sent", 0), 32 << 20);
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.code, "manifest-invalid");
  EXPECT_EQ(state_.status.message, wxString::FromUTF8("版本清单超过 1 MiB。"));
}

struct StatusCase {
  const char* name;
  Json fault;
  const char* code;
  const char* message;
  bool retryable;
};

TEST_F(PreflightServiceTest, ResponsesMapToTheirErrors) {
  const std::string elsewhere = "/installer/tq-pelmark/moved.json";
  const StatusCase cases[] = {
      {"204", {{"status", 204}}, "no-version", "当前没有可安装的发布版本。", true},
      {"404", {{"status", 404}}, "no-version", "当前没有可安装的发布版本。", true},
      {"302", {{"status", 302}, {"headers", {{"Location", server_.Url(elsewhere)}}}},
       "manifest-redirect", "版本地址发生重定向，拒绝使用。", false},
      {"401 challenged (unauthorized state)",
       {{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"feed\""}}}},
       "network-auth", "版本地址要求认证；仅支持公开读取的清单。", true},
      {"401 without challenge", {{"status", 401}}, "network-auth",
       "版本地址要求认证；仅支持公开读取的清单。", true},
      {"407 challenged (unauthorized state)",
       {{"status", 407}, {"headers", {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}}},
       "proxy-auth", "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true},
      {"407 without challenge", {{"status", 407}}, "proxy-auth",
       "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true},
      {"500", {{"status", 500}}, "network-error", "获取版本失败，请检查网络后重试。", true},
      {"200 dropped after the headers", {{"drop_after", 0}}, "network-error",
       "获取版本失败，请检查网络后重试。", true},
      {"no answer at all", {{"drop_before_headers", true}}, "network-error",
       "获取版本失败，请检查网络后重试。", true},
      {"200 that is not a manifest", {{"body", "{\"schema_version\": 1}"}}, "manifest-invalid",
       nullptr, false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    history_.clear();
    server_.ClearLog();
    server_.AddFault(ReleaseServer::kFeedPath, c.fault);
    PreflightService& service = Make();
    service.Start(wxString::FromUTF8(location_dir_.string()));
    ASSERT_TRUE(WaitForFinal());
    EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Error}));
    EXPECT_EQ(state_.status.code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(state_.status.message, wxString::FromUTF8(c.message));
    }
    EXPECT_EQ(state_.status.retryable, c.retryable);
    EXPECT_FALSE(service.HoldsLock());
    EXPECT_EQ(server_.CountRequests(elsewhere), 0) << "a redirect is never followed";

    // The fault was for one request: the service is usable for a retry.
    service.Retry();
    ASSERT_TRUE(WaitForFinal());
    EXPECT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  }
}

TEST_F(PreflightServiceTest, ConfigurationAndHostFailuresArePublishedAtStart) {
  struct Case {
    const char* name;
    void (*adjust)(PreflightOptions&);
    const char* code;
  };
  const Case cases[] = {
      {"no feed", [](PreflightOptions& o) { o.feed_url.clear(); }, "feed-unconfigured"},
      {"https feed in test mode",
       [](PreflightOptions& o) { o.feed_url = "https://127.0.0.1/installer/tq-pelmark/stable.json"; },
       "manifest-invalid"},
      {"old system", [](PreflightOptions& o) { o.host.os_version = "12.6"; }, "os-too-old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history_.clear();
    PreflightOptions options = Options();
    c.adjust(options);
    PreflightService& service = Make(options);
    service.Refresh();
    EXPECT_TRUE(history_.empty()) << "before Start a failure is only remembered";
    service.Start(wxString::FromUTF8(location_dir_.string()));
    // Published at once, without waiting for any event.
    EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Error}));
    EXPECT_EQ(state_.status.code, c.code);
  }
  EXPECT_EQ(FeedRequests(), 0);
}

TEST_F(PreflightServiceTest, StallPastTheTimeLimitIsATimeout) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"stall_after", 10}, {"stall_seconds", 30}});
  PreflightOptions options = Options();
  options.timeout_ms = 300;
  PreflightService& service = Make(options);
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.code, "network-timeout");
  EXPECT_EQ(state_.status.message, wxString::FromUTF8("获取版本超时，请检查网络后重试。"));
  EXPECT_TRUE(state_.status.retryable);
  EXPECT_FALSE(service.IsBusy());

  FailAndRetry("network-timeout");
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
}

TEST_F(PreflightServiceTest, ReleaseOfAnotherChannelIsRefusedAfterParsing) {
  server_.Configure({{"version", "2.2.0-beta.1"}});
  fs::remove(server_.files_dir() / "macos" / "arm64" / "Pelmark-2.1.0.dmg");
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.2.0-beta.1.dmg", kImageBytes);
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.stage, Stage::Error);
  EXPECT_EQ(state_.status.code, "release-channel") << state_.status.message;
}

TEST_F(PreflightServiceTest, StartDuringTheEarlyFetchWaitsForIt) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"stall_after", 10}, {"stall_seconds", 0.5}});
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(RunEventLoopUntil([this] { return server_.CountRequests(ReleaseServer::kFeedPath) == 1; }));
  service.Start(wxString::FromUTF8(location_dir_.string()));
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching}));
  EXPECT_TRUE(service.IsBusy());
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Preparing, Stage::PreflightReady}));
  EXPECT_EQ(FeedRequests(), 1);
  EXPECT_EQ(settled_, 1) << "settled once, after the worker, not after the fetch";
}

TEST_F(PreflightServiceTest, FailedEarlyFetchIsReportedAtStartAndRetryFetchesAgain) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"status", 404}});
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(WaitSettled(1));
  EXPECT_TRUE(history_.empty());

  service.Start(wxString::FromUTF8(location_dir_.string()));
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Error}));
  EXPECT_EQ(state_.status.code, "no-version");
  EXPECT_EQ(FeedRequests(), 1);

  FailAndRetry("no-version");
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.stage, Stage::PreflightReady);
  EXPECT_EQ(FeedRequests(), 2);
}

TEST_F(PreflightServiceTest, StartAfterTheEarlyFetchUsesItsManifest) {
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(WaitSettled(1));
  service.Refresh();  // a manifest is held: nothing to do
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Preparing, Stage::PreflightReady}));
  EXPECT_EQ(FeedRequests(), 1);
  EXPECT_EQ(settled_, 2);
}

TEST_F(PreflightServiceTest, CancelDuringTheFetchPublishesCancelledOnceWhenTheRequestEnds) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"stall_after", 10}, {"stall_seconds", 30}});
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(RunEventLoopUntil([this] { return server_.CountRequests(ReleaseServer::kFeedPath) == 1; }));
  service.Cancel();
  service.Cancel();
  EXPECT_EQ(Count(Stage::Cancelled), 0) << "published when the request reports its end";
  ASSERT_TRUE(WaitForFinal());
  RunEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(Stage::Cancelled), 1);
  EXPECT_EQ(Count(Stage::Error), 0);
  EXPECT_EQ(settled_, 1);
  EXPECT_FALSE(service.IsBusy());
}

TEST_F(PreflightServiceTest, CancelDuringTheInspectionPublishesCancelledOnceWithoutAResult) {
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(WaitSettled(1));
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(service.IsBusy()) << "the worker runs";
  service.Inspect();  // a second inspection is not started meanwhile
  EXPECT_EQ(Count(Stage::Preparing), 1);
  service.Cancel();
  EXPECT_EQ(Count(Stage::Cancelled), 0);
  ASSERT_TRUE(WaitForFinal());
  RunEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(Stage::Cancelled), 1);
  EXPECT_EQ(Count(Stage::PreflightReady), 0);
  EXPECT_TRUE(ready_.empty());
  EXPECT_FALSE(service.HoldsLock());
  EXPECT_EQ(settled_, 2);
}

TEST_F(PreflightServiceTest, CancelWhileIdlePublishesCancelledAndReleasesTheLock) {
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady);
  ASSERT_TRUE(service.HoldsLock());
  EXPECT_THROW(TargetLock{Target()}, PreflightError) << "the lock outlives the preflight";

  service.Cancel();
  EXPECT_EQ(Count(Stage::Cancelled), 1);
  EXPECT_EQ(settled_, 2);
  EXPECT_FALSE(service.HoldsLock());
  EXPECT_NO_THROW(TargetLock{Target()});
}

TEST_F(PreflightServiceTest, StartAfterCancelBeforeTheRequestEndedReportsTheCancellation) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"stall_after", 10}, {"stall_seconds", 30}});
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(RunEventLoopUntil([this] { return server_.CountRequests(ReleaseServer::kFeedPath) == 1; }));
  service.Cancel();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Fetching, Stage::Error}));
  EXPECT_EQ(state_.status.code, "cancelled");
  EXPECT_EQ(state_.status.message, wxString::FromUTF8("已取消获取版本。"));
  EXPECT_FALSE(state_.status.retryable);
}

TEST_F(PreflightServiceTest, DownloadMissingRetryFetchesTheManifestAgain) {
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady);
  history_.clear();

  FailAndRetry("download-missing");
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Error, Stage::Preparing, Stage::Fetching,
                                          Stage::Preparing, Stage::PreflightReady}));
  EXPECT_EQ(FeedRequests(), 2);
  EXPECT_EQ(ready_.size(), 2u);
}

TEST_F(PreflightServiceTest, PathProblemRetryReturnsToLocationAndReleasesTheLock) {
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_TRUE(service.HoldsLock());

  FailAndRetry("cache-unwritable");
  EXPECT_EQ(state_.status.stage, Stage::Location);
  EXPECT_FALSE(service.HoldsLock());
  EXPECT_NO_THROW(TargetLock{Target()});
  EXPECT_EQ(FeedRequests(), 1);
}

TEST_F(PreflightServiceTest, PathErrorsArePublishedRetryable) {
  PreflightService& service = Make();
  service.Start(wxT("Applications"));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.code, "path-invalid");
  EXPECT_TRUE(state_.status.retryable) << "the retry lets the user choose another directory";
  EXPECT_FALSE(service.HoldsLock());

  state_.on_retry = [&service] { service.Retry(); };
  ASSERT_TRUE(state_.Retry());
  EXPECT_EQ(state_.status.stage, Stage::Location);
  EXPECT_EQ(FeedRequests(), 1);
}

TEST_F(PreflightServiceTest, SecondInstallerOnTheSameTargetIsRefusedAndRetryInspectsAgain) {
  auto other = std::make_unique<TargetLock>(Target());
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.code, "instance-locked");
  EXPECT_TRUE(state_.status.retryable);
  EXPECT_FALSE(service.HoldsLock());

  other.reset();
  FailAndRetry("instance-locked");
  ASSERT_TRUE(WaitForFinal());
  EXPECT_EQ(state_.status.stage, Stage::PreflightReady);
  EXPECT_EQ(FeedRequests(), 1) << "the manifest is kept across the retry";
}

TEST_F(PreflightServiceTest, SecondInstallerProcessOnTheSameTargetIsRefused) {
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady);

  // Another process tries the same target while this service holds it.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int code = 3;
    try {
      TargetLock lock(Target());
      code = 1;
    } catch (const PreflightError& error) {
      code = error.code == "instance-locked" ? 0 : 2;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PreflightServiceTest, TwoServicesOnOneTarget) {
  PreflightService& first = Make();
  first.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady);

  InstallerState second_state;
  PreflightService second(second_state, Options());
  second.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(RunEventLoopUntil([&] { return second_state.status.stage == Stage::Error; }));
  EXPECT_EQ(second_state.status.code, "instance-locked");
  EXPECT_EQ(second_state.status.message, wxString::FromUTF8("另一安装器正在操作此安装目录。"));
}

TEST_F(PreflightServiceTest, WindowsRetryOfAForeignDirectorySuggestsAFreeOne) {
  PreflightOptions options = Options();
  options.host = Host{"windows", "x64", "10.0.19045"};
  PreflightService& service = Make(options);
  std::vector<std::string> suggestions;
  service.on_suggest_location = [&](const wxString& text) {
    suggestions.push_back(std::string(text.utf8_str()));
  };
  // Another program's files, and no install record of ours.
  std::ofstream(location_dir_ / "other.exe") << "x";
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::Error);

  FailAndRetry("installed-unknown");
  EXPECT_EQ(state_.status.stage, Stage::Location);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0], location_dir_.string() + " (2)");

  // With the window's product directory rule the product's own folder is offered.
  service.product_directory = [](const fs::path& path) { return path / "澄岚绘境"; };
  FailAndRetry("installed-unknown");
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[1], (location_dir_ / "澄岚绘境").string());

  // Other path codes suggest nothing.
  FailAndRetry("path-invalid");
  EXPECT_EQ(suggestions.size(), 2u);
}

// Leaves the first `bytes` bytes of the package's image in the cache of
// `result`, as an interrupted download with a validator would, or the whole
// verified file.
void CacheImage(const PreflightResult& result, const fs::path& source, uint64_t bytes) {
  std::ifstream in(source, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(content.size(), kImageBytes);
  std::atomic<bool> cancel{false};
  DownloadCache cache(result, 0);
  ASSERT_FALSE(cache.Prepare(cancel));
  DownloadResponse response;
  response.status = 200;
  response.url = cache.file.url;
  response.etag = "\"v1\"";
  cache.Accept(response, cache.file.url);
  cache.Write(content.data(), bytes);
  if (bytes == kImageBytes) {
    cache.Verify(cancel);
  } else {
    cache.Close();
  }
}

TEST_F(PreflightServiceTest, BytesAlreadyCachedAreNotPlannedAgain) {
  const fs::path image = server_.files_dir() / "macos" / "arm64" / "Pelmark-2.1.0.dmg";
  PreflightService& service = Make();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  std::shared_ptr<const PreflightResult> first = state_.status.preflight;
  EXPECT_EQ(first->space.cache_bytes, kImageBytes);

  // A resumable partial of 4000 bytes: only the rest is planned.
  CacheImage(*first, image, 4000);
  service.Cancel();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  EXPECT_EQ(state_.status.preflight->space.cache_bytes, kImageBytes - 4000);

  // The finished file: nothing is left to download.
  DownloadCache(*first, 0).Reset();
  CacheImage(*first, image, kImageBytes);
  service.Cancel();
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  EXPECT_EQ(state_.status.preflight->space.cache_bytes, 0u);
  EXPECT_EQ(FeedRequests(), 1);
}

TEST_F(PreflightServiceTest, RetiredCacheDirectoryLosesThisReleasesDownloads) {
  const fs::path image = server_.files_dir() / "macos" / "arm64" / "Pelmark-2.1.0.dmg";
  const fs::path old_cache = temp_ / "old-cache";
  PreflightOptions options = Options();
  options.cache_dir = old_cache;
  PreflightService& service = Make(options);
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  std::shared_ptr<const PreflightResult> first = state_.status.preflight;
  CacheImage(*first, image, kImageBytes);
  const fs::path old_payload = DownloadCache(*first, 0).payload_path;
  ASSERT_TRUE(fs::is_regular_file(old_payload));

  // A retired directory that is the current one again is left alone.
  service.Cancel();
  service.retired_cache_dirs = {old_cache / "." / ""};
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  EXPECT_TRUE(fs::is_regular_file(old_payload));
  EXPECT_EQ(state_.status.preflight->space.cache_bytes, 0u);
  EXPECT_TRUE(service.retired_cache_dirs.empty());

  // The user picks another cache directory: the old one's copy of this
  // release goes, and the new one has everything still to fetch.
  service.Cancel();
  service.options.cache_dir = temp_ / "new-cache";
  service.retired_cache_dirs = {old_cache};
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(WaitForFinal());
  ASSERT_EQ(state_.status.stage, Stage::PreflightReady) << state_.status.message;
  EXPECT_FALSE(fs::exists(old_payload));
  EXPECT_EQ(state_.status.preflight->paths.cache_dir, temp_ / "new-cache");
  EXPECT_EQ(state_.status.preflight->space.cache_bytes, kImageBytes);
  EXPECT_TRUE(service.retired_cache_dirs.empty());
}

// The inspection's verdict for a location whose parent directory the user
// cannot write: published in the ready message.
std::string ReadyMessageFor(const fs::path& location, const PreflightOptions& options) {
  InstallerState state;
  PreflightService service(state, options);
  service.Start(wxString::FromUTF8(location.string()));
  RunEventLoopUntil([&] {
    return state.status.stage == Stage::PreflightReady || state.status.stage == Stage::Error;
  });
  return std::string(state.status.message.utf8_str()) + " [" + state.status.code + "]";
}

TEST_F(PreflightServiceTest, TargetUnderAnUnwritableDirectoryNeedsAuthorization) {
  const std::string expected = "预检完成，已固定版本 2.1.0；安装时需要系统授权。 []";
  if (geteuid() != 0) {
    fs::permissions(location_dir_, fs::perms::owner_write | fs::perms::group_write |
                                       fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(ReadyMessageFor(location_dir_, Options()), expected);
    return;
  }
  // As root every directory is writable: run the preflight in a child that
  // has dropped to an unprivileged account. Its cache must be its own.
  constexpr uid_t kNobody = 65534;
  fs::permissions(temp_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(location_dir_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  PreflightOptions options = Options();
  fs::create_directories(options.cache_dir);
  ASSERT_EQ(chown(options.cache_dir.c_str(), kNobody, kNobody), 0);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    std::string message = ReadyMessageFor(location_dir_, options);
    ssize_t written = write(pipe_fds[1], message.data(), message.size());
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 3);
  }
  close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(message, expected);
}

TEST_F(PreflightServiceTest, DestroyingTheServiceStopsTheFetchAndTheWorker) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"stall_after", 10}, {"stall_seconds", 30}});
  Make().Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(RunEventLoopUntil([this] { return server_.CountRequests(ReleaseServer::kFeedPath) == 1; }));
  service_.reset();

  // Start with the manifest at hand launches the worker at once.
  PreflightService& service = Make();
  service.Refresh();
  ASSERT_TRUE(WaitSettled(1));
  service.Start(wxString::FromUTF8(location_dir_.string()));
  ASSERT_TRUE(service.IsBusy());
  ASSERT_TRUE(service.HoldsLock());
  service_.reset();
  EXPECT_NO_THROW(TargetLock{Target()}) << "the lock goes with the service";
  RunEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(Stage::PreflightReady), 0);
}

}  // namespace
}  // namespace installer
