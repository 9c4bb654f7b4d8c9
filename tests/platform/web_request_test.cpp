// The HTTP layer against the local release server, driven by a console
// event loop as the services drive it.
#include "platform/web_request.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sha256.h"
#include "support/hex_sha256.h"
#include "support/temp_dir.h"
#include "support/event_loop.h"
#include "support/release_server.h"

namespace installer {
namespace {

using ::installer::testing::ReleaseServer;
using ::installer::testing::RunEventLoopFor;
using ::installer::testing::RunEventLoopUntil;

using ::installer::testing::ReadFile;
using ::installer::testing::HexSha256;
bool IsTerminal(WebRequest::State state) {
  return state != WebRequest::State_Idle && state != WebRequest::State_Active;
}

// Records what a service would see through ordinary event handling.
class Recorder : public wxEvtHandler {
 public:
  Recorder() {
    Bind(EVT_WEB_REQUEST_STATE, &Recorder::OnState, this);
    Bind(EVT_WEB_REQUEST_DATA, &Recorder::OnData, this);
  }

  void OnState(WebRequestEvent& event) {
    states.push_back(event.GetState());
    state_ids.push_back(event.GetId());
    state_threads.insert(std::this_thread::get_id());
    if (IsTerminal(event.GetState())) {
      ++terminal_count;
      last = event.GetState();
      response = event.GetResponse();
      error = event.GetErrorDescription();
    }
  }

  void OnData(WebRequestEvent& event) {
    body.append(static_cast<const char*>(event.GetDataBuffer()), event.GetDataSize());
    data_threads.insert(std::this_thread::get_id());
    ++data_events;
  }

  bool Ended() const { return terminal_count > 0; }

  std::vector<WebRequest::State> states;
  std::vector<int> state_ids;
  std::set<std::thread::id> state_threads;
  std::set<std::thread::id> data_threads;
  int terminal_count = 0;
  int data_events = 0;
  WebRequest::State last = WebRequest::State_Idle;
  WebResponse response;
  std::string error;
  std::string body;
};

// Takes body chunks in QueueEvent, on the thread that delivers them, and
// writes them to a file, as the download service does.
class DiskConsumer : public Recorder {
 public:
  explicit DiskConsumer(const std::filesystem::path& path) : out_(path, std::ios::binary) {}

  void QueueEvent(wxEvent* event) override {
    if (event->GetEventType() == EVT_WEB_REQUEST_DATA) {
      auto* data = static_cast<WebRequestEvent*>(event);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.write(static_cast<const char*>(data->GetDataBuffer()),
                   static_cast<std::streamsize>(data->GetDataSize()));
        consumer_threads_.insert(std::this_thread::get_id());
      }
      written += data->GetDataSize();
      delete event;
      return;
    }
    wxEvtHandler::QueueEvent(event);
  }

  std::set<std::thread::id> consumer_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return consumer_threads_;
  }
  void Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.flush();
  }

  std::atomic<uint64_t> written{0};

 private:
  std::mutex mutex_;
  std::ofstream out_;
  std::set<std::thread::id> consumer_threads_;
};

class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeToolkit();
    ASSERT_TRUE(server_.ok());
  }

  // Starts a GET and runs the loop until it ends.
  WebRequest Get(Recorder& handler, const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    WebRequest request = session_.CreateRequest(&handler, url);
    EXPECT_TRUE(request.IsOk()) << url;
    request.SetStorage(WebRequest::Storage_None);
    for (const auto& [name, value] : headers) request.SetHeader(name, value);
    request.Start();
    EXPECT_TRUE(RunEventLoopUntil([&] { return handler.Ended(); })) << url;
    return request;
  }

  std::string PackageUrl(const std::string& name) {
    return server_.PackageUrl("macos", "arm64", name);
  }
  std::string PackagePath(const std::string& name) {
    return server_.PackagePath("macos", "arm64", name);
  }

  // A handler for one request of a test. The transfer thread may still be
  // inside the handler's QueueEvent when the terminal event has already been
  // handled here, so handlers live as long as the fixture and the session is
  // closed (its thread joined) before any of them is destroyed.
  Recorder& NewRecorder() { return recorders_.emplace_back(); }

  ReleaseServer server_;
  Recorder recorder_;
  std::deque<Recorder> recorders_;
  WebSession session_;  // declared last: closed before the handlers go away
};

