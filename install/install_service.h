// The install service: drives a verified download to an installed and
// launched application through the platform backend, publishing every step
// to the state model, and offers Retry, Cancel and Launch.
//
// Threads. Every public operation and the outcome handler run on the GUI
// thread. At most one worker (install run) or launch thread exists; it
// touches only the backend, the stored result (read-only) and the two atomic
// flags, and reports by queueing `Outcome`s to this handler. `busy` is GUI
// thread only, and the thread is joined before `busy` is cleared.
//
// Cancellation is possible until the worker locks it, right before the
// installing itself begins; from then on the run always finishes.
#ifndef INSTALLER_INSTALL_INSTALL_SERVICE_H_
#define INSTALLER_INSTALL_INSTALL_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "app/installer_state.h"
#include "app/preflight_error.h"
#include "download/download_result.h"
#include "install/install_backend.h"

namespace installer {

// What a thread hands to the GUI thread. Stages Verifying, Authorizing,
// Installing and Launching are progress reports; any other stage is final.
struct Outcome {
  Stage stage = Stage::Success;
  uint32_t exit_code = 0;
  std::optional<PreflightError> error;
  double progress = -1.0;
  bool launch_attempted = false;
  bool launched = false;
};

class InstallService : public wxEvtHandler {
 public:
  InstallService(InstallerState& state, std::unique_ptr<InstallBackend> backend,
                 bool launch_after_install);
  // Asks a running thread to stop where it still may, and waits for it.
  ~InstallService() override;

  InstallService(const InstallService&) = delete;
  InstallService& operator=(const InstallService&) = delete;

  std::function<void()> on_finished;
  std::function<void()> on_launched;

  void Publish(Stage stage, const wxString& text);
  void Start(std::shared_ptr<const DownloadResult> result);
  void Retry();
  void Cancel();
  void Launch();

  bool IsBusy() const { return busy_; }

 private:
  void RunInstall();
  void RunLaunch();
  void Queue(const Outcome& outcome);
  // Installs a reporter that maps the backend's fraction f to base + span·f.
  void InstallReporter(Stage stage, double base, double span);
  void OnOutcome(wxThreadEvent& event);
  void SetStatusFromState(const std::function<void(InstallStatus&)>& change);
  InstallStatus BaseStatus(Stage stage) const;

  InstallerState& state_;
  std::unique_ptr<InstallBackend> backend_;
  const bool launch_after_install_;
  std::shared_ptr<const DownloadResult> result_;
  std::thread worker_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> cancel_locked_{false};
  bool busy_ = false;
  double last_reported_ = -1.0;  // worker thread only
};

}  // namespace installer

#endif  // INSTALLER_INSTALL_INSTALL_SERVICE_H_
