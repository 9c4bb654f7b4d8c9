// The HTTP client over libcurl's multi interface: one transfer thread per
// session drives every running request of that session.
#include "platform/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace installer {

// Defines the two event types declared in the header; every WebRequestEvent queued below carries
// one of them.
wxDEFINE_EVENT(EVT_WEB_REQUEST_STATE, WebRequestEvent);
wxDEFINE_EVENT(EVT_WEB_REQUEST_DATA, WebRequestEvent);

namespace web_detail {
namespace {

// Large enough that a fast loopback or LAN transfer is not throttled by
// per-chunk overhead, small enough that a chunk is a trivial copy.
constexpr long kTransferBufferBytes = 256 * 1024;

// Compares byte by byte through tolower; each byte is cast to unsigned char first because passing
// a negative char to std::tolower is undefined. Header names and host names are compared with it.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, since each header line
// libcurl hands over still ends with its CRLF; e.g. " Not Found\r\n" becomes "Not Found".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The proxy the environment names for `https` or plain http requests, chosen
// as libcurl itself would, with any user name and password removed: no proxy
// credentials are ever sent (a proxy that wants some answers 407, and that is
// reported to the user). Empty means a direct connection, including when the
// setting cannot be parsed.
std::string EnvironmentProxy(bool https) {
  // Lookup order is https_proxy, HTTPS_PROXY, then all_proxy and ALL_PROXY; plain http consults
  // only the lowercase http_proxy. A variable that is set but empty counts as unset and the search
  // goes on.
  static const char* const kHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static const char* const kHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  const char* value = nullptr;
  if (https) {
    for (const char* name : kHttps) {
      if ((value = std::getenv(name)) != nullptr && *value != '\0') break;
    }
  } else {
    for (const char* name : kHttp) {
      if ((value = std::getenv(name)) != nullptr && *value != '\0') break;
    }
  }
  // No variable held a non-empty value, so the connection is direct.
  if (value == nullptr || *value == '\0') return std::string();

  std::string proxy;
  CURLU* parsed = curl_url();
  // CURLU_GUESS_SCHEME accepts a bare "host:port" value; the three nullptr sets erase user,
  // password and login options. If any step fails, `proxy` stays empty and the request connects
  // directly rather than with a half-cleaned setting.
  if (parsed != nullptr &&
      curl_url_set(parsed, CURLUPART_URL, value, CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK) {
    char* text = nullptr;
    // curl_url_get allocates the rebuilt URL; it is copied into `proxy` and then released with
    // curl_free.
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) proxy = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return proxy;
}

// curl_global_init must run before other libcurl use and is not thread-safe, so every session goes
// through one call_once; nothing here calls curl_global_cleanup.
void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Contents of one response, filled in by HeaderLine on the transfer thread and then frozen as a
// shared const snapshot; `status` stays 0 when the status line had no three-digit code.
struct ResponseData {
  int status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Owns one libcurl easy handle for its whole life. Configuration methods run on the caller's
// thread while idle; the callbacks, Complete and Finish run on the transfer thread, and `mutex_`
// guards what both sides touch. Every queued event holds a strong reference from shared_from_this,
// so the object outlives its pending events.
class RequestImpl : public std::enable_shared_from_this<RequestImpl> {
 public:
  RequestImpl(std::weak_ptr<SessionImpl> session, wxEvtHandler* handler, int id,
              std::string url, bool https, bool loopback, CURL* easy)
      : session_(std::move(session)), handler_(handler), id_(id), url_(std::move(url)),
        https_(https), loopback_(loopback), easy_(easy) {
    // Empty means libcurl wrote no detail message, which Complete checks to choose between this
    // buffer and curl_easy_strerror.
    error_buffer_[0] = '\0';
  }

  // The header list must stay allocated as long as the easy handle may use it, so both are
  // released together here.
  ~RequestImpl() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
  }

  RequestImpl(const RequestImpl&) = delete;
  RequestImpl& operator=(const RequestImpl&) = delete;

  // Configuration (caller's thread, before Start).
  void SetHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once started the handle is already configured, so later changes are dropped silently.
    if (state_ != WebRequest::State_Idle) return;
    // A name already present in any letter case has its value replaced in its original position;
    // e.g. setting "accept" after "Accept" keeps one header, sent with the first spelling.
    for (auto& header : headers_) {
      if (EqualsIgnoreCase(header.first, name)) {
        header.second = value;
        return;
      }
    }
    headers_.emplace_back(name, value);
  }
  void SetMethod(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == WebRequest::State_Idle) method_ = method;
  }
  void SetData(std::string body, const std::string& content_type) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != WebRequest::State_Idle) return;
      body_ = std::move(body);
      has_body_ = true;
    }
    // The lock is released first because SetHeader takes the same non-recursive mutex; the
    // Content-Type is stored like any other header and so replaces one set earlier.
    SetHeader("Content-Type", content_type);
  }

  void Start();
  void Cancel();

  WebRequest::State GetState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  int id() const { return id_; }
  int64_t bytes_received() const { return bytes_received_.load(); }
  CURL* easy() const { return easy_; }
  bool cancel_requested() const { return cancel_requested_.load(); }

  std::shared_ptr<const ResponseData> Response() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
  }

  // Transfer thread: ends the request with `state` unless it already ended.
  // `report` false ends it silently (session closing).
  void Finish(WebRequest::State state, const std::string& error, bool report) {
    // The terminal check and the state change happen under one lock, so among racing callers only
    // the first wins. The event is queued after the lock is released and carries the last
    // published response snapshot, possibly none.
    std::shared_ptr<const ResponseData> response;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (IsTerminal(state_)) return;
      state_ = state;
      response = response_;
    }
    // Silent endings are used while a session closes, when no handler may be called any more.
    if (report) {
      handler_->QueueEvent(new WebRequestEvent(EVT_WEB_REQUEST_STATE, id_, state,
                                               WebRequest(shared_from_this()),
                                               WebResponse(response), error));
    }
  }

  // Transfer thread: the terminal state of a transfer libcurl reports done.
  void Complete(CURLcode result) {
    // A cancellation wins over everything else, including a transfer libcurl finished successfully
    // or the write error caused by BodyChunk's abort.
    if (cancel_requested_.load()) {
      Finish(WebRequest::State_Cancelled, std::string(), true);
      return;
    }
    if (result != CURLE_OK) {
      // `error_buffer_` holds libcurl's detailed message when it wrote one; the generic text for
      // the result code is the fallback.
      std::string error = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(result);
      Finish(WebRequest::State_Failed, error, true);
      return;
    }
    std::shared_ptr<const ResponseData> response = Response();
    // Status 0 covers both "no snapshot published" and "no three-digit code"; either ends as
    // Failed with "no response" even though libcurl itself succeeded.
    int status = response ? response->status : 0;
    if (status == 0) {
      Finish(WebRequest::State_Failed, "no response", true);
    } else if ((status == 401 && WebResponse(response).HasHeader("WWW-Authenticate")) ||
               (status == 407 && WebResponse(response).HasHeader("Proxy-Authenticate"))) {
      // A 401 or 407 is unauthorized only with its matching challenge header; without one it falls
      // through to the generic failure, e.g. a bare 401 ends Failed with "HTTP 401".
      Finish(WebRequest::State_Unauthorized, response->status_text, true);
    } else if (status >= 400) {
      // Any other 4xx or 5xx; everything below 400, including 3xx answers that are never followed,
      // completes.
      Finish(WebRequest::State_Failed, "HTTP " + std::to_string(status), true);
    } else {
      Finish(WebRequest::State_Completed, std::string(), true);
    }
  }

 private:
  // Unauthorized, Completed, Failed and Cancelled are terminal; only Idle and Active can still
  // change.
  static bool IsTerminal(WebRequest::State state) {
    return state != WebRequest::State_Idle && state != WebRequest::State_Active;
  }

  void ConfigureHandle();

  // libcurl calls this once per header line, status line and closing blank line included, with
  // `user` being the pointer set in ConfigureHandle; returning the full byte count lets the
  // transfer continue.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<RequestImpl*>(user)->HeaderLine(std::string_view(data, size * count));
    return size * count;
  }

  // The count BodyChunk returns goes straight back to libcurl; any value other than the delivered
  // size makes libcurl abort the transfer with a write error.
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    return static_cast<RequestImpl*>(user)->BodyChunk(data, size * count);
  }

  // Transfer thread. Each status line starts a new response (interim 1xx
  // answers and a proxy's CONNECT answer come before the real one); the
  // empty line that ends a final header block publishes the snapshot.
  void HeaderLine(std::string_view line) {
    // Parsing example: "HTTP/1.1 404 Not Found\r\n" gives rest "404 Not Found\r\n", status 404 and
    // text "Not Found"; "HTTP/2 200\r\n" gives 200 and an empty text. Fewer than three leading
    // digits leave status 0.
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      building_ = ResponseData();
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view rest = line.substr(space + 1);
        int status = 0;
        size_t digits = 0;
        while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
          status = status * 10 + (rest[digits] - '0');
          ++digits;
        }
        building_.status = digits == 3 ? status : 0;
        building_.status_text = std::string(Trim(rest.substr(digits)));
      }
      return;
    }
    std::string_view trimmed = Trim(line);
    if (trimmed.empty()) {
      // Only blocks of status 200 or above are published, so a 100 Continue block is discarded
      // when the next status line resets `building_`, while a proxy's 200 CONNECT block is
      // published and later replaced by the real response. The effective URL falls back to the
      // requested one.
      if (building_.status >= 200) {
        char* effective = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
        building_.url = effective != nullptr ? effective : url_;
        // The copy is made before the lock is taken; readers on other threads only ever see whole
        // snapshots.
        auto snapshot = std::make_shared<const ResponseData>(building_);
        std::lock_guard<std::mutex> lock(mutex_);
        response_ = std::move(snapshot);
      }
      return;
    }
    // A line starting with whitespace extends the previous header's value, joined by one space;
    // such a line with no header before it is parsed normally below.
    if ((line.front() == ' ' || line.front() == '\t') && !building_.headers.empty()) {
      // An obsolete folded continuation of the previous header.
      building_.headers.back().second += ' ';
      building_.headers.back().second += trimmed;
      return;
    }
    size_t colon = trimmed.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string_view::npos) return;
    building_.headers.emplace_back(std::string(Trim(trimmed.substr(0, colon))),
                                   std::string(Trim(trimmed.substr(colon + 1))));
  }

  size_t BodyChunk(const char* data, size_t size) {
    // A zero-byte call is answered with zero, which matches the delivered size, so libcurl sees no
    // error.
    if (size == 0) return 0;
    if (cancel_requested_.load()) return 0;  // aborts the transfer at once
    // Counted before the event is queued, so GetBytesReceived on another thread may already
    // include a chunk the handler has not yet seen.
    bytes_received_ += static_cast<int64_t>(size);
    // Each data event carries a copy of the chunk, the current response snapshot and a strong
    // reference to the request; a handler that overrides QueueEvent gets it synchronously here on
    // the transfer thread.
    auto* event = new WebRequestEvent(EVT_WEB_REQUEST_DATA, id_, WebRequest::State_Active,
                                      WebRequest(shared_from_this()), WebResponse(Response()));
    event->SetData(data, size);
    handler_->QueueEvent(event);
    return size;
  }

  // Weak, so a request handle kept after its session is gone does not keep the session alive;
  // Start and Cancel then find no session.
  const std::weak_ptr<SessionImpl> session_;
  // Not owned; every event goes to it, so it must stay valid until the session is closed.
  wxEvtHandler* const handler_;
  const int id_;
  const std::string url_;
  const bool https_;
  const bool loopback_;
  CURL* const easy_;

  // Guards state_, response_ and the configuration fields below; proxy_ is also written under it,
  // from ConfigureHandle.
  mutable std::mutex mutex_;
  WebRequest::State state_ = WebRequest::State_Idle;
  std::shared_ptr<const ResponseData> response_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string method_;
  // CURLOPT_POSTFIELDS points into this string without copying it, so the body must stay unchanged
  // while the request runs.
  std::string body_;
  bool has_body_ = false;
  std::string proxy_;

  // Atomic so the transfer thread can read it in BodyChunk and Run without locking, while Cancel
  // sets it from any thread.
  std::atomic<bool> cancel_requested_{false};
  std::atomic<int64_t> bytes_received_{0};

  // Transfer thread only.
  ResponseData building_;
  curl_slist* header_list_ = nullptr;
  // libcurl requires an error buffer of at least CURL_ERROR_SIZE bytes and may write into it
  // during the transfer.
  char error_buffer_[CURL_ERROR_SIZE];
};