TEST_F(WebRequestTest, GetDeliversStatusHeadersAndBody) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 300000);
  std::string expected = server_.Fetch(ReleaseServer::kFeedPath).body;
  ASSERT_FALSE(expected.empty());

  Get(recorder_, server_.FeedUrl(), {{"Accept", "application/json"}, {"Pragma", "no-cache"}});

  EXPECT_EQ(recorder_.states,
            (std::vector<WebRequest::State>{WebRequest::State_Active, WebRequest::State_Completed}));
  EXPECT_EQ(recorder_.response.GetStatus(), 200);
  EXPECT_EQ(recorder_.response.GetURL(), server_.FeedUrl());
  EXPECT_EQ(recorder_.response.GetHeader("content-TYPE"), "application/json");
  EXPECT_TRUE(recorder_.response.HasHeader("CACHE-control"));
  EXPECT_FALSE(recorder_.response.HasHeader("Content-Encoding"));
  EXPECT_EQ(recorder_.response.GetContentLength(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(recorder_.body, expected);
  // A handler that does not take chunks itself gets them on its own thread.
  EXPECT_EQ(recorder_.data_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(recorder_.state_threads, std::set<std::thread::id>{std::this_thread::get_id()});

  nlohmann::json log = server_.RequestLog();
  ASSERT_FALSE(log.empty());
  const auto& sent = log.back()["headers"];
  EXPECT_EQ(sent.value("accept", ""), "application/json");
  EXPECT_EQ(sent.value("pragma", ""), "no-cache");
  // Nothing asks the server for a compressed body, and no credentials go out.
  EXPECT_FALSE(sent.contains("accept-encoding"));
  EXPECT_FALSE(sent.contains("authorization"));
  EXPECT_FALSE(sent.contains("cookie"));
}

TEST_F(WebRequestTest, PostSendsMethodHeadersAndBody) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 1000);
  std::string manifest = server_.Fetch(ReleaseServer::kFeedPath).body;
  std::string digest = HexSha256(manifest);

  nlohmann::json body = {{"arch", "arm64"}, {"manifest_sha256", digest},
                         {"name", "Pelmark-2.1.0.dmg"}, {"platform", "macos"},
                         {"version", "2.1.0"}};
  WebRequest request =
      session_.CreateRequest(&recorder_, server_.Url(ReleaseServer::kAuthorizationPath), 7);
  ASSERT_TRUE(request.IsOk());
  request.SetMethod("POST");
  request.SetData(body.dump(), "application/json");
  request.SetHeader("Accept", "application/json");
  request.SetHeader("X-TQ-Preview-Token", "");
  request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] { return recorder_.Ended(); }));

  EXPECT_EQ(recorder_.last, WebRequest::State_Completed);
  EXPECT_EQ(recorder_.response.GetStatus(), 200) << recorder_.body;
  for (int id : recorder_.state_ids) EXPECT_EQ(id, 7);
  nlohmann::json answer = nlohmann::json::parse(recorder_.body);
  EXPECT_EQ(answer["data"]["url"].get<std::string>().rfind(PackageUrl("Pelmark-2.1.0.dmg") +
                                                              "?sign=", 0),
            0u);

  nlohmann::json entry = server_.RequestLog().back();
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["path"], ReleaseServer::kAuthorizationPath);
  EXPECT_EQ(entry["body"], body.dump());
  EXPECT_EQ(entry["headers"].value("content-type", ""), "application/json");
  EXPECT_FALSE(entry["headers"].contains("expect"));
}

