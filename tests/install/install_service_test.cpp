// The install service's run: stages, exit codes, cancellation, progress and
// launch, driven in the event loop as the application drives it. The
// backend here is scripted, because what is under test is the service's
// own state machine; the real backend has its own tests.
#include "install/install_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/installer_state.h"
#include "install/install_exit.h"
#include "support/event_loop.h"

namespace installer {
namespace {

using ::installer::testing::RunEventLoopUntil;

// A one-shot gate a backend step waits on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Script {
  std::vector<double> prepare_fractions{};
  Gate* prepare_gate = nullptr;   // Prepare waits here
  std::atomic<bool>* prepare_entered = nullptr;
  Gate* install_gate = nullptr;   // Install waits here after `started`
  std::atomic<bool>* install_entered = nullptr;
  uint32_t exit_code = 0;
  bool needs_authorization = false;
  std::optional<FailureDetail> failure{};
  std::function<void()> verify{};  // may throw
  std::function<void()> launch{};  // may throw
};

class ScriptedBackend : public InstallBackend {
 public:
  explicit ScriptedBackend(Script script, std::vector<std::string>* calls)
      : script_(std::move(script)), calls_(calls) {}

  void Prepare(const DownloadResult&, const std::atomic<bool>&) override {
    calls_->push_back("prepare");
    for (double f : script_.prepare_fractions) report_progress(f);
    if (script_.prepare_entered) *script_.prepare_entered = true;
    if (script_.prepare_gate) script_.prepare_gate->Wait();
  }
  bool NeedsAuthorization(const DownloadResult&) override { return script_.needs_authorization; }
  uint32_t Install(const DownloadResult&, const std::function<void()>& started) override {
    calls_->push_back("install");
    started();
    if (script_.install_entered) *script_.install_entered = true;
    if (script_.install_gate) script_.install_gate->Wait();
    return script_.exit_code;
  }
  std::optional<FailureDetail> ReadFailure() override { return script_.failure; }
  void VerifyInstalled(const DownloadResult&) override {
    calls_->push_back("verify");
    if (script_.verify) script_.verify();
  }
  void LaunchInstalled(const DownloadResult&) override {
    calls_->push_back("launch");
    if (script_.launch) script_.launch();
  }

 private:
  Script script_;
  std::vector<std::string>* calls_;
};

class InstallServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer::testing::InitializeToolkit();
    state_.on_change = [this] { history_.push_back(state_.status); };
  }

  void Make(Script script, bool launch_after_install = true) {
    service_ = std::make_unique<InstallService>(
        state_, std::make_unique<ScriptedBackend>(std::move(script), &calls_), launch_after_install);
    service_->on_finished = [this] { ++finished_; };
    service_->on_launched = [this] { ++launched_; };
  }

  void RunToEnd() {
    const int before = finished_;
    ASSERT_TRUE(RunEventLoopUntil([&] { return finished_ > before; }));
    EXPECT_FALSE(service_->IsBusy());
  }

  std::vector<Stage> Stages() const {
    std::vector<Stage> stages;
    for (const InstallStatus& s : history_) {
      if (stages.empty() || stages.back() != s.stage) stages.push_back(s.stage);
    }
    return stages;
  }

  std::vector<double> Progress(Stage stage) const {
    std::vector<double> values;
    for (const InstallStatus& s : history_) {
      if (s.stage == stage && s.progress >= 0) values.push_back(s.progress);
    }
    return values;
  }

  InstallerState state_;
  std::vector<InstallStatus> history_;
  std::vector<std::string> calls_;
  std::shared_ptr<const DownloadResult> result_ = std::make_shared<DownloadResult>();
  std::unique_ptr<InstallService> service_;
  int finished_ = 0;
  int launched_ = 0;
};

TEST_F(InstallServiceTest, AGoodInstallIsVerifiedLaunchedAndReportsEveryStage) {
  Make(Script{.needs_authorization = true});
  service_->Start(result_);
  RunToEnd();
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare", "install", "verify", "launch"}));
  EXPECT_EQ(Stages(), (std::vector<Stage>{Stage::Verifying, Stage::Authorizing, Stage::Installing,
                                          Stage::Launching, Stage::Success}));
  EXPECT_EQ(state_.status.stage, Stage::Success);
  EXPECT_TRUE(state_.status.code.empty());
  EXPECT_EQ(state_.status.download, result_);
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(launched_, 1);
}

