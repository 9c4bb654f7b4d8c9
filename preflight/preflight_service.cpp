#include "preflight/preflight_service.h"

#include <cstdint>
#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "download/download_cache.h"
#include "download/download_pruning.h"
#include "manifest/host.h"
#include "manifest/manifest_parser.h"
#include "manifest/release_rules.h"
#include "preflight/install_target.h"
#include "preflight/location_rules.h"
#include "preflight/path_inspection.h"
#include "preflight/secure_manifest_request.h"
#include "preflight/target_lock.h"
#include "preflight/volume_space.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

// The manifest is small; anything larger is refused while it arrives.
constexpr size_t kManifestBodyLimit = 1048576;

// The install target for `location`: on macOS the product's bundle inside it.
fs::path InstallTarget(const std::string& location, const PreflightOptions& options) {
  fs::path target(location);
  if (options.host.platform == "macos") target /= ProductBundleName(options.product_id);
  return target;
}

bool IsTerminal(WebRequest::State state) {
  return state == WebRequest::State_Unauthorized || state == WebRequest::State_Completed ||
         state == WebRequest::State_Failed || state == WebRequest::State_Cancelled;
}

}  // namespace

PreflightService::PreflightService(InstallerState& state, PreflightOptions options)
    : options(std::move(options)), state_(state), session_(WebSession::New()), timer_(this) {
  Bind(EVT_WEB_REQUEST_STATE, &PreflightService::OnNetwork, this);
  Bind(EVT_WEB_REQUEST_DATA, &PreflightService::OnData, this);
  Bind(wxEVT_TIMER, &PreflightService::OnTimeout, this);
  Bind(wxEVT_THREAD, &PreflightService::OnWorkerDone, this);
}

PreflightService::~PreflightService() {
  cancel_requested_ = true;
  // No request event may reach this object once its members start to go.
  session_->Close();
  if (worker_.joinable()) worker_.join();
  timer_.Stop();
  lock_.reset();
  request_ = WebRequest();
  session_.reset();
}

void PreflightService::Refresh() {
  if (in_flight_ || worker_.joinable() || manifest_) return;
  fetch_done_ = false;
  last_error_.reset();
  pending_error_.reset();
  body_.clear();
  try {
    CheckHostSupported(options.host);
    if (options.feed_url.empty()) {
      throw PreflightError("feed-unconfigured", "正式版本地址尚未配置，请使用本地测试入口。", false);
    }
    ValidateUrl(options.feed_url, options.test_mode);
    if (!session_->IsOpened()) {
      throw PreflightError("network-unavailable", "系统网络服务不可用。", true);
    }
    WebRequest request = session_->CreateRequest(this, options.feed_url);
    if (!request.IsOk()) {
      throw PreflightError("network-unavailable", "无法创建版本请求。", true);
    }
    request.SetStorage(WebRequest::Storage_None);
    request.SetHeader("Accept", "application/json");
    request.SetHeader("Cache-Control", "no-cache, no-store");
    request.SetHeader("Pragma", "no-cache");
    request.SetMethod("GET");
    request_ = request;
    in_flight_ = true;
    timer_.StartOnce(std::max(options.timeout_ms, 1));
    request_.Start();
  } catch (const PreflightError& error) {
    fetch_done_ = true;
    last_error_ = error;
    if (started_) Fail(error);
  }
}

void PreflightService::Start(const wxString& location) {
  if (worker_.joinable() || lock_) return;
  started_ = true;
  cancel_requested_ = false;
  location_ = std::string(location.utf8_str());
  Publish(Stage::Fetching);
  if (manifest_) {
    Inspect();
  } else if (!in_flight_) {
    if (fetch_done_ && last_error_) {
      Fail(*last_error_);  // the early fetch already failed
    } else {
      Refresh();
    }
  }
  // A request in flight continues and inspects when it ends.
}

void PreflightService::Inspect() {
  if (worker_.joinable()) return;  // one inspection at a time
  Publish(Stage::Preparing);
  try {
    if (!manifest_) throw PreflightError("no-version", "当前没有可安装的发布版本。", true);
    ReleasePackage package = SelectPackage(*manifest_, options.host, options.installer_version);
    ValidateInstallPath(location_, options.host.platform);
    // The new lock is taken before the old one goes, so a lock this service
    // still holds on the same target refuses the second acquisition.
    auto lock = std::make_unique<TargetLock>(InstallTarget(location_, options));
    lock_ = std::move(lock);
    std::vector<fs::path> retired = retired_cache_dirs;
    worker_ = std::thread([this, package = std::move(package), retired = std::move(retired)] {
      auto* event = new wxThreadEvent();
      event->SetPayload(RunWorker(package, retired));
      wxQueueEvent(this, event);
    });
  } catch (const PreflightError& error) {
    if (error.code == "no-version") {
      manifest_.reset();
      manifest_text_.clear();
    }
    Fail(error);
  } catch (const std::system_error&) {
    // Path and lock handling (filesystem_error), or a worker that could not
    // be started: either way no inspection runs and no lock stays behind.
    Fail(PreflightError("path-inaccessible", "无法取得安装目标身份。", false));
  }
}

