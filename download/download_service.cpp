#include "download/download_service.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "manifest/release_rules.h"
#include "preflight/secure_manifest_request.h"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollTimerId = 1;
constexpr int kRetryTimerId = 2;
constexpr int kPollIntervalMs = 100;
constexpr std::uint32_t kMaxAttempts = 3;
// A signature with less than this left may expire while the body arrives.
constexpr std::chrono::seconds kSignatureMargin{30};

// The worker's single answer to the GUI thread.
wxDEFINE_EVENT(EVT_DOWNLOAD_WORK_DONE, wxThreadEvent);

bool IsTerminal(WebRequest::State state) {
  return state == WebRequest::State_Unauthorized || state == WebRequest::State_Completed ||
         state == WebRequest::State_Failed || state == WebRequest::State_Cancelled;
}

// Failures that may pass by themselves: a lost or stalled connection, a
// server error, a busy authorization gateway, and bytes on disk that the
// server no longer vouches for (discarded first, so the next attempt
// starts clean).
bool RetriedAutomatically(const std::string& code) {
  return code == "download-network" || code == "download-timeout" || code == "download-http" ||
         code == "authorize-gateway" || code == "download-range" ||
         code == "download-identity" || code == "download-size";
}

// Failures after which the bytes on disk cannot be trusted to continue.
bool DiscardsPartial(const std::string& code) {
  return code == "download-range" || code == "download-identity" || code == "download-size";
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

DownloadService::DownloadService(InstallerState& state, DownloadOptions options)
    : state_(state),
      options_(std::move(options)),
      session_(WebSession::New()),
      poll_timer_(this, kPollTimerId),
      retry_timer_(this, kRetryTimerId) {
  if (!options_.api_origin.empty()) {
    authorizer_ = std::make_unique<DownloadAuthorizer>(
        options_.api_origin, options_.test_mode, options_.authorize_timeout_ms,
        options_.preview_token);
    authorizer_->on_outcome = [this](AuthorizeOutcome outcome) { Authorized(std::move(outcome)); };
  }
  Bind(EVT_WEB_REQUEST_STATE, &DownloadService::OnNetwork, this);
  Bind(wxEVT_TIMER, &DownloadService::OnTimer, this);
  Bind(EVT_DOWNLOAD_WORK_DONE, &DownloadService::OnWorkerDone, this);
}

DownloadService::~DownloadService() {
  cancel_ = true;
  // Closing joins the transfer thread: no chunk reaches QueueEvent after it.
  session_->Close();
  if (worker_.joinable()) worker_.join();
  poll_timer_.Stop();
  retry_timer_.Stop();
  authorizer_.reset();
  request_ = WebRequest();
  cache_.reset();
  session_.reset();
}

void DownloadService::Start(std::shared_ptr<const PreflightResult> preflight) {
  if (running_ || !preflight) return;
  preflight_ = std::move(preflight);
  result_ = std::make_shared<DownloadResult>();
  result_->preflight = preflight_;
  attempts_ = 0;
  index_ = 0;
  verified_ = 0;
  received_ = 0;
  completed_ = 0;
  signed_url_.reset();
  reauthorized_ = false;
  limited_wait_ms_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.reset();
  }
  cancel_ = false;
  running_ = true;
  try {
    std::uint64_t total = 0;
    for (const ReleaseFile& file : preflight_->package.files) total = CheckedAdd(total, file.bytes);
    total_ = total;
  } catch (const PreflightError& error) {
    total_ = 0;
    Failed(error, false);
    return;
  }
  Prepare();
}

void DownloadService::Retry() {
  if (!running_ && preflight_) Start(preflight_);
}

void DownloadService::Cancel() {
  if (!running_) {
    InstallStatus status;
    status.stage = Stage::Cancelled;
    status.progress = -1.0;
    state_.SetStatus(std::move(status));
    if (on_finished) on_finished();
    return;
  }
  cancel_ = true;
  retry_timer_.Stop();
  if (request_active_) {
    // Its final state event finishes the run.
    if (!cancel_sent_) {
      cancel_sent_ = true;
      request_.Cancel();
    }
  } else if (authorizer_ && authorizer_->IsActive()) {
    authorizer_->Cancel();  // its outcome finishes the run
  } else if (!worker_.joinable()) {
    FinishCancelled();
  }
  // A running worker sees the flag; its event finishes the run.
}

