// The preflight service: fetches the release manifest, validates it, picks
// the package for this machine, checks the chosen install location, takes
// the instance lock on the install target and runs the slow disk inspection
// on a worker thread. The outcome is a frozen PreflightResult, published to
// the state model and handed to the owner through `on_ready`.
//
// Threads. Every public operation and every event handler runs on the GUI
// thread, except `QueueEvent`, which the HTTP layer calls on its transfer
// thread and which reads only the event's own request. The worker reads
// `location`, `options`, the manifest and its text, which the GUI thread
// leaves alone while it runs; the only variable both touch is
// `cancel_requested`. The worker reports by posting one thread event.
#ifndef INSTALLER_PREFLIGHT_PREFLIGHT_SERVICE_H_
#define INSTALLER_PREFLIGHT_PREFLIGHT_SERVICE_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "app/installer_state.h"
#include "app/preflight_error.h"
#include "manifest/release_manifest.h"
#include "platform/web_request.h"
#include "preflight/preflight_records.h"

namespace installer {

class TargetLock;

class PreflightService : public wxEvtHandler {
 public:
  // Creates the HTTP session, the timer and the event bindings. Starts nothing.
  PreflightService(InstallerState& state, PreflightOptions options);
  // Raises the cancel flag, silences the request, waits for the worker, then
  // lets go of the timer, the lock and the session: destruction waits for the
  // inspection to stop.
  ~PreflightService() override;

  PreflightService(const PreflightService&) = delete;
  PreflightService& operator=(const PreflightService&) = delete;

  // Called whenever the service becomes idle after network or worker activity.
  std::function<void()> on_settled;
  // Receives a directory to offer instead of the chosen one (Windows only).
  std::function<void(const wxString&)> on_suggest_location;
  // The window's rule for the directory the product goes into, for a
  // location the user named; set with `on_suggest_location`. Left empty, the
  // location itself is that directory.
  std::function<std::filesystem::path(const std::filesystem::path&)> product_directory;
  // Receives the result of a successful preflight.
  std::function<void(std::shared_ptr<const PreflightResult>)> on_ready;

  // The owner may change `cache_dir` while the service is idle.
  PreflightOptions options;
  // Earlier cache directories whose downloads of this release are to be
  // removed; the owner appends the old directory when it changes `cache_dir`.
  // Cleared after a successful preflight.
  std::vector<std::filesystem::path> retired_cache_dirs;

  // Starts fetching the manifest unless a fetch or the worker runs, or a
  // manifest is already held. Before `Start`, a failure is only remembered.
  void Refresh();
  // The user confirmed `location`: inspect it as soon as a manifest is at hand.
  void Start(const wxString& location);
  // Selects the package, checks the location, takes the lock and launches
  // the worker.
  void Inspect();
  // The user asked to retry: refetch, re-inspect or return to the location
  // choice, depending on the failed status's code.
  void Retry();
  // Cancels the fetch or the inspection.
  void Cancel();
  // Releases the lock and publishes `error` as a Stage::Error status.
  void Fail(const PreflightError& error);
  // Releases the instance lock, e.g. before the owner restarts the preflight
  // in place after the user freed space. Only while the service is idle.
  void ReleaseLock();
  // The location of the last `Start`, UTF-8.
  const std::string& location() const { return location_; }

  // A manifest request is running, or the worker is.
  bool IsBusy() const { return in_flight_ || worker_.joinable(); }
  // The instance lock on the install target is held.
  bool HoldsLock() const { return lock_ != nullptr; }

  // Called on the HTTP layer's transfer thread for every event of the
  // manifest request. Queues each one as usual, but stops the request right
  // there once more than 1 MiB has arrived: a feed streamed without end
  // would otherwise pile up in the event queue for as long as the GUI
  // thread is busy. `OnData` still records the cause.
  void QueueEvent(wxEvent* event) override;

 private:
  // The worker's result, carried by the thread event.
  struct Outcome {
    std::shared_ptr<PreflightResult> result;  // empty on failure
    std::optional<PreflightError> error;      // engaged on failure
  };

  void OnNetwork(WebRequestEvent& event);
  void OnData(WebRequestEvent& event);
  void OnTimeout(wxTimerEvent& event);
  void OnWorkerDone(wxThreadEvent& event);

  // The inspection proper; runs on the worker thread.
  Outcome RunWorker(const ReleasePackage& package,
                    const std::vector<std::filesystem::path>& retired) const;
  // Records the first error of a running request and cancels the request.
  void RecordPending(PreflightError error);
  // Throws the terminal state of the manifest request as an error, if it is one.
  void CheckResponse(const WebRequestEvent& event) const;
  void FetchFailed(const PreflightError& error);
  void Publish(Stage stage);
  void Settle();

  InstallerState& state_;
  std::unique_ptr<WebSession> session_;
  WebRequest request_;
  wxTimer timer_;

  std::string body_;           // manifest bytes received so far
  std::string manifest_text_;  // the body of the last parsed manifest
  std::string location_;       // the confirmed install location, UTF-8
  std::optional<ReleaseManifest> manifest_;
  std::optional<PreflightError> last_error_;     // of the last fetch, kept for Start
  std::optional<PreflightError> pending_error_;  // first error while a request runs
  std::unique_ptr<TargetLock> lock_;             // from Inspect until failure or cancel

  std::thread worker_;
  std::atomic<bool> cancel_requested_{false};
  bool started_ = false;     // results go on to inspection, failures are published
  bool in_flight_ = false;   // a manifest request is running
  bool fetch_done_ = false;  // the last fetch attempt has ended
};

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_PREFLIGHT_SERVICE_H_
