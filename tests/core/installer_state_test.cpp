#include "app/installer_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace installer {
namespace {

InstallStatus Status(Stage stage, uint64_t done = 0, uint64_t total = 0, double progress = -1.0) {
  InstallStatus s;
  s.stage = stage;
  s.done_bytes = done;
  s.total_bytes = total;
  s.progress = progress;
  return s;
}

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

TEST(InstallerStateTest, ImpossibleSnapshotsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    uint64_t done, total;
    double rate, progress;
    bool accepted;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"done above total", 11, 10, 0, -1, false},
      {"done equals total", 10, 10, 0, -1, true},
      {"unknown total, any done", 999, 0, 0, -1, true},
      {"negative rate", 0, 0, -1, -1, false},
      {"negative zero rate", 0, 0, -0.0, -1, true},
      {"infinite rate", 0, 0, inf, -1, false},
      {"nan rate", 0, 0, nan, -1, false},
      {"progress -1 derives", 0, 0, 0, -1.0, true},
      {"progress -1.5", 0, 0, 0, -1.5, false},
      {"progress 1.0", 0, 0, 0, 1.0, true},
      {"progress 1.0000001", 0, 0, 0, 1.0000001, false},
      {"progress nan", 0, 0, 0, nan, false},
      {"progress -inf", 0, 0, 0, -inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerState state;
    InstallStatus before = Status(Stage::Downloading, 3, 10);
    before.message = L"之前";
    state.SetStatus(before);
    double target_before = state.target_fraction;
    int changes = 0;
    state.on_change = [&] { ++changes; };

    InstallStatus next = Status(Stage::Verifying, c.done, c.total, c.progress);
    next.bytes_per_second = c.rate;
    if (c.accepted) {
      EXPECT_NO_THROW(state.SetStatus(next));
      EXPECT_EQ(state.status.stage, Stage::Verifying);
      EXPECT_EQ(changes, 1);
    } else {
      try {
        state.SetStatus(next);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "无效的下载字节快照");
      }
      EXPECT_EQ(state.status.stage, Stage::Downloading);
      EXPECT_EQ(state.status.done_bytes, 3u);
      EXPECT_EQ(state.status.message, wxString(L"之前"));
      EXPECT_EQ(state.target_fraction, target_before);
      EXPECT_EQ(changes, 0);
    }
  }
}

TEST(InstallerStateTest, TargetFollowsStageDefaultsCapsAndNeverFalls) {
  struct Step {
    InstallStatus status;
    double target;
  };
  const std::vector<Step> steps = {
      {Status(Stage::Preparing), 0.0},
      {Status(Stage::PreflightReady), 0.02},
      {Status(Stage::Downloading, 0, 0), 0.02},
      {Status(Stage::Downloading, 50, 100), 50 * 0.7 / 100 + 0.02},  // 0.37
      {Status(Stage::RetryWaiting), 50 * 0.7 / 100 + 0.02},         // default 0 keeps 0.37
      {Status(Stage::Downloading, 100, 100), 0.72},
      {Status(Stage::Verifying), 0.72},
      {Status(Stage::DownloadReady), 0.8},
      {Status(Stage::Authorizing), 0.88},
      {Status(Stage::Installing, 0, 0, 1.0), 0.99},  // explicit 1.0 capped below success
      {Status(Stage::Launching), 0.99},
      {Status(Stage::Success, 0, 0, 1.0), 1.0},
      {Status(Stage::Error), 1.0},
      {Status(Stage::Location), 0.0},  // a new run starts from nothing
      {Status(Stage::Installing, 0, 0, 0.5), 0.5},
      {Status(Stage::Installing, 0, 0, 0.4), 0.5},
  };
  InstallerState state;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    state.SetStatus(steps[i].status);
    EXPECT_DOUBLE_EQ(state.target_fraction, steps[i].target);
  }
}

TEST(InstallerStateTest, DownloadTargetIsExactlyThirtySevenHundredthsAtHalf) {
  InstallerState state;
  state.SetStatus(Status(Stage::Downloading, 50, 100));
  EXPECT_NEAR(state.target_fraction, 0.37, 1e-12);
  state.SetStatus(Status(Stage::RetryWaiting));
  EXPECT_NEAR(state.target_fraction, 0.37, 1e-12);
}

