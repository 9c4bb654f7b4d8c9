#include "app/program/screenshot_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installer {
namespace {

TEST(GrabStateTest, NamesApplyTheirStatus) {
  struct Case {
    const char* name;
    Stage stage;
    int slide;
    bool exit_requested;
  };
  const std::vector<Case> cases = {
      {"skin", Stage::Downloading, 0, false},       {"blemish", Stage::Downloading, 1, false},
      {"reshape", Stage::Downloading, 2, false},    {"color", Stage::Downloading, 3, false},
      {"background", Stage::Downloading, 4, false}, {"location", Stage::Location, 0, false},
      {"preparing", Stage::Preparing, 0, false},    {"fetching", Stage::Fetching, 0, false},
      {"preflight-ready", Stage::PreflightReady, 0, false},
      {"unknown-total", Stage::Downloading, 0, false},
      {"verifying", Stage::Verifying, 0, false},    {"retry-waiting", Stage::RetryWaiting, 0, false},
      {"download-ready", Stage::DownloadReady, 0, false},
      {"authorizing", Stage::Authorizing, 0, false}, {"installing", Stage::Installing, 0, false},
      {"exit-installing", Stage::Installing, 0, true}, {"launching", Stage::Launching, 0, false},
      {"success", Stage::Success, 0, false},        {"restart", Stage::Success, 0, false},
      {"launch-error", Stage::Success, 0, false},   {"error", Stage::Error, 0, false},
      {"error-no-retry", Stage::Error, 0, false},   {"cancelled", Stage::Cancelled, 0, false},
      {"exit", Stage::Downloading, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerState state;
    state.SetStatus([] {
      InstallStatus s;
      s.stage = Stage::Installing;
      s.progress = 0.9;
      return s;
    }());
    state.slide = 2;
    int changes = 0;
    state.on_change = [&] { ++changes; };
    ASSERT_TRUE(SetGrabState(state, c.name));
    EXPECT_EQ(state.status.stage, c.stage);
    EXPECT_EQ(state.slide, c.slide);
    EXPECT_EQ(state.exit_requested, c.exit_requested);
    EXPECT_GE(changes, 3);
  }
}

TEST(GrabStateTest, DownloadNumbersTextsAndBar) {
  InstallerState state;
  ASSERT_TRUE(SetGrabState(state, "skin"));
  EXPECT_EQ(std::string(state.StatusText().utf8_str()), "下载中，请稍后...13.81%");
  EXPECT_EQ(std::string(state.SpeedText().utf8_str()), "2.04 KB/s");
  EXPECT_NEAR(state.target_fraction, 0.02 + 0.7 * 0.1381, 1e-12);

  ASSERT_TRUE(SetGrabState(state, "unknown-total"));
  EXPECT_EQ(std::string(state.StatusText().utf8_str()), "下载中，请稍后...");
  EXPECT_EQ(std::string(state.SpeedText().utf8_str()), "2.04 KB/s");
  EXPECT_DOUBLE_EQ(state.target_fraction, 0.02) << "the reset lowered the bar first";

  ASSERT_TRUE(SetGrabState(state, "error"));
  EXPECT_TRUE(state.status.retryable);
  EXPECT_EQ(state.status.message,
            wxString(L"下载连接已中断。请检查网络后重试。已下载的数据将按校验结果继续使用。"));
  ASSERT_TRUE(SetGrabState(state, "error-no-retry"));
  EXPECT_FALSE(state.status.retryable);
  ASSERT_TRUE(SetGrabState(state, "launch-error"));
  EXPECT_EQ(state.status.code, "launch-failed");
  ASSERT_TRUE(SetGrabState(state, "restart"));
  EXPECT_TRUE(state.status.cleanup_deferred);
  EXPECT_TRUE(state.status.code.empty()) << "each name starts from a clean status";
}

TEST(GrabStateTest, UnknownNamesChangeNothing) {
  InstallerState state;
  ASSERT_TRUE(SetGrabState(state, "color"));
  int changes = 0;
  state.on_change = [&] { ++changes; };
  for (const char* name : {"Skin", "", "skin ", "exit-Installing"}) {
    EXPECT_FALSE(SetGrabState(state, name)) << name;
  }
  EXPECT_EQ(state.status.stage, Stage::Downloading);
  EXPECT_EQ(state.slide, 3);
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace installer