// Holds the multi handle and the list of started requests waiting for the transfer thread.
// `mutex_` guards `closed_`, `thread_` and `submitted_`; the running set lives only inside Run.
// While Run runs, other threads touch the multi handle only through curl_multi_wakeup.
class SessionImpl : public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl() {
    InitializeCurlOnce();
    // A failed init leaves `multi_` null; IsOpened then reports false and Submit refuses every
    // request.
    multi_ = curl_multi_init();
  }

  // Close joins the thread first, so the multi handle is no longer in use when it is cleaned up.
  ~SessionImpl() {
    Close();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  bool IsOpened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return multi_ != nullptr && !closed_;
  }

  // Any thread: hands a started request to the transfer thread.
  bool Submit(std::shared_ptr<RequestImpl> request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || multi_ == nullptr) return false;
    submitted_.push_back(std::move(request));
    // The thread starts lazily with the first request and captures `this`, which stays valid
    // because Close joins it before the session object is destroyed.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // Interrupts a curl_multi_poll in progress so the new request is picked up without waiting for
    // the one-second timeout.
    curl_multi_wakeup(multi_);
    return true;
  }

  void Wakeup() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ && multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  void Close() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      closed_ = true;
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
      // Setting closed_ makes Run leave at its next check and Submit refuse new requests. The
      // thread is moved out under the lock and joined outside it, because Run takes the same mutex
      // on every iteration.
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    // Requests submitted but never picked up end silently too.
    for (auto& request : submitted_) request->Finish(WebRequest::State_Cancelled, "", false);
    submitted_.clear();
  }

 private:
  // Each iteration takes newly submitted requests, adds them to the multi handle, drops cancelled
  // ones, lets libcurl make progress, completes finished transfers, then waits up to a second for
  // activity or a wakeup. `running` holds strong references, so the callbacks' raw pointers stay
  // valid.
  void Run() {
    std::map<CURL*, std::shared_ptr<RequestImpl>> running;
    for (;;) {
      std::vector<std::shared_ptr<RequestImpl>> added;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) break;
        added.swap(submitted_);
      }
      for (auto& request : added) {
        // A request cancelled before it was picked up never reaches libcurl and ends Cancelled;
        // one whose handle cannot be added ends Failed.
        if (request->cancel_requested() ||
            curl_multi_add_handle(multi_, request->easy()) != CURLM_OK) {
          request->Finish(request->cancel_requested() ? WebRequest::State_Cancelled
                                                      : WebRequest::State_Failed,
                          request->cancel_requested() ? "" : "transfer could not start", true);
          continue;
        }
        running.emplace(request->easy(), std::move(request));
      }
      // Removing a cancelled handle here also ends transfers that are waiting on the network,
      // which BodyChunk's abort cannot reach while no data arrives.
      for (auto it = running.begin(); it != running.end();) {
        if (it->second->cancel_requested()) {
          curl_multi_remove_handle(multi_, it->first);
          it->second->Finish(WebRequest::State_Cancelled, "", true);
          it = running.erase(it);
        } else {
          ++it;
        }
      }

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int queued = 0;
      // Done messages are drained in a loop; each handle leaves the multi handle before Complete
      // runs, and messages for handles not in `running` are skipped.
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        CURLcode result = message->data.result;
        std::shared_ptr<RequestImpl> request = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi_, request->easy());
        request->Complete(result);
      }
      // The 1000 ms timeout bounds the wait between sweeps; Submit, Cancel and Close wake it at
      // once through curl_multi_wakeup.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Close was reached: transfers still running are removed and ended silently, so no handler
    // hears from the session after Close returns.
    for (auto& [easy, request] : running) {
      curl_multi_remove_handle(multi_, easy);
      request->Finish(WebRequest::State_Cancelled, "", false);
    }
  }

  mutable std::mutex mutex_;
  CURLM* multi_ = nullptr;
  bool closed_ = false;
  std::thread thread_;
  std::vector<std::shared_ptr<RequestImpl>> submitted_;
};