TEST(InstallerStateTest, FinalStagesAndLocationClearExitFlags) {
  for (Stage final_stage : {Stage::Location, Stage::Success, Stage::Error, Stage::Cancelled}) {
    InstallerState state;
    state.SetStatus(Status(Stage::Downloading));
    EXPECT_FALSE(state.RequestClose());
    EXPECT_TRUE(state.ConfirmExit());
    ASSERT_TRUE(state.cancelling);
    state.SetStatus(Status(final_stage));
    EXPECT_FALSE(state.exit_requested);
    EXPECT_FALSE(state.cancelling);
  }
  InstallerState working;
  working.SetStatus(Status(Stage::Downloading));
  working.RequestClose();
  working.SetStatus(Status(Stage::Verifying));
  EXPECT_TRUE(working.exit_requested) << "a working stage keeps the question open";
}

TEST(InstallerStateTest, CloseDuringWorkAsksAndOnlyEarlyStagesCancel) {
  InstallerState success;
  success.SetStatus(Status(Stage::Success));
  int changes = 0;
  success.on_change = [&] { ++changes; };
  EXPECT_TRUE(success.RequestClose());
  EXPECT_FALSE(success.exit_requested);
  EXPECT_EQ(changes, 0);

  InstallerState installing;
  installing.SetStatus(Status(Stage::Installing));
  int cancels = 0;
  installing.on_cancel = [&] { ++cancels; };
  EXPECT_FALSE(installing.RequestClose());
  EXPECT_TRUE(installing.exit_requested);
  EXPECT_FALSE(installing.CanCancel());
  EXPECT_FALSE(installing.ConfirmExit());
  EXPECT_FALSE(installing.cancelling);
  EXPECT_EQ(cancels, 0);
  installing.DismissExit();
  EXPECT_FALSE(installing.exit_requested);

  InstallerState downloading;
  downloading.SetStatus(Status(Stage::Downloading, 1, 2));
  std::vector<std::string> calls;
  downloading.on_change = [&] { calls.push_back(downloading.cancelling ? "change+" : "change"); };
  downloading.on_cancel = [&] { calls.push_back("cancel"); };
  EXPECT_FALSE(downloading.ConfirmExit()) << "nothing was asked yet";
  EXPECT_TRUE(downloading.CanCancel());
  downloading.RequestClose();
  EXPECT_FALSE(downloading.CanRotate());
  EXPECT_TRUE(downloading.ConfirmExit());
  EXPECT_FALSE(downloading.ConfirmExit()) << "already cancelling";
  EXPECT_FALSE(downloading.CanCancel());
  EXPECT_EQ(calls, (std::vector<std::string>{"change", "change+", "cancel"}));
}

TEST(InstallerStateTest, WorkingStagesAreOneToTen) {
  for (int n = 0; n <= 13; ++n) {
    InstallerState state;
    state.SetStatus(Status(static_cast<Stage>(n)));
    EXPECT_EQ(state.IsWorking(), n >= 1 && n <= 10) << n;
    EXPECT_EQ(state.CanCancel(), n >= 1 && n <= 7) << n;
    EXPECT_EQ(state.CanRotate(), state.IsWorking()) << n;
  }
}

TEST(InstallerStateTest, RetryNeedsARetryableFailureAndCarriesTheCode) {
  InstallerState state;
  int retries = 0;
  std::vector<std::string> order;
  state.on_retry = [&] {
    ++retries;
    order.push_back("retry");
  };
  state.on_change = [&] { order.push_back("change"); };

  InstallStatus failed = Status(Stage::Error, 0, 0, 0.5);
  failed.code = "download-hash";
  state.SetStatus(failed);
  EXPECT_FALSE(state.Retry());
  EXPECT_EQ(state.status.stage, Stage::Error);

  failed.retryable = true;
  state.SetStatus(failed);
  state.creep_fraction = 0.6;
  order.clear();
  EXPECT_TRUE(state.Retry());
  EXPECT_EQ(state.status.stage, Stage::Preparing);
  EXPECT_EQ(state.status.code, "download-hash");
  EXPECT_FALSE(state.status.retryable);
  EXPECT_EQ(state.status.progress, -1.0);
  EXPECT_EQ(state.target_fraction, 0.0);
  EXPECT_EQ(state.creep_fraction, 0.0);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"change", "retry"}));

  InstallerState working;
  InstallStatus retryable_download = Status(Stage::Downloading);
  retryable_download.retryable = true;
  working.SetStatus(retryable_download);
  EXPECT_FALSE(working.Retry());

  InstallerState cancelled;
  InstallStatus c = Status(Stage::Cancelled);
  c.retryable = true;
  cancelled.SetStatus(c);
  EXPECT_TRUE(cancelled.Retry());
}