void PreflightService::Retry() {
  if (in_flight_ || worker_.joinable()) return;
  cancel_requested_ = false;
  const std::string code = state_.status.code;
  if (code == "download-missing") {
    ReleaseLock();
    manifest_.reset();
    manifest_text_.clear();
    started_ = true;
    Publish(Stage::Fetching);
    Refresh();
    return;
  }
  if (!NeedsPathSelection(code)) {
    if (manifest_) {
      Inspect();
    } else {
      Publish(Stage::Fetching);
      Refresh();
    }
    return;
  }
  ReleaseLock();
  if (options.host.platform == "windows" && code == "installed-unknown" && on_suggest_location) {
    const fs::path normalised = fs::path(location_).lexically_normal();
    const fs::path product = product_directory ? product_directory(normalised) : normalised;
    const fs::path suggestion =
        SuggestedWindowsDirectory(product, options.product_id, product == normalised);
    on_suggest_location(wxString::FromUTF8(suggestion.string()));
  }
  Publish(Stage::Location);
}

void PreflightService::Cancel() {
  cancel_requested_ = true;
  if (in_flight_) {
    RecordPending(PreflightError("cancelled", "已取消获取版本。", false));
    request_.Cancel();
  } else if (worker_.joinable()) {
    // The thread event handler publishes the cancellation.
  } else {
    ReleaseLock();
    Publish(Stage::Cancelled);
    Settle();
  }
}

void PreflightService::Fail(const PreflightError& error) {
  ReleaseLock();
  InstallStatus status;
  status.stage = Stage::Error;
  status.message = wxString::FromUTF8(error.what());
  status.code = error.code;
  status.retryable = error.retryable || NeedsPathSelection(error.code);
  state_.SetStatus(std::move(status));
}

void PreflightService::ReleaseLock() { lock_.reset(); }

void PreflightService::RecordPending(PreflightError error) {
  if (!in_flight_ || pending_error_) return;
  pending_error_ = std::move(error);
  request_.Cancel();
}

void PreflightService::OnData(WebRequestEvent& event) {
  if (event.GetRequest().GetNativeHandle() != request_.GetNativeHandle()) return;
  if (!in_flight_ || pending_error_) return;
  if (body_.size() + event.GetDataSize() > kManifestBodyLimit) {
    RecordPending(PreflightError("manifest-invalid", "版本清单超过 1 MiB。", false));
    return;
  }
  body_.append(static_cast<const char*>(event.GetDataBuffer()), event.GetDataSize());
}

void PreflightService::QueueEvent(wxEvent* event) {
  if (event->GetEventType() == EVT_WEB_REQUEST_DATA) {
    // The layer counts the request's body bytes before it hands over the
    // chunk; only the event's own request is touched here, never a member.
    WebRequest request = static_cast<const WebRequestEvent*>(event)->GetRequest();
    if (request.GetBytesReceived() > static_cast<std::int64_t>(kManifestBodyLimit)) {
      request.Cancel();
    }
  }
  wxEvtHandler::QueueEvent(event);
}

void PreflightService::OnTimeout(wxTimerEvent&) {
  RecordPending(PreflightError("network-timeout", "获取版本超时，请检查网络后重试。", true));
}

void PreflightService::OnNetwork(WebRequestEvent& event) {
  if (event.GetRequest().GetNativeHandle() != request_.GetNativeHandle()) return;
  const WebRequest::State state = event.GetState();
  if (state == WebRequest::State_Active) {
    if (in_flight_ && !SecureManifestRequest(request_)) {
      RecordPending(PreflightError("network-policy", "无法启用安全的版本请求策略。", false));
    }
    return;
  }
  if (!IsTerminal(state) || !in_flight_) return;

  in_flight_ = false;
  fetch_done_ = true;
  timer_.Stop();
  if (cancel_requested_) {
    ReleaseLock();
    Publish(Stage::Cancelled);
  } else {
    try {
      if (pending_error_) throw *pending_error_;
      CheckResponse(event);
      // The URL that actually answered must itself pass the URL rules.
      ValidateUrl(event.GetResponse().GetURL(), options.test_mode);
      ReleaseManifest parsed = ParseManifest(body_, options.test_mode, options.product_id);
      if (!options.channel.empty()) CheckReleaseChannel(parsed.version, options.channel);
      manifest_ = std::move(parsed);
      manifest_text_ = std::move(body_);
      body_.clear();
      if (started_) Inspect();
    } catch (const PreflightError& error) {
      FetchFailed(error);
    }
    if (in_flight_ || worker_.joinable()) return;
  }
  Settle();
}

