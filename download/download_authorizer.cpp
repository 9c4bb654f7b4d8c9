#include "download/download_authorizer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "download/authorize_answer.h"
#include "download/authorize_request.h"
#include "preflight/secure_manifest_request.h"

namespace installer {

namespace {

bool IsTerminal(WebRequest::State state) {
  return state == WebRequest::State_Unauthorized || state == WebRequest::State_Completed ||
         state == WebRequest::State_Failed || state == WebRequest::State_Cancelled;
}

}  // namespace

DownloadAuthorizer::DownloadAuthorizer(std::string api_origin, bool test_mode, int timeout_ms,
                                       std::string preview_token)
    : timeout_ms(timeout_ms),
      api_origin_(std::move(api_origin)),
      test_mode_(test_mode),
      preview_token_(std::move(preview_token)),
      session_(WebSession::New()),
      timer_(this) {
  Bind(EVT_WEB_REQUEST_STATE, &DownloadAuthorizer::OnNetwork, this);
  Bind(EVT_WEB_REQUEST_DATA, &DownloadAuthorizer::OnData, this);
  Bind(wxEVT_TIMER, &DownloadAuthorizer::OnTimeout, this);
}

DownloadAuthorizer::~DownloadAuthorizer() {
  // The transfer thread queues events to this object; closing the session
  // joins it, so none arrives once the members below start to go. Events
  // already queued die with the handler.
  session_->Close();
  timer_.Stop();
  request_ = WebRequest();
  session_.reset();
  on_outcome = nullptr;
}

void DownloadAuthorizer::Start(const PreflightResult& result, const ReleaseFile& file) {
  if (active_) {
    active_ = false;
    timer_.Stop();
    request_.Cancel();  // its events carry an old id from now on
  }
  const std::string endpoint = AuthorizeEndpoint(api_origin_, test_mode_);
  const std::string& version = result.manifest.version;
  CheckPreviewToken(version, preview_token_);
  if (!session_->IsOpened()) {
    throw PreflightError("network-unavailable", "系统网络服务不可用。", true);
  }
  std::string body = AuthorizeRequestBody(result, file);

  ++request_id_;
  WebRequest request = session_->CreateRequest(this, endpoint, request_id_);
  if (!request.IsOk()) {
    throw PreflightError("network-unavailable", "无法创建下载授权请求。", true);
  }
  request.SetMethod("POST");
  request.SetData(std::move(body), "application/json");
  request.SetStorage(WebRequest::Storage_None);
  request.SetHeader("Accept", "application/json");
  // The token goes only where it is needed: a release build never shows it
  // to the service for a normal version.
  if (IsPreRelease(version)) request.SetHeader("X-TQ-Preview-Token", preview_token_);

  request_ = request;
  file_url_ = file.url;
  body_.clear();
  pending_error_.reset();
  active_ = true;
  timer_.StartOnce(std::max(timeout_ms, 1));
  request_.Start();
}

void DownloadAuthorizer::Cancel() {
  RecordError(PreflightError("cancelled", "已取消申请下载地址。", false));
}

void DownloadAuthorizer::RecordError(PreflightError error) {
  // The first cause wins: a time limit that cancels the request must not be
  // reported as the cancellation that follows from it.
  if (!active_ || pending_error_) return;
  pending_error_ = std::move(error);
  request_.Cancel();
}

void DownloadAuthorizer::OnTimeout(wxTimerEvent&) {
  RecordError(PreflightError("authorize-network", "申请下载地址超时，请检查网络后重试。", true));
}

void DownloadAuthorizer::OnData(WebRequestEvent& event) {
  if (event.GetId() != request_id_ || !active_ || pending_error_) return;
  const std::size_t size = event.GetDataSize();
  if (size > kAuthorizeAnswerLimit - body_.size()) {
    RecordError(PreflightError("authorize-invalid", "下载授权响应超过 64 KiB。", false));
    return;
  }
  body_.append(static_cast<const char*>(event.GetDataBuffer()), size);
}

void DownloadAuthorizer::QueueEvent(wxEvent* event) {
  if (event->GetEventType() == EVT_WEB_REQUEST_DATA) {
    // The layer counts the request's body bytes before it hands over the
    // chunk; only the request itself is touched here, never the members.
    WebRequest request = static_cast<const WebRequestEvent*>(event)->GetRequest();
    if (request.GetBytesReceived() > static_cast<std::int64_t>(kAuthorizeAnswerLimit)) {
      request.Cancel();
    }
  }
  wxEvtHandler::QueueEvent(event);
}

void DownloadAuthorizer::OnNetwork(WebRequestEvent& event) {
  if (event.GetId() != request_id_ || !active_) return;
  const WebRequest::State state = event.GetState();
  if (state == WebRequest::State_Active) {
    if (!SecureManifestRequest(request_)) {
      RecordError(PreflightError("network-policy", "无法启用安全的下载授权请求策略。", false));
    }
    return;
  }
  if (IsTerminal(state)) Finish(event);
}

void DownloadAuthorizer::Finish(const WebRequestEvent& event) {
  active_ = false;
  timer_.Stop();
  AuthorizeOutcome outcome;
  if (pending_error_) {
    outcome.error = std::move(pending_error_);
  } else {
    const WebResponse& response = event.GetResponse();
    const int status = response.IsOk() ? response.GetStatus() : 0;
    if (status == 429) outcome.retry_after = RetryAfterSeconds(response.GetHeader("Retry-After"));
    outcome.error = AuthorizeStatusError(status, event.GetState() == WebRequest::State_Completed,
                                         outcome.retry_after);
    if (!outcome.error) {
      try {
        outcome.signed_url =
            ReadAuthorizeAnswer(body_, file_url_, std::chrono::steady_clock::now());
      } catch (const PreflightError& error) {
        outcome.error = error;
      }
    }
  }
  pending_error_.reset();
  body_.clear();
  body_.shrink_to_fit();
  // A copy, so that the callback may start the next request (which may set
  // a new callback) while it runs.
  std::function<void(AuthorizeOutcome)> callback = on_outcome;
  if (callback) callback(std::move(outcome));
}

}  // namespace installer