TEST(InstallerStateTest, LaunchOnlyAfterSuccessWithoutReboot) {
  InstallerState state;
  int launches = 0;
  state.on_launch = [&] { ++launches; };
  InstallStatus success = Status(Stage::Success);
  success.reboot_required = true;
  state.SetStatus(success);
  EXPECT_FALSE(state.Launch());
  success.reboot_required = false;
  success.cleanup_deferred = true;
  state.SetStatus(success);
  EXPECT_TRUE(state.Launch());
  EXPECT_EQ(launches, 1);
  state.SetStatus(Status(Stage::Error));
  EXPECT_FALSE(state.Launch());
  EXPECT_EQ(launches, 1);
}

TEST(InstallerStateTest, SlidesRotateOnlyWhileWorkingAndSelectIsChecked) {
  InstallerState state;
  int changes = 0;
  state.on_change = [&] { ++changes; };
  state.AdvanceSlide();
  EXPECT_EQ(state.slide, 0);
  EXPECT_EQ(changes, 0);
  state.SelectSlide(4);
  EXPECT_EQ(state.slide, 4);
  EXPECT_EQ(changes, 1);
  for (int bad : {-1, 5}) {
    try {
      state.SelectSlide(bad);
      ADD_FAILURE() << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "轮播页超出范围");
    }
  }
  EXPECT_EQ(state.slide, 4);
  state.SetStatus(Status(Stage::Downloading));
  state.AdvanceSlide();
  EXPECT_EQ(state.slide, 0) << "wraps after the fifth slide";
  state.RequestClose();
  state.AdvanceSlide();
  EXPECT_EQ(state.slide, 0) << "no rotation while the exit question is open";
}

TEST(InstallerStateTest, CreepApproachesTheCeilingWithoutReachingIt) {
  InstallerState state;
  state.SetStatus(Status(Stage::Installing, 0, 0, 0.9));
  state.AdvanceDisplayProgress(120);
  EXPECT_NEAR(state.creep_fraction, 0.97 - std::exp(-1.0) * 0.07, 1e-12);
  EXPECT_NEAR(state.creep_fraction, 0.944, 0.001);
  for (int i = 0; i < 1000; ++i) state.AdvanceDisplayProgress(600);
  EXPECT_LT(state.creep_fraction, 0.97);
  EXPECT_EQ(state.creep_fraction, std::nextafter(0.97, 0.0));
  EXPECT_EQ(state.DisplayFraction(), state.creep_fraction);

  InstallerState late;
  late.SetStatus(Status(Stage::Installing, 0, 0, 0.97));
  late.AdvanceDisplayProgress(20);
  EXPECT_NEAR(late.creep_fraction, 0.995 - std::exp(-1.0) * 0.025, 1e-12);

  InstallerState verifying;
  verifying.SetStatus(Status(Stage::Verifying));  // target 0.72, ceiling 0.8
  verifying.AdvanceDisplayProgress(20);
  EXPECT_NEAR(verifying.creep_fraction, 0.8 - std::exp(-1.0) * 0.08, 1e-12);
  verifying.SetStatus(Status(Stage::Verifying, 0, 0, 0.8));  // ceiling rises to 0.88
  double before = verifying.creep_fraction;
  verifying.AdvanceDisplayProgress(20);
  EXPECT_NEAR(verifying.creep_fraction, 0.88 - std::exp(-1.0) * 0.08, 1e-12);
  EXPECT_GT(verifying.creep_fraction, before);
}

TEST(InstallerStateTest, CreepIgnoresBadTicksOtherStagesAndCancelling) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, -1.0, nan, inf}) {
    InstallerState state;
    state.SetStatus(Status(Stage::Installing));
    state.AdvanceDisplayProgress(bad);
    EXPECT_EQ(state.creep_fraction, 0.0) << bad;
  }
  InstallerState downloading;
  downloading.SetStatus(Status(Stage::Downloading, 1, 2));
  downloading.AdvanceDisplayProgress(10);
  EXPECT_EQ(downloading.creep_fraction, 0.0);

  InstallerState cancelling;
  cancelling.SetStatus(Status(Stage::Verifying));
  cancelling.RequestClose();
  cancelling.ConfirmExit();
  cancelling.AdvanceDisplayProgress(10);
  EXPECT_EQ(cancelling.creep_fraction, 0.0);
}