TEST_F(WebRequestTest, QueueEventOverrideConsumesChunksOnTheTransferThread) {
  auto source = server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 8 << 20);
  std::filesystem::path target = server_.files_dir().parent_path() / "download.bin";
  DiskConsumer consumer(target);
  WebSession session;
  WebRequest request = session.CreateRequest(&consumer, PackageUrl("Pelmark-2.1.0.dmg"));
  ASSERT_TRUE(request.IsOk());
  EXPECT_NE(request.GetNativeHandle(), nullptr);
  request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] { return consumer.Ended(); }));
  session.Close();
  consumer.Flush();

  EXPECT_EQ(consumer.last, WebRequest::State_Completed);
  EXPECT_EQ(consumer.written.load(), uint64_t{8} << 20);
  EXPECT_EQ(request.GetBytesReceived(), int64_t{8} << 20);
  EXPECT_EQ(ReadFile(target), ReadFile(source));
  // Chunks never reached the handler's event table, and were taken on a
  // thread that is not the one running the event loop.
  EXPECT_EQ(consumer.data_events, 0);
  std::set<std::thread::id> threads = consumer.consumer_threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  // State events still arrive on the event loop's thread.
  EXPECT_EQ(consumer.state_threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(WebRequestTest, RedirectCompletesTheRequestWithoutFollowingIt) {
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    std::string target = "/moved-" + std::to_string(status);
    server_.AddFault(ReleaseServer::kFeedPath,
                     {{"status", status}, {"headers", {{"Location", server_.Url(target)}}}});
    Recorder& handler = NewRecorder();
    Get(handler, server_.FeedUrl());
    EXPECT_EQ(handler.last, WebRequest::State_Completed);
    EXPECT_EQ(handler.response.GetStatus(), status);
    EXPECT_EQ(handler.response.GetHeader("location"), server_.Url(target));
    EXPECT_EQ(handler.response.GetURL(), server_.FeedUrl());
    RunEventLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.CountRequests(target), 0);
  }
}

TEST_F(WebRequestTest, TerminalStateFollowsTheStatus) {
  struct Case {
    int status;
    nlohmann::json headers;
    WebRequest::State state;
  };
  const Case cases[] = {
      {200, nlohmann::json::object(), WebRequest::State_Completed},
      {204, nlohmann::json::object(), WebRequest::State_Completed},
      {401, {{"WWW-Authenticate", "Basic realm=\"r\""}}, WebRequest::State_Unauthorized},
      {401, nlohmann::json::object(), WebRequest::State_Failed},
      {407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, WebRequest::State_Unauthorized},
      {407, nlohmann::json::object(), WebRequest::State_Failed},
      {404, nlohmann::json::object(), WebRequest::State_Failed},
      {429, {{"Retry-After", "120"}}, WebRequest::State_Failed},
      {503, nlohmann::json::object(), WebRequest::State_Failed},
      {514, nlohmann::json::object(), WebRequest::State_Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.AddFault(ReleaseServer::kFeedPath,
                     {{"status", c.status}, {"headers", c.headers}, {"body", "x"}});
    Recorder& handler = NewRecorder();
    Get(handler, server_.FeedUrl());
    EXPECT_EQ(handler.last, c.state);
    EXPECT_EQ(handler.terminal_count, 1);
    EXPECT_EQ(handler.response.GetStatus(), c.status);
    for (const auto& [name, value] : c.headers.items()) {
      EXPECT_EQ(handler.response.GetHeader(name), value.get<std::string>());
    }
  }
}

TEST_F(WebRequestTest, CookiesAreNeitherKeptNorSent) {
  server_.AddFault(ReleaseServer::kFeedPath,
                   {{"headers", {{"Set-Cookie", "session=abc; Path=/"}}}});
  Get(recorder_, server_.FeedUrl());
  EXPECT_EQ(recorder_.response.GetHeader("set-cookie"), "session=abc; Path=/");
  Recorder& second = NewRecorder();
  Get(second, server_.FeedUrl());  // same session, same connection
  nlohmann::json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1]["headers"].contains("cookie"));
}

