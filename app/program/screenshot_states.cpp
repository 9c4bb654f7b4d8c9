#include "app/program/screenshot_states.h"

#include <utility>

namespace installer {
namespace {

struct GrabState {
  const char* name;
  Stage stage;
  int slide;          // -1: leave the slide alone
  bool ask_exit;      // show the exit confirmation
  void (*fill)(InstallStatus&);
};

void NoFields(InstallStatus&) {}

void Downloading(InstallStatus& s) {
  s.done_bytes = 1381;
  s.total_bytes = 10000;
  s.bytes_per_second = 2088.96;
}

void UnknownTotal(InstallStatus& s) {
  s.done_bytes = 1381;
  s.total_bytes = 0;
  s.bytes_per_second = 2088.96;
}

void Restart(InstallStatus& s) { s.cleanup_deferred = true; }

void LaunchError(InstallStatus& s) {
  s.message = L"安装已完成，但应用启动失败。请重试启动或从安装目录手动打开。";
  s.code = "launch-failed";
}

void DownloadError(InstallStatus& s) {
  s.message = L"下载连接已中断。请检查网络后重试。已下载的数据将按校验结果继续使用。";
  s.retryable = true;
}

void DownloadErrorNoRetry(InstallStatus& s) {
  DownloadError(s);
  s.retryable = false;
}

const GrabState kGrabStates[] = {
    {"skin", Stage::Downloading, 0, false, Downloading},
    {"blemish", Stage::Downloading, 1, false, Downloading},
    {"reshape", Stage::Downloading, 2, false, Downloading},
    {"color", Stage::Downloading, 3, false, Downloading},
    {"background", Stage::Downloading, 4, false, Downloading},
    {"location", Stage::Location, -1, false, NoFields},
    {"preparing", Stage::Preparing, -1, false, NoFields},
    {"fetching", Stage::Fetching, -1, false, NoFields},
    {"preflight-ready", Stage::PreflightReady, -1, false, NoFields},
    {"unknown-total", Stage::Downloading, -1, false, UnknownTotal},
    {"verifying", Stage::Verifying, -1, false, NoFields},
    {"retry-waiting", Stage::RetryWaiting, -1, false, NoFields},
    {"download-ready", Stage::DownloadReady, -1, false, NoFields},
    {"authorizing", Stage::Authorizing, -1, false, NoFields},
    {"installing", Stage::Installing, -1, false, NoFields},
    {"exit-installing", Stage::Installing, -1, true, NoFields},
    {"launching", Stage::Launching, -1, false, NoFields},
    {"success", Stage::Success, -1, false, NoFields},
    {"restart", Stage::Success, -1, false, Restart},
    {"launch-error", Stage::Success, -1, false, LaunchError},
    {"error", Stage::Error, -1, false, DownloadError},
    {"error-no-retry", Stage::Error, -1, false, DownloadErrorNoRetry},
    {"cancelled", Stage::Cancelled, -1, false, NoFields},
    {"exit", Stage::Downloading, 0, true, Downloading},
};

}  // namespace

bool SetGrabState(InstallerState& state, const wxString& name) {
  const GrabState* found = nullptr;
  for (const GrabState& candidate : kGrabStates) {
    if (name == wxString(candidate.name)) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) return false;

  state.SetStatus(InstallStatus());  // back to the location page, bar at zero
  state.slide = 0;
  if (state.on_change) state.on_change();

  InstallStatus status;
  status.stage = found->stage;
  found->fill(status);
  state.SetStatus(std::move(status));

  if (found->slide >= 0) {
    state.slide = found->slide;
    if (state.on_change) state.on_change();
  }
  if (found->ask_exit && state.IsWorking()) {
    state.exit_requested = true;
    if (state.on_change) state.on_change();
  }
  return true;
}

}  // namespace installer
