#include "app/program/installer_app.h"

#include <cstdio>
#include <exception>

#include <wx/fontenum.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/build_config.h"
#include "app/program/diagnostics_text.h"
#include "app/program/environment_check.h"
#include "app/program/error_report.h"
#include "app/program/help_dialogs.h"
#include "app/program/retry_routing.h"
#include "app/program/fatal_message.h"
#include "app/program/install_backend_factory.h"
#include "app/program/run_control.h"
#include "app/program/screenshot_states.h"
#include "app/program/screenshot_task.h"
#include "manifest/host.h"
#include "platform/user_data_dir.h"
#include "platform/web_backend.h"
#include "preflight/cache_location.h"
#include "ui/location_frame.h"
#include "ui/product_directory.h"

namespace {

wxString FromConfig(std::string_view value) {
  return wxString::FromUTF8(value.data(), value.size());
}

// A failed toolkit assertion is a program defect worth reporting, but it
// must never stop an unattended run behind a modal dialog.
void PrintAssertion(const wxString& file, int line, const wxString& function,
                    const wxString& condition, const wxString& message) {
  std::fprintf(stderr, "toolkit assertion failed at %s:%d in %s: %s %s\n",
               file.utf8_str().data(), line, function.utf8_str().data(),
               condition.utf8_str().data(), message.utf8_str().data());
}

std::string ToString(std::string_view value) { return std::string(value); }

std::filesystem::path ExecutablePath() {
  return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string());
}

// The bundle's Resources directory: the executable sits in Contents/MacOS.
std::filesystem::path ResourcesDirectory() {
  return ExecutablePath().parent_path().parent_path() / "Resources";
}

}  // namespace

bool InstallerApp::OnInit() {
  using namespace installer;

  delete wxLog::SetActiveTarget(new wxLogStderr());
  wxSetAssertHandler(PrintAssertion);
  SetAppName(FromConfig(config::kApplicationName));
  SetVendorName(FromConfig(config::kVendorName));

  // The installer takes no arguments; anything else is not ours to run.
  if (argc > 1) return false;

  wxImage::AddHandler(new wxPNGHandler);
  std::filesystem::path assets = ResourcesDirectory() / std::string(config::kAssetsFolder);
  wxString assets_dir = wxString::FromUTF8(assets.string());

  std::optional<wxString> problem = EnvironmentProblem(
      [] { return wxFontEnumerator::IsValidFacename(FromConfig(config::kInterfaceFont)); },
      [] { return WebBackendAvailable(config::kRequiredWebBackend); });
  if (problem) {
    ReportFatalMessage(*problem);
    return false;
  }

  // The services are built and connected here too, under the same rule:
  // whatever they throw ends start-up with its message.
  try {
    controller = std::make_unique<LocationController>();
    BuildServices();
  } catch (const std::exception& e) {
    ReportFatalMessage(wxString::FromUTF8(e.what()));
    return false;
  }

  // Screenshot preparation: a fabricated state instead of a run.
  bool screenshot = !config::kScreenshotOutputPath.empty();
  if (screenshot) {
    if (!config::kScreenshotInstallLocation.empty()) {
      controller->location = FromConfig(config::kScreenshotInstallLocation);
    }
    if (!config::kScreenshotState.empty() &&
        !SetGrabState(controller->state, FromConfig(config::kScreenshotState))) {
      return false;
    }
  }

  if (!CreateWindow(assets_dir, screenshot)) return false;
  ConnectWindow();

  if (screenshot) {
    ScreenshotTask task{this, window, FromConfig(config::kScreenshotOutputPath), 1.0};
    CallAfter([task] { task.Run(); });
  }
  return true;
}

bool InstallerApp::CreateWindow(const wxString& assets_dir, bool screenshot) {
  using namespace installer;
  auto* frame = new LocationFrame(*controller, assets_dir, FromConfig(config::kInterfaceFont),
                                  LocationFrame::DirectoryChooser(), screenshot);
  if (!frame->images_ok) {
    if (frame->GetHandle() != nullptr) {
      frame->Destroy();
    } else {
      delete frame;  // never became a native window
    }
    ReportFatalMessage(L"安装程序资源损坏，无法显示界面。请重新下载安装程序。");
    return false;
  }
  window = frame;
  window->Show();
  return true;
}