TEST_F(WebRequestTest, DroppedConnectionFailsAndKeepsTheResponse) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 100000);
  server_.AddFault(PackagePath("Pelmark-2.1.0.dmg"), {{"drop_after", 1000}});
  Get(recorder_, PackageUrl("Pelmark-2.1.0.dmg"));
  EXPECT_EQ(recorder_.last, WebRequest::State_Failed);
  EXPECT_EQ(recorder_.terminal_count, 1);
  EXPECT_EQ(recorder_.response.GetStatus(), 200);
  EXPECT_EQ(recorder_.body.size(), 1000u);
  EXPECT_FALSE(recorder_.error.empty());

  server_.AddFault(PackagePath("Pelmark-2.1.0.dmg"), {{"drop_before_headers", true}});
  Recorder& no_answer = NewRecorder();
  Get(no_answer, PackageUrl("Pelmark-2.1.0.dmg"));
  EXPECT_EQ(no_answer.last, WebRequest::State_Failed);
  EXPECT_FALSE(no_answer.response.IsOk());
  EXPECT_EQ(no_answer.response.GetStatus(), 0);
}

// Interim (1xx) header blocks are never the response: a server that sends
// one and closes leaves no response at all, and one that goes on answers
// with its final block alone.
TEST_F(WebRequestTest, InterimAnswersAreNeverTheResponse) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 5000);
  struct Case {
    std::vector<int> interim;
    bool drop;
  };
  const Case cases[] = {{{103}, true}, {{100}, true}, {{100, 103}, true},
                        {{103}, false}, {{100, 103}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.interim).dump() + (c.drop ? " then close" : " then 200"));
    nlohmann::json fault = {{"interim", c.interim}};
    if (c.drop) fault["drop_before_headers"] = true;
    server_.AddFault(PackagePath("Pelmark-2.1.0.dmg"), fault);
    Recorder& handler = NewRecorder();
    Get(handler, PackageUrl("Pelmark-2.1.0.dmg"));
    EXPECT_EQ(handler.terminal_count, 1);
    if (c.drop) {
      EXPECT_EQ(handler.last, WebRequest::State_Failed);
      EXPECT_EQ(handler.response.GetStatus(), 0);
      EXPECT_TRUE(handler.body.empty());
    } else {
      EXPECT_EQ(handler.last, WebRequest::State_Completed);
      EXPECT_EQ(handler.response.GetStatus(), 200);
      EXPECT_FALSE(handler.response.HasHeader("Link")) << "no header of an interim block";
      EXPECT_EQ(handler.body.size(), 5000u);
    }
  }
}

