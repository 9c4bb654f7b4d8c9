// The preflight service: fetches the release manifest, validates it, picks
// the package for this machine, checks the chosen install location, takes
// the instance lock on the install target and runs the slow disk inspection
// on a worker thread. The outcome is a frozen PreflightResult, published to
// the state model and handed to the owner through `on_ready`.
//
// Threads. Every public operation and every event handler runs on the GUI
// thread. The worker reads `location`, `options`, the manifest and its text,
// which the GUI thread leaves alone while it runs; the only variable both
// touch is `cancel_requested`. The worker reports by posting one thread event.
#ifndef INSTALLER_PREFLIGHT_PREFLIGHT_SERVICE_H_
#define INSTALLER_PREFLIGHT_PREFLIGHT_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// The two steps of the inspection that belong to the download cache, which is
// built on top of this library; the owner binds them to the cache's own
// functions. Left empty, nothing counts as
// reusable (the whole package is planned for) and retired cache directories
// are left alone.
struct PreflightCacheSteps {
  // Bytes of package file `index` already usable from the cache of `result`.
  std::function<uint64_t(const PreflightResult& result, size_t index)> reusable_bytes;
  // Removes this release's downloads for `target` from `cache_dir`. Never throws.
  std::function<void(const std::filesystem::path& cache_dir, const std::filesystem::path& target,
                     const std::string& manifest_text, const ReleasePackage& package)>
      remove_snapshot_downloads;
};

class PreflightService : public wxEvtHandler {
 public:
  // Creates the HTTP session, the timer and the event bindings. Starts nothing.
  PreflightService(InstallerState& state, PreflightOptions options);
  // Stops the worker (after raising `cancel_requested`), the timer, the lock
  // and the request, in that order of importance: returns only once the
  // inspection has stopped.
  ~PreflightService() override;

  PreflightService(const PreflightService&) = delete;
  PreflightService& operator=(const PreflightService&) = delete;

  // Called whenever the service becomes idle after network or worker activity.
  std::function<void()> on_settled;
  // Receives a directory to offer instead of the chosen one (Windows only).
  std::function<void(const wxString&)> on_suggest_location;
  // Receives the result of a successful preflight.
  std::function<void(std::shared_ptr<const PreflightResult>)> on_ready;

  // The owner may change `cache_dir` while the service is idle.
  PreflightOptions options;
  // Earlier cache directories whose downloads of this release are to be
  // removed; the owner appends the old directory when it changes `cache_dir`.
  // Cleared after a successful preflight.
  std::vector<std::filesystem::path> retired_cache_dirs;
  // The download cache's steps of the inspection, set by the owner.
  PreflightCacheSteps cache_steps;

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

  // A manifest request is running, or the worker is.
  bool IsBusy() const { return in_flight_ || worker_.joinable(); }
  // The instance lock on the install target is held.
  bool HoldsLock() const { return lock_ != nullptr; }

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
  void ReleaseLock();
  void Publish(Stage stage);
  void PublishCancelled();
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