// Runs once, from Start, under the request lock while the request is still idle.
void RequestImpl::ConfigureHandle() {
  curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  // CURLOPT_NOSIGNAL keeps libcurl from using signals for timeouts, which a worker thread in a
  // larger process must avoid.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  // VERIFYPEER checks the certificate chain, and VERIFYHOST 2 requires the certificate to name the
  // host.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // With decoding off, data events carry the body exactly as sent, compressed or not.
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Credentials from a .netrc file are never looked up.
  curl_easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &RequestImpl::OnHeader);
  // The raw this pointer stays valid for the transfer because the session holds a shared_ptr to
  // the request while its handle is in the multi handle.
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &RequestImpl::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // The proxy is always set explicitly, so libcurl never takes one (with its
  // credentials) from the environment itself; loopback never goes through one.
  // The environment's no_proxy list still applies.
  proxy_ = loopback_ ? std::string() : EnvironmentProxy(https_);
  // An empty string tells libcurl to use no proxy.
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());

  std::string method = method_;
  // Examples: nothing set and no body gives GET; SetData alone gives POST; "PUT" with a body sends
  // it as POST fields with the verb replaced through CURLOPT_CUSTOMREQUEST; "HEAD" asks for
  // headers only, so no data event arrives.
  if (method.empty()) method = has_body_ ? "POST" : "GET";
  if (method == "GET" && !has_body_) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !has_body_) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    if (has_body_) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    }
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  for (const auto& [name, value] : headers_) {
    // An empty value is written as "Name;", which libcurl sends as a header with no value; "Name:"
    // would instead remove that header from the request.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // No "Expect: 100-continue" round trip for small bodies.
  if (has_body_) header_list_ = curl_slist_append(header_list_, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

void RequestImpl::Start() {
  // The session is locked first; if it is already gone, the request silently stays idle and
  // nothing is reported.
  std::shared_ptr<SessionImpl> session = session_.lock();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != WebRequest::State_Idle || session == nullptr) return;
    ConfigureHandle();
    state_ = WebRequest::State_Active;
  }
  // The active event is queued before Submit so it precedes the terminal event, which the transfer
  // thread may queue at once.
  handler_->QueueEvent(new WebRequestEvent(EVT_WEB_REQUEST_STATE, id_, WebRequest::State_Active,
                                           WebRequest(shared_from_this()), WebResponse()));
  if (!session->Submit(shared_from_this())) {
    // A session closed in the meantime ends the request as Failed, reported to the handler.
    Finish(WebRequest::State_Failed, "session closed", true);
  }
}

