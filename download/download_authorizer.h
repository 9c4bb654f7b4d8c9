// The client of the download authorization service: for one file of one
// manifest it POSTs to "<origin>/installer/v1/download-url" and turns the
// answer into a short-lived signed address, or into the error that explains
// why there is none. Exactly one AuthorizeOutcome per started request.
//
// Threads. Everything runs on the GUI thread: `Start`, `Cancel`, the
// request's state and data events (queued to this handler) and the time
// limit's timer. `QueueEvent` runs on the transfer thread but reads only the
// event's own request, so nothing is shared and there are no locks.
//
// Bounds. The answer is kept only up to 64 KiB (one byte more cancels the
// request, on the transfer thread, so at most one more chunk waits in the
// event queue), the request has a hard time limit, and redirects are never
// followed: a 3xx answer is judged by its own status.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_AUTHORIZER_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_AUTHORIZER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/event.h>
#include <wx/timer.h>

#include "app/preflight_error.h"
#include "download/signed_url.h"
#include "manifest/release_manifest.h"
#include "platform/web_request.h"
#include "preflight/preflight_records.h"

namespace installer {

// What one authorization request ended in: exactly one of `signed_url` and
// `error` is set.
struct AuthorizeOutcome {
  std::optional<SignedUrl> signed_url;
  std::optional<PreflightError> error;
  // The service's Retry-After seconds when it answered 429 with a usable
  // header; -1 otherwise.
  int retry_after = -1;
};

class DownloadAuthorizer : public wxEvtHandler {
 public:
  // The time limit the download service gives every request.
  static constexpr int kDefaultTimeoutMs = 15000;

  // Stores the settings and creates the authorizer's own HTTP session.
  // Starts nothing.
  DownloadAuthorizer(std::string api_origin, bool test_mode, int timeout_ms,
                     std::string preview_token);
  // Silences the session first (no event reaches a half-destroyed object),
  // then lets everything go without delivering an outcome.
  ~DownloadAuthorizer() override;

  DownloadAuthorizer(const DownloadAuthorizer&) = delete;
  DownloadAuthorizer& operator=(const DownloadAuthorizer&) = delete;

  // Called once per request with its outcome; may be empty. It may call
  // `Start` again.
  std::function<void(AuthorizeOutcome)> on_outcome;

  // Time limit of one request, read by each `Start`.
  int timeout_ms;

  // Starts the request for `file` of the manifest in `result`. Throws
  // "api-invalid", "preview-access" or "network-unavailable" before anything
  // is sent, leaving the authorizer idle; every later failure arrives through
  // `on_outcome`. Meant for an idle authorizer: a request still running is
  // abandoned without an outcome.
  void Start(const PreflightResult& result, const ReleaseFile& file);
  // Stops the running request; its outcome then carries "cancelled", unless
  // an earlier cause (the time limit, an oversize answer) was recorded first.
  void Cancel();
  // A request runs and its outcome has not been delivered yet.
  bool IsActive() const { return active_; }

  void OnNetwork(WebRequestEvent& event);
  void OnData(WebRequestEvent& event);

  // Called on the HTTP layer's transfer thread for every event of the
  // request. Queues each one as usual, but stops the request right there
  // once more than 64 KiB have arrived: an answer streamed without end
  // would otherwise pile up in the event queue for as long as the GUI
  // thread is busy. `OnData` still records the cause.
  void QueueEvent(wxEvent* event) override;

 private:
  void OnTimeout(wxTimerEvent& event);
  // Keeps the first error of the running request and stops the request.
  void RecordError(PreflightError error);
  void Finish(const WebRequestEvent& event);

  const std::string api_origin_;
  const bool test_mode_;
  const std::string preview_token_;
  std::unique_ptr<WebSession> session_;
  WebRequest request_;
  int request_id_ = 0;  // events of earlier requests carry older ids
  wxTimer timer_;
  std::string file_url_;
  std::string body_;
  std::optional<PreflightError> pending_error_;
  bool active_ = false;
};

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_AUTHORIZER_H_