void DownloadService::Prepare() {
  if (cancel_) {
    FinishCancelled();
    return;
  }
  const std::vector<ReleaseFile>& files = preflight_->package.files;
  if (index_ == files.size()) {
    running_ = false;
    received_ = 0;
    Publish(Stage::DownloadReady, Utf8("安装包已下载并通过大小和 SHA-256 校验。"));
    std::shared_ptr<const DownloadResult> result = result_;
    if (on_downloaded) on_downloaded(result);
    if (on_finished) on_finished();
    return;
  }
  if (!cache_) {
    try {
      auto cache = std::make_unique<DownloadCache>(*preflight_, index_);
      std::lock_guard<std::mutex> lock(mutex_);
      cache_ = std::move(cache);
    } catch (const PreflightError& error) {
      Failed(error, false);
      return;
    } catch (const std::exception&) {
      Failed(PreflightError("cache-invalid", "无法准备下载缓存。", true), false);
      return;
    }
  }
  cache_->write_hook = options_.write_hook;
  const std::uint64_t size = cache_->file.bytes;
  cache_->on_hashed = [this, size](std::uint64_t hashed) {
    verified_ = std::min(hashed, size);
  };
  Publish(Stage::Preparing, wxString());
  Worker(false);
}

void DownloadService::Worker(bool verify) {
  // A status observer may have cancelled the run while the stage before
  // this pass was published; the run has then ended already.
  if (!running_) return;
  verified_ = 0;
  poll_timer_.Start(kPollIntervalMs);
  DownloadCache* cache = cache_.get();
  try {
    worker_ = std::thread([this, cache, verify] {
      WorkResult work;
      try {
        if (verify) {
          cache->Verify(cancel_);
          work.complete = true;
        } else {
          work.complete = cache->Prepare(cancel_);
        }
      } catch (const PreflightError& error) {
        work.error = error;
      } catch (const std::exception&) {
        work.error = PreflightError("disk-write", "读取或保存下载缓存失败。", true);
      }
      auto* event = new wxThreadEvent(EVT_DOWNLOAD_WORK_DONE);
      event->SetPayload(work);
      wxQueueEvent(this, event);
    });
  } catch (const std::system_error&) {
    StopPollTimer();
    Failed(PreflightError("disk-write", "读取或保存下载缓存失败。", true), false);
  }
}

void DownloadService::OnWorkerDone(wxThreadEvent& event) {
  if (worker_.joinable()) worker_.join();
  StopPollTimer();
  const WorkResult work = event.GetPayload<WorkResult>();
  if (cancel_) {
    FinishCancelled();
    return;
  }
  if (work.error) {
    Failed(*work.error, false);
    return;
  }
  received_ = cache_->written;
  if (!work.complete) {
    Request();
    return;
  }
  result_->files.push_back(cache_->payload_path);
  completed_ += cache_->file.bytes;
  received_ = 0;
  verified_ = 0;
  ++index_;
  attempts_ = 0;
  reauthorized_ = false;
  limited_wait_ms_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.reset();
  }
  Prepare();
}

void DownloadService::Request() {
  const ReleaseFile& file = preflight_->package.files[index_];
  try {
    ValidateUrl(file.url, options_.test_mode);
    if (authorizer_) {
      if (signed_url_ && signed_url_->file_url == file.url &&
          Fresh(*signed_url_, Clock::now(), kSignatureMargin)) {
        Send(signed_url_->url);
        return;
      }
      signed_url_.reset();
      authorizer_->Start(*preflight_, file);  // answers in Authorized
    } else if (!options_.test_mode) {
      throw PreflightError("api-unconfigured", "正式下载授权地址尚未配置，请使用本地测试入口。",
                           false);
    } else {
      Send(file.url);
    }
  } catch (const PreflightError& error) {
    Failed(error, false);
  }
}

void DownloadService::Authorized(AuthorizeOutcome outcome) {
  if (!running_) return;
  if (cancel_) {
    FinishCancelled();
    return;
  }
  if (outcome.signed_url) {
    signed_url_ = std::move(outcome.signed_url);
    Send(signed_url_->url);
    return;
  }
  const PreflightError error =
      outcome.error ? *outcome.error
                    : PreflightError("authorize-network", "无法连接下载授权服务，请检查网络。", true);
  if (error.code == "authorize-limited" && outcome.retry_after > 0 &&
      static_cast<std::int64_t>(outcome.retry_after) * 1000 + limited_wait_ms_ <=
          options_.limited_wait_budget_ms) {
    if (!ClosePartialForWait()) return;
    limited_wait_ms_ += outcome.retry_after * 1000;
    Publish(Stage::RetryWaiting,
            Utf8("下载请求较多，" + std::to_string(outcome.retry_after) + " 秒后重新申请..."));
    retry_timer_.StartOnce(outcome.retry_after * 1000);
    return;
  }
  if (error.code == "authorize-gateway") {
    if (!ClosePartialForWait()) return;
    ++attempts_;
    Failed(error, true);
    return;
  }
  Failed(error, false);
}