TEST_F(InstallServiceTest, WithoutAuthorizationThereIsNoAuthorizingStage) {
  Make(Script{.needs_authorization = false});
  service_->Start(result_);
  RunToEnd();
  for (Stage stage : Stages()) EXPECT_NE(stage, Stage::Authorizing);
}

TEST_F(InstallServiceTest, ExitCodesDecideTheFinalStatus) {
  struct Case {
    uint32_t exit_code;
    Stage stage;
    std::string code;
    bool retryable, cleanup_deferred, reboot_required;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, Stage::Success, "", false, false, false, {"prepare", "install", "verify", "launch"}},
      {3010, Stage::Success, "", false, true, false, {"prepare", "install", "verify", "launch"}},
      {3011, Stage::Success, "", false, false, true, {"prepare", "install", "verify"}},
      {1, Stage::Cancelled, "authorization-cancelled", true, false, false, {"prepare", "install"}},
      {7, Stage::Error, "install-exit", true, false, false, {"prepare", "install"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    calls_.clear();
    Make(Script{.exit_code = c.exit_code});
    service_->Start(result_);
    RunToEnd();
    EXPECT_EQ(state_.status.stage, c.stage);
    EXPECT_EQ(state_.status.code, c.code);
    EXPECT_EQ(state_.status.retryable, c.retryable);
    EXPECT_EQ(state_.status.cleanup_deferred, c.cleanup_deferred);
    EXPECT_EQ(state_.status.reboot_required, c.reboot_required);
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(InstallServiceTest, DeclinedAuthorizationOffersRetryWithItsOwnSentence) {
  Make(Script{.exit_code = 1});
  state_.on_retry = [this] { service_->Retry(); };
  service_->Start(result_);
  RunToEnd();
  EXPECT_EQ(state_.status.message.utf8_string(), "未完成系统授权，安装未开始。可点击重试重新授权。");
  ASSERT_TRUE(state_.Retry());
  RunToEnd();
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare", "install", "prepare", "install"}));
}

TEST_F(InstallServiceTest, RestartRequiredRefusesLaunch) {
  Make(Script{.exit_code = 3011});
  service_->Start(result_);
  RunToEnd();
  EXPECT_FALSE(state_.Launch());
  EXPECT_EQ(launched_, 0);
}

TEST_F(InstallServiceTest, CancelBeforePrepareEndsStopsTheRun) {
  Gate gate;
  std::atomic<bool> entered{false};
  Make(Script{.prepare_gate = &gate, .prepare_entered = &entered});
  service_->Start(result_);
  ASSERT_TRUE(RunEventLoopUntil([&] { return entered.load(); }));
  service_->Cancel();
  gate.Open();
  RunToEnd();
  EXPECT_EQ(state_.status.stage, Stage::Cancelled);
  EXPECT_EQ(state_.status.code, "cancelled");
  EXPECT_FALSE(state_.status.retryable);
  EXPECT_EQ(state_.status.message.utf8_string(), "已取消安装。");
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare"}));
}

TEST_F(InstallServiceTest, CancelOnceInstallingHasBegunIsIgnored) {
  Gate gate;
  std::atomic<bool> entered{false};
  Make(Script{.install_gate = &gate, .install_entered = &entered});
  service_->Start(result_);
  ASSERT_TRUE(RunEventLoopUntil([&] { return entered.load(); }));
  service_->Cancel();
  gate.Open();
  RunToEnd();
  EXPECT_EQ(state_.status.stage, Stage::Success);
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare", "install", "verify", "launch"}));
}

TEST_F(InstallServiceTest, ProgressReportsSkipStepsBelowOneThousandth) {
  Make(Script{.prepare_fractions = {0.5, 0.5005, 0.9999, 1.0, 7.0}});
  service_->Start(result_);
  RunToEnd();
  const std::vector<double> verifying = Progress(Stage::Verifying);
  // 0.80 initial, 0.835 for 0.5, nothing for 0.5005, 0.869993 for 0.9999,
  // 0.87 for 1.0 (always sent) and again 0.87 for an out-of-range 7.0.
  ASSERT_EQ(verifying.size(), 5u);
  EXPECT_DOUBLE_EQ(verifying[0], 0.80);
  EXPECT_DOUBLE_EQ(verifying[1], 0.835);
  EXPECT_NEAR(verifying[2], 0.80 + 0.07 * 0.9999, 1e-12);
  EXPECT_DOUBLE_EQ(verifying[3], 0.87);
  EXPECT_DOUBLE_EQ(verifying[4], 0.87);
  const std::vector<double> installing = Progress(Stage::Installing);
  ASSERT_FALSE(installing.empty());
  EXPECT_DOUBLE_EQ(installing.front(), 0.97);
}

TEST_F(InstallServiceTest, ALaunchFailureAfterAGoodInstallKeepsSuccess) {
  Make(Script{.launch = [] { throw PreflightError("launch-timeout", "应用没有启动。", true); }});
  service_->Start(result_);
  RunToEnd();
  EXPECT_EQ(state_.status.stage, Stage::Success);
  EXPECT_EQ(state_.status.code, "launch-failed");
  EXPECT_EQ(state_.status.message.utf8_string(), "文件已安装。应用没有启动。");
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(launched_, 0);
}

TEST_F(InstallServiceTest, LaunchAgainAfterAFailedLaunch) {
  int attempts = 0;
  Make(Script{.launch = [&attempts] {
    if (++attempts == 1) throw std::runtime_error("not yet");
  }});
  service_->Start(result_);
  RunToEnd();
  ASSERT_EQ(state_.status.code, "launch-failed");
  service_->Launch();
  EXPECT_TRUE(service_->IsBusy());
  RunToEnd();
  EXPECT_EQ(state_.status.stage, Stage::Success);
  EXPECT_TRUE(state_.status.code.empty());
  EXPECT_EQ(launched_, 1);
  EXPECT_EQ(attempts, 2);
}

TEST_F(InstallServiceTest, BackendErrorsPassThroughAndOthersBecomeInstallFailed) {
  struct Case {
    std::function<void()> verify;
    std::string code;
    bool retryable;
  };
  const Case cases[] = {
      {[] { throw PreflightError("bundle-invalid", "应用包无效。", false); }, "bundle-invalid", false},
      // A code that asks for another directory is always retryable.
      {[] { throw PreflightError("path-permission", "目录不可写。", false); }, "path-permission", true},
      {[] { throw std::runtime_error("disk gone"); }, "install-failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Make(Script{.verify = c.verify});
    service_->Start(result_);
    RunToEnd();
    EXPECT_EQ(state_.status.stage, Stage::Error);
    EXPECT_EQ(state_.status.code, c.code);
    EXPECT_EQ(state_.status.retryable, c.retryable);
    EXPECT_EQ(launched_, 0);
  }
}

TEST_F(InstallServiceTest, RetryRunsTheSameDownloadAgain) {
  int verifies = 0;
  Make(Script{.verify = [&verifies] {
    if (++verifies == 1) throw PreflightError("install-verify", "核验失败。", true);
  }});
  service_->Start(result_);
  RunToEnd();
  ASSERT_EQ(state_.status.stage, Stage::Error);
  service_->Retry();
  RunToEnd();
  EXPECT_EQ(state_.status.stage, Stage::Success);
  EXPECT_EQ(state_.status.download, result_);
}

TEST_F(InstallServiceTest, StartAndLaunchAreRefusedWhileBusy) {
  Gate gate;
  std::atomic<bool> entered{false};
  Make(Script{.prepare_gate = &gate, .prepare_entered = &entered});
  service_->Start(result_);
  ASSERT_TRUE(RunEventLoopUntil([&] { return entered.load(); }));
  service_->Start(std::make_shared<DownloadResult>());
  service_->Launch();
  gate.Open();
  RunToEnd();
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare", "install", "verify", "launch"}));
  EXPECT_EQ(state_.status.download, result_);
}

TEST_F(InstallServiceTest, DestroyingTheServiceWaitsForItsWorker) {
  Gate gate;
  std::atomic<bool> entered{false};
  Make(Script{.prepare_gate = &gate, .prepare_entered = &entered});
  service_->Start(result_);
  ASSERT_TRUE(RunEventLoopUntil([&] { return entered.load(); }));
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  service_.reset();  // joins; the cancel flag stops the run after Prepare
  opener.join();
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare"}));
}

}  // namespace
}  // namespace installer