TEST_F(WebRequestTest, ConnectionRefusedFailsWithoutResponse) {
  // A port that nothing listens on: the server's own port after it is gone.
  int port;
  {
    ReleaseServer gone;
    ASSERT_TRUE(gone.ok());
    port = gone.port();
  }
  Get(recorder_, "http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_EQ(recorder_.last, WebRequest::State_Failed);
  EXPECT_EQ(recorder_.response.GetStatus(), 0);
}

TEST_F(WebRequestTest, CancelMidBodyEndsExactlyOnceInCancelled) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 1 << 20);
  server_.AddFault(PackagePath("Pelmark-2.1.0.dmg"),
                   {{"stall_after", 65536}, {"stall_seconds", 30}});
  WebRequest request = session_.CreateRequest(&recorder_, PackageUrl("Pelmark-2.1.0.dmg"));
  request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] { return recorder_.body.size() >= 65536; }));
  auto start = std::chrono::steady_clock::now();
  request.Cancel();
  ASSERT_TRUE(RunEventLoopUntil([&] { return recorder_.Ended(); }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  request.Cancel();  // a second cancel changes nothing
  RunEventLoopFor(std::chrono::milliseconds(300));

  EXPECT_EQ(recorder_.terminal_count, 1);
  EXPECT_EQ(recorder_.last, WebRequest::State_Cancelled);
  EXPECT_EQ(request.GetState(), WebRequest::State_Cancelled);
  EXPECT_EQ(recorder_.response.GetStatus(), 200);  // the response that had arrived
  EXPECT_EQ(recorder_.body.size(), 65536u);
}

TEST_F(WebRequestTest, CancelBeforeStartAndAfterTheEndReportNothingMore) {
  WebRequest idle = session_.CreateRequest(&recorder_, server_.FeedUrl());
  idle.Cancel();
  idle.Start();  // a cancelled request does not start
  RunEventLoopFor(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder_.states, std::vector<WebRequest::State>{WebRequest::State_Cancelled});
  EXPECT_EQ(server_.CountRequests(ReleaseServer::kFeedPath), 0);

  Recorder& done = NewRecorder();
  WebRequest finished = Get(done, server_.FeedUrl());
  finished.Cancel();
  RunEventLoopFor(std::chrono::milliseconds(200));
  EXPECT_EQ(done.terminal_count, 1);
  EXPECT_EQ(finished.GetState(), WebRequest::State_Completed);
}

TEST_F(WebRequestTest, CancelRacingTheEndReportsOneTerminalState) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 20000);
  for (int i = 0; i < 20; ++i) {
    Recorder& handler = NewRecorder();
    WebRequest request = session_.CreateRequest(&handler, PackageUrl("Pelmark-2.1.0.dmg"));
    request.Start();
    std::this_thread::sleep_for(std::chrono::microseconds(i * 150));
    request.Cancel();
    ASSERT_TRUE(RunEventLoopUntil([&] { return handler.Ended(); }));
    RunEventLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(handler.terminal_count, 1) << i;
    EXPECT_TRUE(handler.last == WebRequest::State_Cancelled ||
                handler.last == WebRequest::State_Completed)
        << i;
  }
}

TEST_F(WebRequestTest, CompressedBodiesArriveAsSent) {
  server_.AddFault(ReleaseServer::kFeedPath, {{"content_encoding", "gzip"}});
  Get(recorder_, server_.FeedUrl());
  EXPECT_EQ(recorder_.last, WebRequest::State_Completed);
  EXPECT_EQ(recorder_.response.GetHeader("Content-Encoding"), "gzip");
  ASSERT_GE(recorder_.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(recorder_.body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(recorder_.body[1]), 0x8b);
  EXPECT_EQ(static_cast<int64_t>(recorder_.body.size()), recorder_.response.GetContentLength());
}

TEST_F(WebRequestTest, ConcurrentRequestsOnOneSessionKeepTheirOwnBodies) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("File-" + std::to_string(i) + ".dmg");
    server_.AddPackageFile("macos", "arm64", names.back(), 200000 + i * 7919, i + 1);
  }
  std::vector<Recorder*> handlers;
  std::vector<WebRequest> requests;
  for (size_t i = 0; i < names.size(); ++i) {
    handlers.push_back(&NewRecorder());
    requests.push_back(session_.CreateRequest(handlers.back(), PackageUrl(names[i]), 100 + i));
  }
  for (auto& request : requests) request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] {
    return std::all_of(handlers.begin(), handlers.end(), [](auto& h) { return h->Ended(); });
  }));
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(handlers[i]->last, WebRequest::State_Completed);
    EXPECT_EQ(handlers[i]->body,
              ReadFile(server_.files_dir() / "macos" / "arm64" / names[i]));
    for (int id : handlers[i]->state_ids) EXPECT_EQ(id, static_cast<int>(100 + i));
  }
  session_.Close();  // before the handlers above go away
}

TEST_F(WebRequestTest, CloseCancelsRunningTransfersSilently) {
  server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 1 << 20);
  server_.AddFault(PackagePath("Pelmark-2.1.0.dmg"), {{"stall_after", 1000}, {"stall_seconds", 30}});
  WebRequest request = session_.CreateRequest(&recorder_, PackageUrl("Pelmark-2.1.0.dmg"));
  request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] { return recorder_.body.size() >= 1000; }));
  auto start = std::chrono::steady_clock::now();
  session_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  RunEventLoopFor(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder_.terminal_count, 0);
  EXPECT_FALSE(session_.IsOpened());
  EXPECT_FALSE(session_.CreateRequest(&recorder_, server_.FeedUrl()).IsOk());
}