bool DownloadService::ClosePartialForWait() {
  std::optional<PreflightError> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      if (cache_) cache_->Close();
    } catch (const PreflightError& close_error) {
      error = close_error;
    }
  }
  if (!error) return true;
  Failed(*error, false);
  return false;
}

void DownloadService::Send(const std::string& url) {
  try {
    if (!session_->IsOpened()) {
      throw PreflightError("network-unavailable", "系统网络服务不可用。", true);
    }
    int id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = ++request_id_;
    }
    WebRequest request = session_->CreateRequest(this, url, id);
    if (!request.IsOk()) {
      throw PreflightError("network-unavailable", "无法创建下载请求。", true);
    }
    request.SetStorage(WebRequest::Storage_None);
    request.SetHeader("Accept-Encoding", "identity");
    const std::uint64_t received = received_;
    if (received > 0) {
      request.SetHeader("Range", "bytes=" + std::to_string(received) + "-");
      request.SetHeader("If-Match", cache_->etag);
    }
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_error_.reset();
      accepted_ = false;
      request_bytes_ = 0;
      request_url_ = url;
      last_data_ = now;
    }
    speed_sampler_.Reset(now, 0);
    request_ = request;
    request_active_ = true;
    cancel_sent_ = false;
    speed_ = 0.0;
    ++attempts_;
    poll_timer_.Start(kPollIntervalMs);
    Publish(Stage::Downloading, wxString());
    request_.Start();
  } catch (const PreflightError& error) {
    Failed(error, false);
  }
}

void DownloadService::QueueEvent(wxEvent* event) {
  if (event->GetEventType() != EVT_WEB_REQUEST_DATA) {
    wxEvtHandler::QueueEvent(event);
    return;
  }
  // The chunk is consumed here, on the transfer thread; the event is never
  // delivered.
  std::unique_ptr<wxEvent> owned(event);
  const auto* data = static_cast<const WebRequestEvent*>(event);
  std::lock_guard<std::mutex> lock(mutex_);
  if (data->GetId() != request_id_ || !cache_ || cancel_ || pending_error_) return;
  try {
    Accepted(data->GetResponse());
    cache_->Write(data->GetDataBuffer(), data->GetDataSize());
    received_ = cache_->written;
    request_bytes_ += data->GetDataSize();
    last_data_ = Clock::now();
  } catch (const PreflightError& error) {
    pending_error_ = error;
  } catch (const std::exception&) {
    pending_error_ = PreflightError("disk-write", "写入下载缓存失败。", true);
  }
}

void DownloadService::Accepted(const WebResponse& response) {
  if (accepted_) return;
  if (!response.IsOk() || response.GetStatus() == 0) {
    throw PreflightError("download-network", "无法连接下载服务器，请检查网络。", true);
  }
  DownloadResponse judged;
  judged.status = response.GetStatus();
  judged.url = response.GetURL();
  judged.content_range = response.GetHeader("Content-Range");
  judged.content_length = response.GetHeader("Content-Length");
  judged.etag = response.GetHeader("ETag");
  judged.content_encoding = response.GetHeader("Content-Encoding");
  cache_->Accept(judged, request_url_);
  received_ = cache_->written;
  accepted_ = true;
}

void DownloadService::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == kPollTimerId) {
    Poll();
  } else if (event.GetId() == kRetryTimerId && running_) {
    Prepare();
  }
}

void DownloadService::Poll() {
  if (worker_.joinable()) {
    if (!cancel_) Publish(verified_ > 0 ? Stage::Verifying : state_.status.stage, wxString());
    return;
  }
  if (!request_active_) return;
  bool failing = false;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a chunk is being written; next tick
    const Clock::time_point now = Clock::now();
    speed_ = speed_sampler_.Sample(now, request_bytes_);
    if (!pending_error_ && now - last_data_ > std::chrono::milliseconds(options_.stall_timeout_ms)) {
      pending_error_ = PreflightError("download-timeout", "下载连接超时，请检查网络。", true);
    }
    failing = pending_error_.has_value();
  }
  if (failing) {
    if (!cancel_sent_) {
      cancel_sent_ = true;
      request_.Cancel();
    }
    return;
  }
  if (!cancel_) Publish(Stage::Downloading, wxString());
}