void RequestImpl::Cancel() {
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsTerminal(state_)) return;
    cancel_requested_ = true;
    idle = state_ == WebRequest::State_Idle;
  }
  // An idle request has no transfer to stop, so it ends here on the caller's thread and a later
  // Start sees a terminal state and does nothing. An active one is only flagged; the transfer
  // thread ends it after the wakeup.
  if (idle) {
    Finish(WebRequest::State_Cancelled, std::string(), true);
    return;
  }
  if (std::shared_ptr<SessionImpl> session = session_.lock()) session->Wakeup();
}

}  // namespace web_detail

using web_detail::RequestImpl;
using web_detail::ResponseData;
using web_detail::SessionImpl;

// WebResponse

int WebResponse::GetStatus() const { return data_ ? data_->status : 0; }

std::string WebResponse::GetStatusText() const { return data_ ? data_->status_text : ""; }

std::string WebResponse::GetURL() const { return data_ ? data_->url : ""; }

std::string WebResponse::GetHeader(std::string_view name) const {
  std::string value;
  if (!data_) return value;
  bool found = false;
  for (const auto& [key, header_value] : data_->headers) {
    if (!web_detail::EqualsIgnoreCase(key, name)) continue;
    // Repeated headers are joined in arrival order, e.g. "Vary: a" and "vary: b" give "a, b".
    if (found) value += ", ";
    value += header_value;
    found = true;
  }
  return value;
}