TEST(SmoothProgressTest, Steps) {
  EXPECT_EQ(SmoothProgress(0.5, 0.4, 1.0), 0.4);
  EXPECT_EQ(SmoothProgress(0.5, 0.4, std::nan("")), 0.4);
  EXPECT_EQ(SmoothProgress(0.5, 0.6, 0), 0.5);
  EXPECT_EQ(SmoothProgress(0.5, 0.6, -1), 0.5);
  EXPECT_EQ(SmoothProgress(0.5, 0.6, std::numeric_limits<double>::infinity()), 0.5);
  EXPECT_NEAR(SmoothProgress(0.5, 0.6, 0.12), 0.6 - std::exp(-1.0) * 0.1, 1e-12);
  EXPECT_EQ(SmoothProgress(0.5, 0.6, 2.0), 0.6) << "lands within 0.00001: exactly the target";
  double shown = 0.0;
  for (int i = 0; i < 200 && shown != 0.5; ++i) shown = SmoothProgress(shown, 0.5, 1.0 / 60);
  EXPECT_EQ(shown, 0.5);
}

// The time SmoothProgress needs to carry the bar to a point: just before it
// the bar is short of the point, from then on it is there (or at the target,
// onto which the last stretch snaps).
TEST(SmoothProgressTest, SecondsToReachAPoint) {
  struct Case {
    double shown, target, reach;
  };
  const Case cases[] = {
      {0.0, 0.5, 0.1},      {0.2, 0.21, 0.2001},  {0.30, 0.3021, 0.3021},
      {0.0, 1.0, 0.999},    {0.5, 0.6, 0.6},      {0.5, 0.6, 0.599995},
      {0.02, 0.0213, 0.02 + 1.0 / 1488},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shown << " -> " << c.reach << " toward " << c.target);
    double seconds = SmoothProgressSeconds(c.shown, c.target, c.reach);
    ASSERT_TRUE(std::isfinite(seconds));
    ASSERT_GT(seconds, 0.0);
    EXPECT_GE(SmoothProgress(c.shown, c.target, seconds * (1 + 1e-9)), c.reach);
    EXPECT_LT(SmoothProgress(c.shown, c.target, seconds * (1 - 1e-6)), c.reach);
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SmoothProgressSeconds(0.5, 0.6, 0.4), 0.0) << "already past the point";
  EXPECT_EQ(SmoothProgressSeconds(0.5, 0.6, 0.5), 0.0);
  EXPECT_EQ(SmoothProgressSeconds(0.5, 0.6, 0.7), inf) << "beyond the target";
  EXPECT_EQ(SmoothProgressSeconds(0.6, 0.6, 0.61), inf) << "at rest";
}

TEST(InstallerStateTest, DisplayCreepsOnlyWhileAdvanceMovesIt) {
  struct Case {
    Stage stage;
    double progress;
    bool creeps;
  };
  const Case cases[] = {
      {Stage::Downloading, -1, false}, {Stage::Verifying, -1, true},
      {Stage::Installing, -1, true},   {Stage::Installing, 0.97, true},
      {Stage::Launching, -1, false},   {Stage::Preparing, -1, false},
  };
  for (const Case& c : cases) {
    InstallerState state;
    state.SetStatus(Status(c.stage, 0, 0, c.progress));
    EXPECT_EQ(state.DisplayCreeps(), c.creeps) << static_cast<int>(c.stage);
    double before = state.DisplayFraction();
    state.AdvanceDisplayProgress(1.0);
    EXPECT_EQ(state.DisplayFraction() > before, c.creeps) << static_cast<int>(c.stage);
  }
  InstallerState cancelling;
  cancelling.SetStatus(Status(Stage::Verifying));
  cancelling.RequestClose();
  cancelling.ConfirmExit();
  EXPECT_FALSE(cancelling.DisplayCreeps());
}