void DownloadService::OnNetwork(WebRequestEvent& event) {
  if (event.GetId() != request_id_) return;  // an older request
  const WebRequest::State state = event.GetState();
  if (state == WebRequest::State_Active) {
    if (!SecureManifestRequest(request_)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_error_ = PreflightError("network-policy", "无法启用安全下载策略。", false);
      }
      if (request_active_ && !cancel_sent_) {
        cancel_sent_ = true;
        request_.Cancel();
      }
    }
    return;
  }
  if (!IsTerminal(state) || !request_active_) return;

  request_active_ = false;
  StopPollTimer();
  std::optional<PreflightError> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_error_ && !cancel_) {
      try {
        if (!accepted_) Accepted(event.GetResponse());
        if (state != WebRequest::State_Completed) {
          throw PreflightError("download-network", "下载连接已中断，请检查网络。", true);
        }
        if (cache_->written != cache_->file.bytes) {
          throw PreflightError("download-network", "下载连接提前结束，正在保留断点。", true);
        }
      } catch (const PreflightError& check_error) {
        error = check_error;
      } catch (const std::exception&) {
        error = PreflightError("disk-write", "保存下载文件失败。", true);
      }
    }
    // A complete file is closed by the worker's verification, which syncs it
    // first: syncing a large file here would stall the window for as long as
    // the disk needs. What stays behind for a resume is synced now.
    const bool complete = !pending_error_ && !cancel_ && !error;
    if (!complete) {
      try {
        cache_->Close();
      } catch (const PreflightError& close_error) {
        if (!error) error = close_error;
      }
    }
    if (pending_error_) error = pending_error_;
  }

  if (cancel_) {
    FinishCancelled();
    return;
  }
  if (error) {
    if (error->code == "download-forbidden" && authorizer_ && !reauthorized_) {
      // The signature was refused: one fresh one per file, and the refused
      // request does not count as an attempt.
      reauthorized_ = true;
      signed_url_.reset();
      --attempts_;
      Prepare();
      return;
    }
    Failed(*error, true);
    return;
  }
  Publish(Stage::Verifying, wxString());
  Worker(true);
}

void DownloadService::Failed(const PreflightError& error, bool allow_retry) {
  StopPollTimer();
  if (DiscardsPartial(error.code)) {
    bool cleared = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        if (cache_) cache_->Reset();
        received_ = 0;
      } catch (const std::exception&) {
        cleared = false;
      }
    }
    if (!cleared) {
      Failed(PreflightError("disk-write", "无法清理无效下载断点。", true), false);
      return;
    }
  }
  if (allow_retry && RetriedAutomatically(error.code) && error.retryable &&
      attempts_ < kMaxAttempts) {
    Publish(Stage::RetryWaiting, Utf8("连接中断，正在重试（" + std::to_string(attempts_ + 1) + "/" +
                                      std::to_string(kMaxAttempts) + "）..."));
    const std::uint32_t doublings = attempts_ > 0 ? attempts_ - 1 : 0;
    retry_timer_.StartOnce(options_.retry_delay_ms << doublings);
    return;
  }
  running_ = false;
  InstallStatus status;
  status.stage = Stage::Error;
  status.message = Utf8(error.what());
  status.code = error.code;
  status.retryable = error.retryable;
  status.preflight = preflight_;
  status.progress = -1.0;
  state_.SetStatus(std::move(status));
  if (on_finished) on_finished();
}

void DownloadService::FinishCancelled() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      if (cache_) cache_->Close();
    } catch (const PreflightError&) {
      // What was written stays on disk; the next run's consistency pass
      // judges it.
    }
  }
  running_ = false;
  StopPollTimer();
  retry_timer_.Stop();
  Publish(Stage::Cancelled, wxString());
  if (on_finished) on_finished();
}

void DownloadService::StopPollTimer() { poll_timer_.Stop(); }

void DownloadService::Publish(Stage stage, const wxString& text) {
  const std::uint64_t received = received_;
  const std::uint64_t verified = verified_;
  InstallStatus status;
  status.stage = stage;
  status.message = text;
  status.done_bytes = std::min(received + completed_, total_);
  status.total_bytes = total_;
  status.bytes_per_second = stage == Stage::Downloading ? speed_ : 0.0;
  status.preflight = preflight_;
  if (stage == Stage::DownloadReady) status.download = result_;
  if (total_ == 0) {
    status.progress = -1.0;
  } else if (stage == Stage::DownloadReady) {
    status.progress = 0.8;
  } else {
    const double total = static_cast<double>(total_);
    const double completed = static_cast<double>(completed_);
    status.progress = 0.02 +
                      0.7 * (static_cast<double>(std::max(verified, received)) + completed) / total +
                      0.08 * (static_cast<double>(verified) + completed) / total;
  }
  state_.SetStatus(std::move(status));
}

}  // namespace installer