void PreflightService::CheckResponse(const WebRequestEvent& event) const {
  const WebRequest::State state = event.GetState();
  const int status = event.GetResponse().IsOk() ? event.GetResponse().GetStatus() : 0;
  if (status == 407) {
    throw PreflightError("proxy-auth", "公司代理要求认证，请登录系统代理或联系网络管理员后重试。",
                         true);
  }
  if (state == WebRequest::State_Unauthorized || status == 401) {
    throw PreflightError("network-auth", "版本地址要求认证；仅支持公开读取的清单。", true);
  }
  if (status == 204 || status == 404) {
    throw PreflightError("no-version", "当前没有可安装的发布版本。", true);
  }
  if (status >= 300 && status <= 399) {
    throw PreflightError("manifest-redirect", "版本地址发生重定向，拒绝使用。", false);
  }
  if (state != WebRequest::State_Completed || status != 200) {
    throw PreflightError("network-error", "获取版本失败，请检查网络后重试。", true);
  }
}

void PreflightService::FetchFailed(const PreflightError& error) {
  last_error_ = error;
  if (started_) Fail(error);
}

PreflightService::Outcome PreflightService::RunWorker(
    const ReleasePackage& package, const std::vector<fs::path>& retired) const {
  Outcome outcome;
  try {
    auto result = std::make_shared<PreflightResult>();
    result->manifest = *manifest_;
    result->package = package;
    result->manifest_text = manifest_text_;

    PathInspection paths = InspectPaths(location_, options.cache_dir, options.host,
                                        cancel_requested_, options.product_id, manifest_text_);
    if (!retired.empty()) {
      for (const fs::path& directory : retired) {
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(directory, error);
        if (error || canonical == paths.cache_dir) continue;
        RemoveSnapshotDownloads(canonical, paths.target, manifest_text_, package);
      }
      // The removal may have freed space on the volumes just inspected.
      paths = InspectPaths(location_, options.cache_dir, options.host, cancel_requested_,
                           options.product_id, manifest_text_);
    }
    result->install_action =
        CheckInstalledVersion(result->manifest.version, paths.installed_version.value_or(""));
    result->paths = std::move(paths);

    uint64_t download_bytes = 0;
    for (size_t index = 0; index < package.files.size(); ++index) {
      const uint64_t bytes = package.files[index].bytes;
      const uint64_t reusable = DownloadCache(*result, index).ReusableBytes();
      download_bytes = CheckedAdd(download_bytes, bytes - std::min(reusable, bytes));
    }
    result->space = CheckSpace(package, result->paths, download_bytes);
    outcome.result = std::move(result);
  } catch (const PreflightError& error) {
    outcome.error = error;
  } catch (const std::exception&) {
    outcome.error = PreflightError("preflight-error", "读取预检信息失败。", false);
  }
  return outcome;
}

void PreflightService::OnWorkerDone(wxThreadEvent& event) {
  if (worker_.joinable()) worker_.join();
  const Outcome outcome = event.GetPayload<Outcome>();
  if (cancel_requested_) {
    ReleaseLock();
    Publish(Stage::Cancelled);
  } else if (outcome.error) {
    Fail(*outcome.error);
  } else {
    retired_cache_dirs.clear();
    std::shared_ptr<const PreflightResult> result = outcome.result;
    InstallStatus status;
    status.stage = Stage::PreflightReady;
    status.message = wxString::FromUTF8(
        "预检完成，已固定版本 " + result->manifest.version +
        (result->paths.needs_authorization ? "；安装时需要系统授权。" : "。"));
    status.preflight = result;
    state_.SetStatus(std::move(status));
    if (on_ready && !cancel_requested_) on_ready(result);
  }
  Settle();
}

void PreflightService::Publish(Stage stage) {
  InstallStatus status;
  status.stage = stage;
  state_.SetStatus(std::move(status));
}

void PreflightService::Settle() {
  if (on_settled) on_settled();
}

}  // namespace installer