void InstallerApp::BuildServices() {
  using namespace installer;
  const bool test_mode = !config::kTestFeedUrl.empty();
  InstallerState& state = controller->state;

  PreflightOptions preflight_options;
  preflight_options.feed_url = ToString(test_mode ? config::kTestFeedUrl : config::kReleaseFeedUrl);
  preflight_options.test_mode = test_mode;
  preflight_options.installer_version = ToString(config::kInstallerVersion);
  preflight_options.host = NativeHost();
  preflight_options.cache_dir = StoredCacheDirectory(CacheSettingsFile(), DefaultCacheDirectory());
  preflight_options.timeout_ms = config::kManifestTimeoutMs;
  preflight_options.product_id = ToString(config::kProductId);
  preflight_options.channel = ToString(config::kReleaseChannel);

  DownloadOptions download_options;
  download_options.test_mode = test_mode;
  download_options.api_origin =
      ToString(test_mode ? config::kTestAuthorizationApiOrigin : config::kAuthorizationApiOrigin);
  // A preview token belongs to the real service only, never to a test feed.
  download_options.preview_token = test_mode ? std::string() : ToString(config::kPreviewAccessToken);
  download_options.stall_timeout_ms = config::kDownloadStallTimeoutMs;
  download_options.retry_delay_ms = config::kDownloadRetryBaseDelayMs;
  download = std::make_unique<DownloadService>(state, std::move(download_options));

  MacPolicy policy{ToString(config::kProductId), ToString(config::kPublisherTeamId)};
  install = std::make_unique<InstallService>(
      state, MakeProgramInstallBackend(std::move(policy), HelperPath(ExecutablePath())),
      /*launch_after_install=*/true);

  download->on_downloaded = [this](std::shared_ptr<const DownloadResult> result) {
    active_service = 2;
    install->Start(std::move(result));
  };
  state.on_launch = [this] { install->Launch(); };
  install->on_finished = [this] {
    exit_code = InstallExitCode(controller->state.status);
  };

  preflight = std::make_unique<PreflightService>(state, std::move(preflight_options));
  preflight->product_directory = ProductDirectory;
  preflight->on_suggest_location = [this](const wxString& text) { controller->location = text; };
  preflight->on_ready = [this](std::shared_ptr<const PreflightResult> result) {
    // A directory chosen during a retry is remembered only now that a
    // preflight with it has succeeded.
    if (pending_cache_directory) {
      std::filesystem::path directory = std::move(*pending_cache_directory);
      pending_cache_directory.reset();
      StoreCacheDirectory(CacheSettingsFile(), directory);
    }
    active_service = 1;
    download->Start(std::move(result));
  };

  controller->on_install_requested = [this](const wxString& location) {
    run_started_ = true;
    preflight->Start(location);
  };
  controller->on_help_requested = [this] { ShowHelp(); };
  state.on_retry = [this] {
    exit_code = 0;  // a cancellation retried is no longer the outcome
    RouteRetry();
  };
  state.on_cancel = [this] { CancelActiveService(); };
  download->on_finished = [this] {
    // The preflight service still holds the instance lock; cancelling it
    // releases the lock and makes it report settled, which ends a pending
    // close.
    if (controller->state.status.stage == Stage::Cancelled) {
      // Nothing was installed: the run ends as a cancelled install does.
      exit_code = 1;
      preflight->Cancel();
    }
  };
}

void InstallerApp::ConnectWindow() {
  using namespace installer;
  install->on_launched = [this] {
    if (window == nullptr) return;
    window->Hide();
    CloseWindowLater();
  };
  // Bound after the window's own handler, so it runs first.
  window->Bind(wxEVT_CLOSE_WINDOW, &InstallerApp::OnWindowClose, this);
  window->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window) window = nullptr;
    event.Skip();
  });
  std::function<void()> window_observer = controller->state.on_change;
  controller->state.on_change = [this, window_observer] {
    if (window_observer) window_observer();
    WriteReport();
  };
  preflight->on_settled = [this] {
    // A run cancelled while preparing ends as a cancelled install does.
    if (run_started_ && active_service == 0 &&
        controller->state.status.stage == Stage::Cancelled) {
      exit_code = 1;
    }
    if (!close_pending) return;
    close_pending = false;
    CloseWindowLater();
  };
  preflight->Refresh();
}