TEST_F(WebRequestTest, RequestsNeedAHandlerAndAnHttpUrl) {
  EXPECT_TRUE(session_.IsOpened());
  EXPECT_STREQ(WebSession::BackendName(), "CURL");
  EXPECT_FALSE(session_.CreateRequest(nullptr, server_.FeedUrl()).IsOk());
  for (const char* url : {"", "ftp://127.0.0.1/x", "file:///etc/passwd", "http//127.0.0.1/",
                          "not a url"}) {
    EXPECT_FALSE(session_.CreateRequest(&recorder_, url).IsOk()) << url;
  }
  EXPECT_TRUE(session_.CreateRequest(&recorder_, "https://127.0.0.1:1/x").IsOk());
  WebRequest invalid;
  EXPECT_FALSE(invalid.IsOk());
  EXPECT_EQ(invalid.GetNativeHandle(), nullptr);
  EXPECT_EQ(invalid.GetResponse().GetStatus(), 0);
}

TEST(WebRequestSecurityTest, RefusesACertificateItCannotVerify) {
  testing::InitializeToolkit();
  ReleaseServer::Options options;
  options.tls = true;
  ReleaseServer server(options);
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(server.FeedUrl().rfind("https://", 0), 0u);
  Recorder recorder;
  WebSession session;
  WebRequest request = session.CreateRequest(&recorder, server.FeedUrl());
  request.Start();
  ASSERT_TRUE(RunEventLoopUntil([&] { return recorder.Ended(); }));
  EXPECT_EQ(recorder.last, WebRequest::State_Failed);
  EXPECT_EQ(recorder.response.GetStatus(), 0);
  EXPECT_TRUE(recorder.body.empty());
  EXPECT_NE(recorder.error.find("certificate"), std::string::npos) << recorder.error;
  EXPECT_EQ(server.CountRequests(ReleaseServer::kFeedPath), 0);
}

// Sets environment variables for one scope and restores them afterwards.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WebRequestTest, EnvironmentProxyIsUsedWithoutItsCredentials) {
  // The release server stands in for the proxy: it answers the absolute-form
  // request and logs the headers it got. The target host is never resolved.
  ScopedEnvironment environment;
  std::string proxy = "http://user:secret@127.0.0.1:" + std::to_string(server_.port());
  environment.Set("http_proxy", proxy.c_str());
  environment.Set("no_proxy", nullptr);
  environment.Set("NO_PROXY", nullptr);
  Get(recorder_, std::string("http://release-feed.invalid") + ReleaseServer::kFeedPath);

  EXPECT_EQ(recorder_.last, WebRequest::State_Completed);
  EXPECT_EQ(recorder_.response.GetStatus(), 200);
  nlohmann::json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], ReleaseServer::kFeedPath);
  EXPECT_EQ(log[0]["headers"].value("host", ""), "release-feed.invalid");
  EXPECT_FALSE(log[0]["headers"].contains("proxy-authorization"));
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

TEST_F(WebRequestTest, LoopbackRequestsBypassConfiguredProxies) {
  // A proxy that does not exist: a request sent to it would fail.
  ScopedEnvironment environment;
  environment.Set("http_proxy", "http://127.0.0.1:9");
  environment.Set("HTTPS_PROXY", "http://127.0.0.1:9");
  environment.Set("ALL_PROXY", "http://127.0.0.1:9");
  Get(recorder_, server_.FeedUrl());
  EXPECT_EQ(recorder_.last, WebRequest::State_Completed);
  EXPECT_EQ(recorder_.response.GetStatus(), 200);
}

}  // namespace
}  // namespace installer