TEST(InstallerStateTest, StatusTexts) {
  struct Case {
    InstallStatus status;
    const wchar_t* text;
  };
  InstallStatus retry_message = Status(Stage::RetryWaiting);
  retry_message.message = L"连接中断，3 秒后重试...";
  InstallStatus install_message = Status(Stage::Installing);
  install_message.message = L"正在复制文件...";
  const std::vector<Case> cases = {
      {Status(Stage::Location), L"选择安装位置"},
      {Status(Stage::Preparing), L"正在准备，请稍后..."},
      {Status(Stage::Fetching), L"正在获取版本，请稍后..."},
      {Status(Stage::PreflightReady), L"预检完成，等待下载"},
      {Status(Stage::Downloading), L"下载中，请稍后..."},
      {Status(Stage::Downloading, 1, 3), L"下载中，请稍后...33.33%"},
      {Status(Stage::Downloading, 2, 3), L"下载中，请稍后...66.66%"},
      {Status(Stage::Downloading, 0, 7), L"下载中，请稍后...0.00%"},
      {Status(Stage::Downloading, 7, 7), L"下载中，请稍后...100.00%"},
      {Status(Stage::Downloading, 9999999999ull, 10000000000ull), L"下载中，请稍后...99.99%"},
      // Exact for any counts: one ulp short of a huge total is not done.
      {Status(Stage::Downloading, 8246779703540740722ull, 8246779703540741746ull),
       L"下载中，请稍后...99.99%"},
      {Status(Stage::Downloading, 18446744073709551614ull, 18446744073709551615ull),
       L"下载中，请稍后...99.99%"},
      {Status(Stage::Downloading, 1, 18446744073709551615ull), L"下载中，请稍后...0.00%"},
      {Status(Stage::RetryWaiting), L"连接中断，正在重试..."},
      {retry_message, L"连接中断，3 秒后重试..."},
      {Status(Stage::Verifying), L"正在校验安装包，请稍后..."},
      {Status(Stage::DownloadReady), L"下载校验完成，等待安装"},
      {Status(Stage::Authorizing), L"请完成系统授权..."},
      {Status(Stage::Installing), L"正在解压并安装，请稍后..."},
      {Status(Stage::Installing, 0, 0, 0.0), L"正在检查安装结果..."},
      {install_message, L"正在复制文件..."},
      {Status(Stage::Launching), L"正在启动澄岚绘境..."},
      {Status(Stage::Success), L"安装完成"},
      {Status(Stage::Error), L"安装未完成"},
      {Status(Stage::Cancelled), L"已取消安装"},
  };
  for (const Case& c : cases) {
    InstallerState state;
    state.SetStatus(c.status);
    EXPECT_EQ(Utf8(state.StatusText()), Utf8(wxString(c.text)));
  }
  InstallerState odd;
  odd.status.stage = static_cast<Stage>(14);
  EXPECT_TRUE(odd.StatusText().empty());

  InstallerState cancelling;
  cancelling.SetStatus(Status(Stage::Downloading, 1, 3));
  cancelling.RequestClose();
  cancelling.ConfirmExit();
  EXPECT_EQ(Utf8(cancelling.StatusText()), "正在取消，请稍后...");
}

TEST(InstallerStateTest, SpeedTexts) {
  struct Case {
    double rate;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0 B/s"},          {-0.0, "0 B/s"},          {1023.4, "1023 B/s"},
      {1023.9, "1024 B/s"},  {1024, "1.00 KB/s"},      {1536, "1.50 KB/s"},
      {1048575, "1024.00 KB/s"}, {1048576, "1.00 MB/s"}, {5.5 * 1048576, "5.50 MB/s"},
      // Any finite rate is accepted, so its full fixed-point text must fit.
      {1e80 * 1048576,
       "100000000000000000026609864708367276537402401181200809098131977453489758916313088.00 "
       "MB/s"},
  };
  for (const Case& c : cases) {
    InstallerState state;
    InstallStatus s = Status(Stage::Downloading, 1, 2);
    s.bytes_per_second = c.rate;
    state.SetStatus(s);
    EXPECT_EQ(Utf8(state.SpeedText()), c.text) << c.rate;
  }
  InstallerState other;
  InstallStatus verifying = Status(Stage::Verifying);
  verifying.bytes_per_second = 5000;
  other.SetStatus(verifying);
  EXPECT_TRUE(other.SpeedText().empty());
  InstallStatus downloading = Status(Stage::Downloading);
  downloading.bytes_per_second = 5000;
  other.SetStatus(downloading);
  other.RequestClose();
  other.ConfirmExit();
  EXPECT_TRUE(other.SpeedText().empty());
}

}  // namespace
}  // namespace installer