bool WebResponse::HasHeader(std::string_view name) const {
  if (!data_) return false;
  return std::any_of(data_->headers.begin(), data_->headers.end(), [&](const auto& header) {
    return web_detail::EqualsIgnoreCase(header.first, name);
  });
}

const std::vector<std::pair<std::string, std::string>>& WebResponse::GetHeaders() const {
  // A static empty list keeps the returned reference valid for a response with no data.
  static const std::vector<std::pair<std::string, std::string>> kNone;
  return data_ ? data_->headers : kNone;
}

int64_t WebResponse::GetContentLength() const {
  std::string text = GetHeader("Content-Length");
  // At most 18 digits, so value * 10 cannot overflow int64_t; signs, inner spaces and a repeated
  // header's joined "10, 10" all give -1.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// WebRequest

void WebRequest::SetHeader(const std::string& name, const std::string& value) {
  if (impl_) impl_->SetHeader(name, value);
}

void WebRequest::SetMethod(const std::string& method) {
  if (impl_) impl_->SetMethod(method);
}

void WebRequest::SetData(std::string body, const std::string& content_type) {
  if (impl_) impl_->SetData(std::move(body), content_type);
}

// Storage_None is the only choice and needs no setting.
void WebRequest::SetStorage(Storage) {}

void WebRequest::Start() {
  if (impl_) impl_->Start();
}

void WebRequest::Cancel() {
  if (impl_) impl_->Cancel();
}

// An invalid handle reports Idle, and the getters below report wxID_ANY, no response, zero bytes
// and a null handle.
WebRequest::State WebRequest::GetState() const {
  return impl_ ? impl_->GetState() : State_Idle;
}

int WebRequest::GetId() const { return impl_ ? impl_->id() : wxID_ANY; }

WebResponse WebRequest::GetResponse() const {
  return impl_ ? WebResponse(impl_->Response()) : WebResponse();
}

int64_t WebRequest::GetBytesReceived() const { return impl_ ? impl_->bytes_received() : 0; }

void* WebRequest::GetNativeHandle() const { return impl_ ? impl_->easy() : nullptr; }

// WebRequestEvent

WebRequestEvent::WebRequestEvent(wxEventType type, int id, WebRequest::State state,
                                 WebRequest request, WebResponse response, std::string error)
    : wxEvent(id, type), state_(state), request_(std::move(request)),
      response_(std::move(response)), error_(std::move(error)) {}

// WebSession

std::unique_ptr<WebSession> WebSession::New() { return std::make_unique<WebSession>(); }

// The implementation is shared so that requests can hold a weak reference to it.
WebSession::WebSession() : impl_(std::make_shared<SessionImpl>()) {}

// The transfer thread is joined before impl_ is released; the SessionImpl destructor's own Close
// then returns early.
WebSession::~WebSession() { Close(); }

// The same name WebBackendAvailable accepts.
const char* WebSession::BackendName() { return "CURL"; }

bool WebSession::IsOpened() const { return impl_->IsOpened(); }

void WebSession::Close() { impl_->Close(); }

WebRequest WebSession::CreateRequest(wxEvtHandler* handler, const std::string& url, int id) {
  // Every invalid case returns a default handle rather than a request that could only fail later.
  if (handler == nullptr || !IsOpened()) return WebRequest();

  CURLU* parsed = curl_url();
  if (parsed == nullptr) return WebRequest();
  // Flags 0 means the URL must carry its own scheme; none is guessed here.
  bool valid = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  bool https = false;
  bool loopback = false;
  if (valid) {
    char* scheme = nullptr;
    char* host = nullptr;
    valid = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    if (valid) {
      https = std::strcmp(scheme, "https") == 0;
      std::string_view h(host);
      loopback = h == "127.0.0.1" || h == "[::1]" || web_detail::EqualsIgnoreCase(h, "localhost");
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  if (!valid) return WebRequest();

  // From here the easy handle belongs to RequestImpl, whose destructor cleans it up.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return WebRequest();
  return WebRequest(std::make_shared<RequestImpl>(impl_, handler, id, url, https, loopback, easy));
}

}  // namespace installer
