#include "install/install_service.h"

#include <exception>
#include <string>
#include <utility>

#include "download/download_pruning.h"
#include "install/install_exit.h"
#include "preflight/location_rules.h"

namespace installer {
namespace {

constexpr char kCancelledMessage[] = "已取消安装。";
constexpr char kInstallFailedMessage[] = "安装或落地核验失败；请保留恢复记录并重试。";
constexpr char kLaunchFailedMessage[] = "无法确认应用启动，请从安装目录打开。";
constexpr char kDeclinedMessage[] = "未完成系统授权，安装未开始。可点击重试重新授权。";

bool IsProgressStage(Stage stage) {
  return stage == Stage::Verifying || stage == Stage::Authorizing ||
         stage == Stage::Installing || stage == Stage::Launching;
}

PreflightError Cancelled() { return PreflightError("cancelled", kCancelledMessage, false); }

}  // namespace

InstallService::InstallService(InstallerState& state, std::unique_ptr<InstallBackend> backend,
                               bool launch_after_install)
    : state_(state), backend_(std::move(backend)), launch_after_install_(launch_after_install) {
  Bind(wxEVT_THREAD, &InstallService::OnOutcome, this);
}

InstallService::~InstallService() {
  cancel_requested_ = true;
  if (worker_.joinable()) worker_.join();
  result_.reset();
  backend_.reset();
  on_finished = nullptr;
  on_launched = nullptr;
}

InstallStatus InstallService::BaseStatus(Stage stage) const {
  InstallStatus status;
  status.stage = stage;
  if (result_) {
    status.preflight = result_->preflight;
    status.download = result_;
  }
  return status;
}

void InstallService::Publish(Stage stage, const wxString& text) {
  InstallStatus status = BaseStatus(stage);
  status.message = text;
  state_.SetStatus(std::move(status));
}

void InstallService::Start(std::shared_ptr<const DownloadResult> result) {
  if (busy_ || !result) return;
  result_ = std::move(result);
  cancel_requested_ = false;
  cancel_locked_ = false;
  busy_ = true;
  Publish(Stage::Verifying, wxString());
  worker_ = std::thread([this] { RunInstall(); });
}

void InstallService::Retry() {
  if (!busy_ && result_) Start(result_);
}

void InstallService::Cancel() {
  if (cancel_locked_) return;
  cancel_requested_ = true;
}

void InstallService::Launch() {
  if (busy_ || !result_ || state_.status.stage != Stage::Success) return;
  busy_ = true;
  cancel_locked_ = true;
  Publish(Stage::Launching, wxString());
  worker_ = std::thread([this] { RunLaunch(); });
}

void InstallService::Queue(const Outcome& outcome) {
  auto* event = new wxThreadEvent();
  event->SetPayload(outcome);
  wxQueueEvent(this, event);
}

void InstallService::InstallReporter(Stage stage, double base, double span) {
  last_reported_ = -1.0;
  backend_->report_progress = [this, stage, base, span](double fraction) {
    // The state model refuses a fraction outside 0..1 by throwing on the GUI
    // thread, so a backend's stray value is clamped here where it arises.
    if (!(fraction >= 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const double value = base + span * fraction;
    // Small steps are dropped so that a fine-grained backend cannot flood
    // the GUI thread; the last step always goes through.
    if (fraction < 1.0 && value - last_reported_ < 0.001) return;
    last_reported_ = value;
    Outcome report;
    report.stage = stage;
    report.progress = value;
    Queue(report);
  };
  backend_->report_progress(0.0);
}

void InstallService::RunInstall() {
  Outcome outcome;
  const DownloadResult& result = *result_;
  try {
    InstallReporter(Stage::Verifying, 0.80, 0.07);
    backend_->Prepare(result, cancel_requested_);
    backend_->report_progress = nullptr;
    if (cancel_requested_) throw Cancelled();
    // From here on the run cannot be cancelled. The exchange sees a Cancel
    // that raced with the check above.
    cancel_locked_.exchange(true);
    if (cancel_requested_) throw Cancelled();

    if (backend_->NeedsAuthorization(result)) {
      Outcome report;
      report.stage = Stage::Authorizing;
      Queue(report);
    }
    outcome.exit_code = backend_->Install(result, [this] {
      Outcome report;
      report.stage = Stage::Installing;
      Queue(report);
    });
    const int decoded = DecodeInstallExit(outcome.exit_code);
    if (decoded == 4) throw PackageFailure(outcome.exit_code, result, backend_->ReadFailure());
    if (decoded != 3) {
      InstallReporter(Stage::Installing, 0.97, 0.02);
      backend_->VerifyInstalled(result);
      backend_->report_progress = nullptr;
      if (result.preflight) RemoveInstalledDownload(*result.preflight);
      if (launch_after_install_ && decoded != 2) {
        Outcome report;
        report.stage = Stage::Launching;
        Queue(report);
        outcome.launch_attempted = true;
        backend_->LaunchInstalled(result);
        outcome.launched = true;
      }
    }
  } catch (const PreflightError& error) {
    outcome.error = error;
  } catch (const std::exception&) {
    outcome.error = PreflightError("install-failed", kInstallFailedMessage, true);
  }
  backend_->report_progress = nullptr;
  Queue(outcome);
}

void InstallService::RunLaunch() {
  Outcome outcome;
  outcome.launch_attempted = true;
  try {
    backend_->LaunchInstalled(*result_);
    outcome.launched = true;
  } catch (const PreflightError& error) {
    outcome.error = error;
  } catch (const std::exception&) {
    outcome.error = PreflightError("launch-failed", kLaunchFailedMessage, false);
  }
  Queue(outcome);
}

void InstallService::SetStatusFromState(const std::function<void(InstallStatus&)>& change) {
  InstallStatus status = state_.status;
  change(status);
  state_.SetStatus(std::move(status));
}

void InstallService::OnOutcome(wxThreadEvent& event) {
  const Outcome outcome = event.GetPayload<Outcome>();
  if (IsProgressStage(outcome.stage)) {
    InstallStatus status = BaseStatus(outcome.stage);
    status.progress = outcome.progress;
    state_.SetStatus(std::move(status));
    return;
  }

  if (worker_.joinable()) worker_.join();
  busy_ = false;
  cancel_locked_ = false;

  if (outcome.launch_attempted && outcome.error) {
    // The files are in place; only the start failed. The user may press
    // Launch again or open the application from its folder.
    InstallStatus status = BaseStatus(Stage::Success);
    status.message = wxString::FromUTF8("文件已安装。") + wxString::FromUTF8(outcome.error->what());
    status.code = "launch-failed";
    state_.SetStatus(std::move(status));
  } else if (outcome.error) {
    const PreflightError& error = *outcome.error;
    Publish(error.code == "cancelled" ? Stage::Cancelled : Stage::Error,
            wxString::FromUTF8(error.what()));
    SetStatusFromState([&](InstallStatus& status) {
      status.code = error.code;
      status.retryable = error.retryable || NeedsPathSelection(error.code);
    });
  } else {
    const int decoded = DecodeInstallExit(outcome.exit_code);
    Publish(decoded == 3 ? Stage::Cancelled : Stage::Success, wxString());
    SetStatusFromState([&](InstallStatus& status) {
      status.cleanup_deferred = decoded == 1;
      status.reboot_required = decoded == 2;
      if (decoded == 3) {
        status.retryable = true;
        status.code = "authorization-cancelled";
        status.message = wxString::FromUTF8(kDeclinedMessage);
      }
    });
  }

  if (on_finished) on_finished();
  if (on_launched && outcome.launched) on_launched();
}

}  // namespace installer