void InstallerApp::CancelActiveService() {
  switch (active_service) {
    case 1: download->Cancel(); break;
    case 2: install->Cancel(); break;
    default: preflight->Cancel(); break;
  }
}

void InstallerApp::CloseWindowLater() {
  CallAfter([this] {
    if (window != nullptr) window->Close(false);
  });
}

void InstallerApp::OnWindowClose(wxCloseEvent& event) {
  using namespace installer;
  ServiceActivity activity;
  activity.working = controller->state.IsWorking();
  activity.preflight_busy = preflight->IsBusy();
  activity.download_running = download->IsRunning();
  activity.install_busy = install->IsBusy();
  CloseStep step = DecideClose(activity, event.CanVeto());
  if (step == CloseStep::kPassOn) {
    event.Skip();
    return;
  }
  close_pending = true;
  event.Veto();
  switch (step) {
    case CloseStep::kCancelInstall: install->Cancel(); break;
    case CloseStep::kCancelDownload: download->Cancel(); break;
    default: preflight->Cancel(); break;
  }
}

// The host is described afresh for help, as at start-up; should that fail
// now, the description taken at start-up stands in.
installer::Host InstallerApp::CurrentHost() const {
  try {
    return installer::NativeHost();
  } catch (const std::exception&) {
    return preflight->options.host;
  }
}

wxString InstallerApp::CurrentDiagnostics() const {
  return installer::DiagnosticsText(controller->state.status, CurrentHost());
}

void InstallerApp::ShowHelp() {
  using namespace installer;
  Host host = CurrentHost();
  // Always the built-in origin: a test feed's server has no full packages.
  ShowHelpDialog(window, DiagnosticsText(controller->state.status, host),
                 wxString::FromUTF8(FullPackageUrl(config::kAuthorizationApiOrigin, host)),
                 FromConfig(config::kDownloadPageUrl));
}

void InstallerApp::WriteReport() {
  using namespace installer;
  const InstallStatus& status = controller->state.status;
  if (status.stage == Stage::Error || status.stage == Stage::Cancelled) last_failure_ = status;
  // Only failures carry a code; the download's ten reports a second do not
  // pay for a host description.
  if (status.code.empty()) return;
  ReportFailure(status, CurrentDiagnostics(), last_report, platform::UserLocalDataDirectory());
}

void InstallerApp::RouteRetry() {
  using namespace installer;
  RetryRoute route = installer::RouteRetry(controller->state.status.code, active_service);
  if (route == RetryRoute::kNextStep) {
    OfferNextStep();
    return;
  }
  active_service = ServiceOf(route);
  switch (route) {
    case RetryRoute::kDownload: download->Retry(); break;
    case RetryRoute::kInstall: install->Retry(); break;
    default: preflight->Retry(); break;
  }
}

void InstallerApp::OfferNextStep() {
  using namespace installer;
  std::optional<NextStep> step = AskNextStep(window, controller->state.status.message);
  if (step == NextStep::kChangeCacheDirectory) {
    std::optional<std::filesystem::path> picked = AskDownloadDirectory(window);
    if (picked) {
      std::filesystem::path next = ChosenCacheDirectory(*picked, ToString(config::kProductId));
      SwitchCacheDirectory(preflight->options.cache_dir, preflight->retired_cache_dirs, next);
      // Remembered for later runs only once a preflight with it succeeds.
      pending_cache_directory = next;
    } else {
      step.reset();
    }
  }
  if (!step) {
    // Nothing was started: the failure is shown again, so that the user can
    // retry or close.
    if (last_failure_.stage == Stage::Error || last_failure_.stage == Stage::Cancelled) {
      controller->state.SetStatus(last_failure_);
    }
    return;
  }
  active_service = kPreflightService;
  if (*step == NextStep::kChangeInstallDirectory) {
    preflight->Retry();  // back to the location page: these codes all ask for a path
    return;
  }
  if (preflight->IsBusy()) return;
  preflight->ReleaseLock();
  preflight->Start(wxString::FromUTF8(preflight->location()));
}

int InstallerApp::OnRun() {
  int loop_result = wxApp::OnRun();
  return loop_result != 0 ? loop_result : exit_code;
}

int InstallerApp::OnExit() {
  install.reset();
  download.reset();
  preflight.reset();
  return wxApp::OnExit();
}
