// The download service: turns a successful preflight into a verified set of
// package files in the cache. For each file, in the package's order, the
// worker asks the cache what is already there; when something is missing a
// signed address is obtained and the body is fetched with Range and If-Match
// from where the bytes on disk end; the worker then hashes the file. Lost
// connections, stalls and a busy gateway are retried by the service itself
// (three transfer attempts per file, 1 s then 2 s apart), a refused
// signature is renewed once, rate limits are waited out within a budget,
// and a cancel at any point ends the run with exactly one `on_finished`.
//
// Threads. Every public operation, every state event, both timers and every
// status run on the GUI thread. Blocking disk work (the cache's consistency
// pass and hashing) runs on one worker thread, which touches only the cache
// object, `cancel_` and `verified_`. Body chunks are written to the cache on
// the HTTP layer's transfer thread, inside `QueueEvent`, under `mutex_`: no
// copy to the GUI thread and no wake-up per chunk; the GUI learns of progress
// from a 100 ms poll that only tries the mutex, so a slow disk never blocks
// it.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_SERVICE_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_SERVICE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "app/installer_state.h"
#include "app/preflight_error.h"
#include "download/download_authorizer.h"
#include "download/download_cache.h"
#include "download/download_result.h"
#include "download/transfer_speed.h"
#include "platform/web_request.h"
#include "preflight/preflight_records.h"

namespace installer {

struct DownloadOptions {
  // Passed to the URL rules and the authorizer; with an empty `api_origin`
  // it lets the service download straight from the manifest URL.
  bool test_mode = false;
  std::string api_origin;  // empty: no authorizer
  std::string preview_token;
  // A request that receives nothing for longer than this fails.
  int stall_timeout_ms = 15000;
  // Base delay of automatic retries: this before the second attempt, twice
  // this before the third.
  int retry_delay_ms = 1000;
  // The most time spent per file waiting out the authorization service's
  // rate limit.
  int limited_wait_budget_ms = 60000;
  // Time limit of one authorization request.
  int authorize_timeout_ms = DownloadAuthorizer::kDefaultTimeoutMs;
  // Handed to every cache object (tests fail writes with it).
  DownloadWriteHook write_hook;
};

class DownloadService : public wxEvtHandler {
 public:
  DownloadService(InstallerState& state, DownloadOptions options);
  // Raises the cancel flag, silences the session, waits for the worker and
  // stops the timers; reports nothing more.
  ~DownloadService() override;

  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

  // After every final outcome: all files done, final failure, cancellation.
  std::function<void()> on_finished;
  // When all files are done, before `on_finished`.
  std::function<void(std::shared_ptr<const DownloadResult>)> on_downloaded;

  // Begins a run; ignored while one runs or for an empty pointer.
  void Start(std::shared_ptr<const PreflightResult> preflight);
  // Starts again with the last preflight, unless a run is in progress.
  void Retry();
  // Cancels the run; without one, publishes a cancelled status.
  void Cancel();

  bool IsRunning() const { return running_; }
  const DownloadOptions& options() const { return options_; }

  // Takes the body chunks of the current request on the transfer thread;
  // every other event is queued as usual.
  void QueueEvent(wxEvent* event) override;

 private:
  // The worker's answer, carried by value in the thread event.
  struct WorkResult {
    bool complete = false;  // the file is verified and in place
    std::optional<PreflightError> error;
  };

  void Prepare();
  void Request();
  void Send(const std::string& url);
  void Authorized(AuthorizeOutcome outcome);
  // Under `mutex_`: judges the response once per request.
  void Accepted(const WebResponse& response);
  void OnNetwork(WebRequestEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnWorkerDone(wxThreadEvent& event);
  void Poll();
  void Worker(bool verify);
  void Failed(const PreflightError& error, bool allow_retry);
  void FinishCancelled();
  // Closes the current file's partial before a wait; false when closing
  // failed and the run has ended with that failure.
  bool ClosePartialForWait();
  void Publish(Stage stage, const wxString& text);
  void StopPollTimer();

  InstallerState& state_;
  const DownloadOptions options_;
  std::unique_ptr<WebSession> session_;
  WebRequest request_;
  wxTimer poll_timer_;
  wxTimer retry_timer_;
  std::unique_ptr<DownloadAuthorizer> authorizer_;

  std::shared_ptr<const PreflightResult> preflight_;
  std::shared_ptr<DownloadResult> result_;
  std::optional<SignedUrl> signed_url_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};

  // Shared with the transfer thread; the GUI thread also holds it to touch
  // the cache object while a request is active, or to replace it.
  std::mutex mutex_;
  std::unique_ptr<DownloadCache> cache_;
  std::optional<PreflightError> pending_error_;
  std::string request_url_;
  int request_id_ = 0;  // events of older requests are ignored
  bool accepted_ = false;
  std::uint64_t request_bytes_ = 0;
  std::chrono::steady_clock::time_point last_data_;

  std::atomic<std::uint64_t> received_{0};  // bytes of the current file in the cache
  std::atomic<std::uint64_t> verified_{0};  // bytes of it hashed so far

  // GUI thread only.
  TransferSpeed speed_sampler_;
  double speed_ = 0.0;
  std::uint64_t completed_ = 0;  // bytes of the files finished before this one
  std::uint64_t total_ = 0;
  std::size_t index_ = 0;
  std::uint32_t attempts_ = 0;
  int limited_wait_ms_ = 0;
  bool running_ = false;
  bool request_active_ = false;
  bool cancel_sent_ = false;
  bool reauthorized_ = false;
};

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_SERVICE_H_
