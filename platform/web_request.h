// The HTTP client: a session, its requests and their responses, shaped like
// the toolkit's web client (session / request / response with state and data
// events) and implemented over libcurl's multi interface.
//
// Threads. Each session runs one transfer thread. A request reports to its
// handler only through `handler->QueueEvent()`:
//   - state events (EVT_WEB_REQUEST_STATE): active (queued by `Start` on the
//     calling thread), then exactly one terminal state (unauthorized,
//     completed, failed or cancelled) queued from the transfer thread;
//   - data events (EVT_WEB_REQUEST_DATA): every body chunk, in order, handed
//     to `QueueEvent` on the transfer thread. A handler that overrides
//     `QueueEvent` consumes chunks right there (and deletes the event); any
//     other handler receives them later on its own (GUI) thread.
// The layer never keeps more than the chunk being delivered: each data event
// owns a copy of one chunk and nothing is accumulated.
//
// Policy, fixed for every request: redirects are never followed (a 3xx
// answer completes the request), certificates are verified, no cookies, no
// credentials of any kind (a proxy named by the environment is used without
// the user name and password it may carry), no automatic decompression.
// Loopback requests never go through a proxy.
//
// Terminal states follow the toolkit: 401 and 407 with an authentication
// challenge are "unauthorized", any other status of 400 or above is
// "failed", a transport error is "failed" (keeping whatever response had
// arrived), and every other finished transfer is "completed".
#ifndef INSTALLER_PLATFORM_WEB_REQUEST_H_
#define INSTALLER_PLATFORM_WEB_REQUEST_H_

#include <wx/event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace installer {

namespace web_detail {
struct ResponseData;
class RequestImpl;
class SessionImpl;
}  // namespace web_detail

// One received response: status line, headers and the URL that answered.
// An immutable snapshot taken when the header block ended, so it may be read
// from any thread. A default-constructed response is "no response".
class WebResponse {
 public:
  WebResponse() = default;

  bool IsOk() const { return data_ != nullptr; }
  int GetStatus() const;             // 0 when there is no response
  std::string GetStatusText() const;  // the reason phrase, as sent
  std::string GetURL() const;         // the URL that actually answered
  // The value of the named header, matched case-insensitively; empty when
  // absent. A header sent several times yields its values joined by ", ".
  std::string GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every header line as received, in order.
  const std::vector<std::pair<std::string, std::string>>& GetHeaders() const;
  // The Content-Length the server declared, or -1.
  int64_t GetContentLength() const;

 private:
  friend class web_detail::RequestImpl;
  friend class WebRequest;
  explicit WebResponse(std::shared_ptr<const web_detail::ResponseData> data)
      : data_(std::move(data)) {}

  std::shared_ptr<const web_detail::ResponseData> data_;
};

class WebRequest;

// A request handle. Copies refer to the same request; a default-constructed
// handle is not valid. Dropping every handle does not cancel a running
// transfer (the session keeps it until it ends).
class WebRequest {
 public:
  enum State { State_Idle, State_Unauthorized, State_Active, State_Completed,
               State_Failed, State_Cancelled };
  // Only "none" exists: the body is delivered in data events, never stored.
  enum Storage { Storage_None };

  WebRequest() = default;

  bool IsOk() const { return impl_ != nullptr; }

  // Configuration; only before `Start`.
  void SetHeader(const std::string& name, const std::string& value);
  void SetMethod(const std::string& method);  // default GET, or POST with data
  // The request body, sent with the given Content-Type. Sets the method to
  // POST unless another one was chosen.
  void SetData(std::string body, const std::string& content_type);
  void SetStorage(Storage storage);

  // Queues the active state event and hands the transfer to the session's
  // thread. Ignored unless the request is idle.
  void Start();
  // Stops the transfer at any moment. The request then ends in the cancelled
  // state, unless it had already reached a terminal state (exactly one
  // terminal state is ever reported). Safe from any thread.
  void Cancel();

  State GetState() const;
  int GetId() const;
  // The response received so far: empty until the header block has ended.
  WebResponse GetResponse() const;
  int64_t GetBytesReceived() const;
  // The libcurl easy handle of this request (CURL*); null when invalid. It
  // belongs to the transfer thread while the request runs: callers may only
  // inspect it, never set options on it.
  void* GetNativeHandle() const;

 private:
  friend class WebSession;
  friend class web_detail::RequestImpl;
  explicit WebRequest(std::shared_ptr<web_detail::RequestImpl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<web_detail::RequestImpl> impl_;
};

// State and data events of a request. State events carry the new state, the
// response (if one arrived) and, for failures, a short error description;
// data events carry one body chunk.
class WebRequestEvent : public wxEvent {
 public:
  WebRequestEvent(wxEventType type, int id, WebRequest::State state, WebRequest request,
                  WebResponse response, std::string error = std::string());
  WebRequestEvent(const WebRequestEvent&) = default;

  WebRequest::State GetState() const { return state_; }
  const WebRequest& GetRequest() const { return request_; }
  const WebResponse& GetResponse() const { return response_; }
  const std::string& GetErrorDescription() const { return error_; }
  const void* GetDataBuffer() const { return data_.data(); }
  size_t GetDataSize() const { return data_.size(); }

  // Data events own their chunk.
  void SetData(const char* data, size_t size) { data_.assign(data, size); }

  wxEvent* Clone() const override { return new WebRequestEvent(*this); }

 private:
  WebRequest::State state_;
  WebRequest request_;
  WebResponse response_;
  std::string error_;
  std::string data_;
};

wxDECLARE_EVENT(EVT_WEB_REQUEST_STATE, WebRequestEvent);
wxDECLARE_EVENT(EVT_WEB_REQUEST_DATA, WebRequestEvent);

// A session: one transfer thread (started with the first request) and the
// requests created on it. Destroying or closing the session cancels every
// running transfer without reporting anything more and joins the thread, so
// no event reaches any handler afterwards. An owner that is itself the
// handler of its requests must call `Close` at the start of its destructor,
// before its own members go away.
class WebSession {
 public:
  // The default backend, as the toolkit's `wxWebSession::New()`.
  static std::unique_ptr<WebSession> New();

  WebSession();
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // The backend's name ("CURL") and whether the session can carry requests.
  static const char* BackendName();
  bool IsOpened() const;

  // A request for `url` (UTF-8, http or https) reporting to `handler` with
  // the event id `id`. Not valid when the URL cannot be parsed, its scheme is
  // neither http nor https, the handler is null or the session is closed.
  WebRequest CreateRequest(wxEvtHandler* handler, const std::string& url, int id = wxID_ANY);

  void Close();

 private:
  std::shared_ptr<web_detail::SessionImpl> impl_;
};

}  // namespace installer

#endif  // INSTALLER_PLATFORM_WEB_REQUEST_H_
