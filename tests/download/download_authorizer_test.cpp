// The download authorizer against the local release server on 127.0.0.1,
// driven by a console event loop as the download service drives it.
#include "download/download_authorizer.h"

#include "download/authorize_request.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/manifest_parser.h"
#include "support/event_loop.h"
#include "support/hex_sha256.h"
#include "support/preflight_error_matchers.h"
#include "support/release_server.h"

namespace installer {
namespace {

using ::installer::testing::HexSha256;
using ::installer::testing::ReleaseServer;
using ::installer::testing::RunEventLoopFor;
using ::installer::testing::RunEventLoopUntil;
using ::installer::testing::ThrowsPreflight;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kProductId = "velora-cindral-pelmark";
constexpr const char* kFileName = "Pelmark-2.1.0.dmg";
constexpr const char* kPreviewToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// What an outcome is expected to carry when it is an error.
struct ExpectedError {
  std::string code;
  std::string message;
  bool retryable;
};

::testing::AssertionResult IsError(const AuthorizeOutcome& outcome, const ExpectedError& expected) {
  if (outcome.signed_url) {
    return ::testing::AssertionFailure() << "granted " << outcome.signed_url->url;
  }
  if (!outcome.error) return ::testing::AssertionFailure() << "neither URL nor error";
  const PreflightError& error = *outcome.error;
  if (error.code != expected.code || error.what() != expected.message ||
      error.retryable != expected.retryable) {
    return ::testing::AssertionFailure() << "got " << error.code << " \"" << error.what()
                                         << "\" retryable=" << error.retryable;
  }
  return ::testing::AssertionSuccess();
}

class DownloadAuthorizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer::testing::InitializeToolkit();
    ASSERT_TRUE(server_.ok());
    server_.AddPackageFile("macos", "arm64", kFileName, 4096);
    LoadRelease();
  }

  void TearDown() override { authorizer_.reset(); }

  // The preflight result the download service would hold: the manifest as
  // the server serves it right now, and its only package.
  void LoadRelease() {
    ReleaseServer::Reply reply = server_.Fetch(ReleaseServer::kFeedPath);
    ASSERT_EQ(reply.status, 200);
    result_ = PreflightResult();
    result_.manifest_text = reply.body;
    result_.manifest = ParseManifest(reply.body, true, kProductId);
    ASSERT_EQ(result_.manifest.packages.size(), 1u);
    result_.package = result_.manifest.packages[0];
    ASSERT_EQ(result_.package.files.size(), 1u);
    server_.ClearLog();
  }

  const ReleaseFile& File() const { return result_.package.files[0]; }

  DownloadAuthorizer& Make(const std::string& origin, int timeout_ms = 10000,
                           const std::string& token = "") {
    outcomes_.clear();
    authorizer_ = std::make_unique<DownloadAuthorizer>(origin, true, timeout_ms, token);
    authorizer_->on_outcome = [this](AuthorizeOutcome outcome) {
      outcomes_.push_back(std::move(outcome));
    };
    return *authorizer_;
  }
  DownloadAuthorizer& Make() { return Make(server_.Origin()); }

  // Starts one request and runs the loop until its outcome has arrived.
  AuthorizeOutcome Authorize() {
    const size_t before = outcomes_.size();
    authorizer_->Start(result_, File());
    EXPECT_TRUE(authorizer_->IsActive());
    EXPECT_TRUE(RunEventLoopUntil([&] { return outcomes_.size() > before; }))
        << "no outcome arrived";
    EXPECT_FALSE(authorizer_->IsActive());
    if (outcomes_.size() <= before) return AuthorizeOutcome();
    return outcomes_.back();
  }

  int AuthorizationRequests() const {
    return server_.CountRequests(ReleaseServer::kAuthorizationPath);
  }

  ReleaseServer server_;
  PreflightResult result_;
  std::unique_ptr<DownloadAuthorizer> authorizer_;
  std::vector<AuthorizeOutcome> outcomes_;
};

TEST_F(DownloadAuthorizerTest, GrantedAddressIsCheckedAndDownloads) {
  Make();
  const auto before = steady_clock::now();
  AuthorizeOutcome outcome = Authorize();
  const auto after = steady_clock::now();

  ASSERT_TRUE(outcome.signed_url.has_value())
      << (outcome.error ? outcome.error->what() : "no outcome");
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(outcome.retry_after, -1);
  const SignedUrl& granted = *outcome.signed_url;
  EXPECT_EQ(granted.file_url, File().url);
  EXPECT_EQ(granted.url.rfind(File().url + "?sign=", 0), 0u) << granted.url;
  EXPECT_EQ(granted.ttl_seconds, 300);
  EXPECT_GE(granted.issued, before);
  EXPECT_LE(granted.issued, after);

  // Exactly one POST, with the compact sorted body the service compares
  // byte for byte, and no token for a normal release.
  Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], ReleaseServer::kAuthorizationPath);
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["body"], std::string("{\"arch\":\"arm64\",\"manifest_sha256\":\"") +
                                HexSha256(result_.manifest_text) + "\",\"name\":\"" + kFileName +
                                "\",\"platform\":\"macos\",\"version\":\"2.1.0\"}");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
  EXPECT_FALSE(log[0]["headers"].contains("x-tq-preview-token"));

  // The address is one the download server honours when it insists on a
  // signature, and the unsigned address is refused then.
  server_.Configure({{"require_signature", true}});
  const std::string local = granted.url.substr(server_.Origin().size());
  EXPECT_EQ(server_.Fetch(local).status, 200);
  EXPECT_EQ(server_.Fetch(local.substr(0, local.find('?'))).status, 403);

  // One request, one outcome: nothing more arrives later.
  RunEventLoopFor(milliseconds(50));
  EXPECT_EQ(outcomes_.size(), 1u);
}

TEST_F(DownloadAuthorizerTest, ANewRequestMayFollowEachOutcome) {
  Make();
  // The owner asks again from inside the callback, as a service that moves
  // straight on to the next file does.
  int started = 0;
  authorizer_->on_outcome = [&](AuthorizeOutcome outcome) {
    outcomes_.push_back(std::move(outcome));
    if (++started < 3) authorizer_->Start(result_, File());
  };
  authorizer_->Start(result_, File());
  ASSERT_TRUE(RunEventLoopUntil([&] { return outcomes_.size() == 3; }));
  for (const AuthorizeOutcome& outcome : outcomes_) EXPECT_TRUE(outcome.signed_url.has_value());
  EXPECT_FALSE(authorizer_->IsActive());
  EXPECT_EQ(AuthorizationRequests(), 3);
}

TEST_F(DownloadAuthorizerTest, OriginForms) {
  struct Case {
    std::string suffix;  // appended to "http://127.0.0.1:PORT"
    bool accepted;
  };
  const Case cases[] = {
      {"", true},        {"/", true},          {"//", false},      {"/api", false},
      {"/installer", false}, {"/?", false},    {"?x=1", false},    {"#top", false},
      {"/#", false},     {"/api/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("origin suffix \"" + c.suffix + "\"");
    server_.ClearLog();
    Make(server_.Origin() + c.suffix);
    if (c.accepted) {
      AuthorizeOutcome outcome = Authorize();
      EXPECT_TRUE(outcome.signed_url.has_value());
      Json log = server_.RequestLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["path"], ReleaseServer::kAuthorizationPath);
    } else {
      EXPECT_TRUE(ThrowsPreflight([&] { authorizer_->Start(result_, File()); }, "api-invalid",
                                  "下载授权地址无效，须为不带路径的 HTTPS 源地址。"));
      EXPECT_FALSE(authorizer_->IsActive());
      RunEventLoopFor(milliseconds(20));
      EXPECT_TRUE(outcomes_.empty());
      EXPECT_EQ(AuthorizationRequests(), 0);
    }
  }
}

TEST(AuthorizeEndpointTest, OriginRules) {
  struct Case {
    std::string origin;
    bool test_mode;
    std::string endpoint;  // empty: refused with "api-invalid"
  };
  const Case cases[] = {
      {"https://auth.example.com", false, "https://auth.example.com/installer/v1/download-url"},
      {"https://auth.example.com/", false, "https://auth.example.com/installer/v1/download-url"},
      {"https://auth.example.com:8443", false,
       "https://auth.example.com:8443/installer/v1/download-url"},
      {"http://auth.example.com", false, ""},      // plain HTTP outside test mode
      {"https://auth.example.com", true, ""},      // test mode is local plain HTTP only
      {"https://1.2.3.4.example.com", false,
       "https://1.2.3.4.example.com/installer/v1/download-url"},
      {"https://[2001:db8::1]:8443/", false, "https://[2001:db8::1]:8443/installer/v1/download-url"},
      {"https://auth.example.com?a", false, ""},
      {"http://127.0.0.1:18917", false, ""},
      {"http://127.0.0.1:18917", true, "http://127.0.0.1:18917/installer/v1/download-url"},
      {"http://localhost:18917", true, ""},
      {"https://user:secret@auth.example.com", false, ""},
      {"https://auth.example.com:99999", false, ""},
      {"https://auth.example.com/v2", false, ""},
      {"https://auth.example.com/?a", false, ""},
      {"https://auth.example.com#a", false, ""},
      {"auth.example.com", false, ""},
      {"", false, ""},
      {"https://auth example.com", false, ""},
      // Texts that a looser reading would send to another host than the
      // one they seem to name, or under another path.
      {"https://auth.example.com\\@evil.example", false, ""},
      {"https://evil.example#@auth.example.com", false, ""},
      {"https://auth.example.com:443@evil.example", false, ""},
      {"https://evil.example%2F@auth.example.com", false, ""},
      {"https://evil.example%2Fauth.example.com", false, ""},
      {"https://auth.example.com/.", false, ""},
      {"https://auth.example.com/%2e%2e", false, ""},
      {"https:auth.example.com", false, ""},
      {"https:///auth.example.com", false, ""},
      {"http://0x7f000001:18917", true, ""},
      {"http://127.1:18917", true, ""},
      {"http://127.0.0.1.:18917", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + (c.test_mode ? " (test mode)" : ""));
    if (c.endpoint.empty()) {
      EXPECT_TRUE(ThrowsPreflight([&] { AuthorizeEndpoint(c.origin, c.test_mode); },
                                  "api-invalid"));
    } else {
      EXPECT_EQ(AuthorizeEndpoint(c.origin, c.test_mode), c.endpoint);
    }
  }
}

TEST_F(DownloadAuthorizerTest, PreviewToken) {
  server_.Configure({{"version", "2.2.0-beta.1"}, {"preview_token", kPreviewToken}});
  LoadRelease();
  std::string upper = kPreviewToken;
  upper[10] = 'A';
  std::string other = kPreviewToken;
  other[0] = '9';
  struct Case {
    std::string name;
    std::string token;
    bool sent;                 // passes the form check and reaches the service
    std::optional<ExpectedError> error;  // empty: granted
  };
  const ExpectedError missing{"preview-access", "内测访问凭证缺失，请联系团队获取新的安装器。",
                              false};
  const Case cases[] = {
      {"empty", "", false, missing},
      {"upper-case digit", upper, false, missing},
      {"63 digits", std::string(kPreviewToken).substr(1), false, missing},
      {"65 digits", std::string(kPreviewToken) + "0", false, missing},
      {"not hexadecimal", std::string(63, 'a') + "g", false, missing},
      {"the service's token", kPreviewToken, true, std::nullopt},
      {"well formed but revoked", other, true,
       ExpectedError{"preview-access", "内测访问凭证无效或已撤销，请联系团队获取新的安装器。",
                     false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Make(server_.Origin(), 10000, c.token);
    if (!c.sent) {
      EXPECT_TRUE(ThrowsPreflight([&] { authorizer_->Start(result_, File()); }, c.error->code,
                                  c.error->message));
      EXPECT_FALSE(authorizer_->IsActive());
      EXPECT_EQ(AuthorizationRequests(), 0);
      continue;
    }
    AuthorizeOutcome outcome = Authorize();
    if (c.error) {
      EXPECT_TRUE(IsError(outcome, *c.error));
    } else {
      EXPECT_TRUE(outcome.signed_url.has_value());
    }
    Json log = server_.RequestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["x-tq-preview-token"], c.token);
    EXPECT_NE(log[0]["body"].get<std::string>().find("\"version\":\"2.2.0-beta.1\""),
              std::string::npos);
  }
}

TEST_F(DownloadAuthorizerTest, ReleaseVersionNeitherChecksNorSendsTheToken) {
  Make(server_.Origin(), 10000, "not a token at all");
  AuthorizeOutcome outcome = Authorize();
  EXPECT_TRUE(outcome.signed_url.has_value());
  Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0]["headers"].contains("x-tq-preview-token"));
}

TEST_F(DownloadAuthorizerTest, AnswerSizeLimit) {
  struct Case {
    Json fault;
    bool accepted;
  };
  const Case cases[] = {
      {{{"pad_to", 65536}}, true},
      {{{"pad_to", 65537}}, false},
      // Far more than the limit, then the connection is held open longer
      // than the test waits: only a cancel on arrival of the byte past the
      // limit ends the request in time.
      {{{"pad_to", 4 * 1048576}, {"stall_after", 65537}, {"stall_seconds", 60}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    Make(server_.Origin(), 60000);
    server_.AddFault(ReleaseServer::kAuthorizationPath, c.fault);
    AuthorizeOutcome outcome = Authorize();
    if (c.accepted) {
      EXPECT_TRUE(outcome.signed_url.has_value());
    } else {
      EXPECT_TRUE(IsError(outcome, {"authorize-invalid", "下载授权响应超过 64 KiB。", false}));
    }
  }
}

// A service that streams without end while the window is busy elsewhere:
// the request is stopped where the chunks arrive, once the answer cannot
// fit, so nothing piles up in the event queue until the window looks again.
TEST_F(DownloadAuthorizerTest, AnEndlessAnswerStopsWhileTheWindowIsBusy) {
  Make(server_.Origin(), 60000);
  server_.AddFault(ReleaseServer::kAuthorizationPath, {{"endless", true}});
  authorizer_->Start(result_, File());
  std::this_thread::sleep_for(milliseconds(1500));  // no event is handled meanwhile
  const Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  // What the socket buffers hold at most; a client still reading would
  // have taken hundreds of megabytes by now.
  EXPECT_LT(log[0].value("endless_sent", 0), 32 << 20);
  ASSERT_TRUE(RunEventLoopUntil([&] { return !outcomes_.empty(); }, seconds(10)));
  EXPECT_TRUE(IsError(outcomes_[0], {"authorize-invalid", "下载授权响应超过 64 KiB。", false}));
}

TEST_F(DownloadAuthorizerTest, AnswerFields) {
  const std::string file_url = File().url;
  const std::string prefix = file_url + "?sign=";
  const std::string other_host = "http://127.0.0.2" + file_url.substr(file_url.find(':', 5));
  const std::string other_file = file_url.substr(0, file_url.rfind('/') + 1) + "Other-2.1.0.dmg";
  const ExpectedError fields{"authorize-invalid", "下载授权响应字段不符合合同。", false};
  const ExpectedError mismatch{"authorize-invalid", "下载授权地址与版本清单不一致，已拒绝。",
                               false};
  struct Case {
    std::string name;
    Json data;  // members replaced in (null: removed from) the granted "data"
    std::optional<ExpectedError> error;  // empty: granted
    int ttl = 0;                         // expected when granted
  };
  const Case cases[] = {
      {"ttl 1", {{"ttl_seconds", 1}}, std::nullopt, 1},
      {"ttl 86400", {{"ttl_seconds", 86400}}, std::nullopt, 86400},
      {"ttl 0", {{"ttl_seconds", 0}}, fields},
      {"ttl 86401", {{"ttl_seconds", 86401}}, fields},
      {"ttl negative", {{"ttl_seconds", -300}}, fields},
      {"ttl with fraction", {{"ttl_seconds", 300.5}}, fields},
      {"ttl written as float", {{"ttl_seconds", 300.0}}, fields},
      {"ttl as string", {{"ttl_seconds", "300"}}, fields},
      {"ttl missing", {{"ttl_seconds", nullptr}}, fields},
      {"expiry plain", {{"expires_at", "2031-02-29T25:61:99Z"}}, std::nullopt, 300},
      {"expiry fractional seconds", {{"expires_at", "2031-01-01T00:00:00.5Z"}}, fields},
      {"expiry with space", {{"expires_at", "2031-01-01 00:00:00Z"}}, fields},
      {"expiry with offset", {{"expires_at", "2031-01-01T00:00:00+00:00"}}, fields},
      {"expiry lower-case z", {{"expires_at", "2031-01-01T00:00:00z"}}, fields},
      {"expiry as number", {{"expires_at", 1924992000}}, fields},
      {"expiry missing", {{"expires_at", nullptr}}, fields},
      {"url missing", {{"url", nullptr}}, fields},
      {"url as number", {{"url", 7}}, fields},
      {"signature of 256 letters", {{"url", prefix + std::string(256, 'q')}}, std::nullopt, 300},
      {"signature of 257 letters", {{"url", prefix + std::string(257, 'q')}}, mismatch},
      {"empty signature", {{"url", prefix}}, mismatch},
      {"underscore in signature", {{"url", prefix + "ab_cd"}}, mismatch},
      {"second parameter", {{"url", prefix + "abc&x=1"}}, mismatch},
      {"unsigned manifest URL", {{"url", file_url}}, mismatch},
      {"another host", {{"url", other_host + "?sign=abc"}}, mismatch},
      {"another file", {{"url", other_file + "?sign=abc"}}, mismatch},
      {"extra members ignored", {{"mirror", "elsewhere"}, {"note", Json::array()}}, std::nullopt,
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    server_.AddFault(ReleaseServer::kAuthorizationPath, {{"data", c.data}});
    AuthorizeOutcome outcome = Authorize();
    if (c.error) {
      EXPECT_TRUE(IsError(outcome, *c.error));
    } else {
      ASSERT_TRUE(outcome.signed_url.has_value()) << outcome.error->what();
      EXPECT_EQ(outcome.signed_url->ttl_seconds, c.ttl);
      if (c.data.contains("url")) {
        EXPECT_EQ(outcome.signed_url->url, c.data["url"]);
      }
    }
  }
}

TEST_F(DownloadAuthorizerTest, AnswerDocuments) {
  const ExpectedError not_json{"authorize-invalid", "下载授权响应不是有效 JSON。", false};
  const ExpectedError no_data{"authorize-invalid", "下载授权响应缺少 data。", false};
  struct Case {
    std::string name;
    std::string body;
    ExpectedError error;
  };
  const Case cases[] = {
      {"empty", "", not_json},
      {"text", "signed!", not_json},
      {"two documents", "{} {}", not_json},
      {"comment", "/* x */ {\"data\":{}}", not_json},
      {"cut off", "{\"data\":{\"url\":", not_json},
      {"array", "[]", no_data},
      {"string", "\"data\"", no_data},
      {"no data", "{\"url\":\"x\"}", no_data},
      {"data is an array", "{\"data\":[]}", no_data},
      {"data is null", "{\"data\":null}", no_data},
      {"deep nesting", std::string(20000, '[') + std::string(20000, ']'), no_data},
      {"empty data",
       "{\"data\":{}}",
       {"authorize-invalid", "下载授权响应字段不符合合同。", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    server_.AddFault(ReleaseServer::kAuthorizationPath, {{"body", c.body}});
    EXPECT_TRUE(IsError(Authorize(), c.error));
  }
}

TEST_F(DownloadAuthorizerTest, StatusMap) {
  const ExpectedError unreachable{"authorize-network", "无法连接下载授权服务，请检查网络。", true};
  const ExpectedError limited_later{"authorize-limited", "下载请求过多，请稍后重试。", true};
  struct Case {
    std::string name;
    Json fault;
    ExpectedError error;
    int retry_after = -1;
  };
  auto status = [](int code, Json headers = Json::object()) {
    return Json{{"status", code}, {"headers", headers}};
  };
  const Case cases[] = {
      {"no answer", {{"drop_before_headers", true}}, unreachable},
      {"200 cut off", {{"drop_after", 10}}, unreachable},
      {"403", status(403),
       {"preview-access", "内测访问凭证无效或已撤销，请联系团队获取新的安装器。", false}},
      {"407 with a challenge", status(407, {{"Proxy-Authenticate", "Basic realm=\"corp\""}}),
       {"proxy-auth", "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true}},
      {"429 after 120 s", status(429, {{"Retry-After", "120"}}),
       {"authorize-limited", "下载请求过多，请约 120 秒后重试。", true}, 120},
      {"429 after 0 s", status(429, {{"Retry-After", "0"}}),
       {"authorize-limited", "下载请求过多，请约 0 秒后重试。", true}, 0},
      {"429 six digits", status(429, {{"Retry-After", "000042"}}),
       {"authorize-limited", "下载请求过多，请约 42 秒后重试。", true}, 42},
      {"429 seven digits", status(429, {{"Retry-After", "1234567"}}), limited_later},
      {"429 HTTP date", status(429, {{"Retry-After", "Sun, 13 Dec 2026 05:00:00 GMT"}}),
       limited_later},
      {"429 signed", status(429, {{"Retry-After", "+5"}}), limited_later},
      {"429 without header", status(429), limited_later},
      {"500", status(500),
       {"authorize-gateway", "下载授权服务暂时未响应（HTTP 500），可稍后重试。", true}},
      {"502", status(502),
       {"authorize-gateway", "下载授权服务暂时未响应（HTTP 502），可稍后重试。", true}},
      {"504", status(504),
       {"authorize-gateway", "下载授权服务暂时未响应（HTTP 504），可稍后重试。", true}},
      {"503", status(503), {"authorize-closed", "下载服务暂不可用，请稍后重试。", true}},
      {"501", status(501), {"authorize-http", "申请下载地址失败（HTTP 501）。", false}},
      {"404", status(404), {"authorize-http", "申请下载地址失败（HTTP 404）。", false}},
      {"401", status(401, {{"WWW-Authenticate", "Basic realm=\"x\""}}),
       {"authorize-http", "申请下载地址失败（HTTP 401）。", false}},
      {"204", status(204), {"authorize-http", "申请下载地址失败（HTTP 204）。", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    server_.AddFault(ReleaseServer::kAuthorizationPath, c.fault);
    AuthorizeOutcome outcome = Authorize();
    EXPECT_TRUE(IsError(outcome, c.error));
    EXPECT_EQ(outcome.retry_after, c.retry_after);
  }
}

TEST_F(DownloadAuthorizerTest, RedirectIsJudgedByItsOwnStatusAndNotFollowed) {
  server_.Configure({{"require_signature", false}});
  Make();
  const std::string target = server_.PackagePath("macos", "arm64", kFileName);
  server_.AddFault(ReleaseServer::kAuthorizationPath,
                   {{"status", 302}, {"headers", {{"Location", server_.Url(target)}}}});
  EXPECT_TRUE(IsError(Authorize(), {"authorize-http", "申请下载地址失败（HTTP 302）。", false}));
  Json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], ReleaseServer::kAuthorizationPath);
}

TEST_F(DownloadAuthorizerTest, TimeLimitIsReportedRatherThanTheCancelItCauses) {
  // The server answers only after 30 s; the limit is a fifth of a second.
  Make(server_.Origin(), 200);
  server_.AddFault(ReleaseServer::kAuthorizationPath, {{"delay_seconds", 30}});
  authorizer_->Start(result_, File());
  ASSERT_TRUE(RunEventLoopUntil([&] { return !outcomes_.empty(); }, seconds(10)));
  EXPECT_TRUE(IsError(outcomes_[0],
                      {"authorize-network", "申请下载地址超时，请检查网络后重试。", true}));
  // A cancel after the outcome changes nothing.
  authorizer_->Cancel();
  RunEventLoopFor(milliseconds(100));
  EXPECT_EQ(outcomes_.size(), 1u);
  EXPECT_FALSE(authorizer_->IsActive());
}

TEST_F(DownloadAuthorizerTest, CancelWhileWaitingForTheService) {
  Make();
  server_.AddFault(ReleaseServer::kAuthorizationPath, {{"delay_seconds", 30}});
  authorizer_->Start(result_, File());
  ASSERT_TRUE(RunEventLoopUntil([&] { return AuthorizationRequests() == 1; }));
  EXPECT_TRUE(authorizer_->IsActive());
  authorizer_->Cancel();
  authorizer_->Cancel();  // a second cancel does not replace the first cause
  ASSERT_TRUE(RunEventLoopUntil([&] { return !outcomes_.empty(); }, seconds(10)));
  EXPECT_TRUE(IsError(outcomes_[0], {"cancelled", "已取消申请下载地址。", false}));
  RunEventLoopFor(milliseconds(100));
  EXPECT_EQ(outcomes_.size(), 1u);

  // The authorizer is idle again and serves the next request.
  AuthorizeOutcome next = Authorize();
  EXPECT_TRUE(next.signed_url.has_value());
}

TEST_F(DownloadAuthorizerTest, DestroyedWhileActiveDeliversNothing) {
  Make();
  server_.AddFault(ReleaseServer::kAuthorizationPath, {{"delay_seconds", 30}});
  authorizer_->Start(result_, File());
  ASSERT_TRUE(RunEventLoopUntil([&] { return AuthorizationRequests() == 1; }));
  authorizer_.reset();
  RunEventLoopFor(milliseconds(100));
  EXPECT_TRUE(outcomes_.empty());
}

TEST_F(DownloadAuthorizerTest, TimeLimitDefaultAndMember) {
  EXPECT_EQ(DownloadAuthorizer::kDefaultTimeoutMs, 15000);
  DownloadAuthorizer& authorizer = Make(server_.Origin(), DownloadAuthorizer::kDefaultTimeoutMs);
  EXPECT_EQ(authorizer.timeout_ms, 15000);
  // The member is read by each Start: shortened afterwards, it applies to
  // the next request.
  authorizer.timeout_ms = 150;
  server_.AddFault(ReleaseServer::kAuthorizationPath, {{"delay_seconds", 30}});
  EXPECT_TRUE(IsError(Authorize(),
                      {"authorize-network", "申请下载地址超时，请检查网络后重试。", true}));
}

TEST(SignedUrlTest, CheckSignedUrl) {
  const std::string file = "https://dl.example.com/packages/Pelmark-2.1.0.dmg";
  struct Case {
    std::string file_url;
    std::string signed_url;
    bool accepted;
  };
  const Case cases[] = {
      {file, file + "?sign=1924992000-9f86d081884c7d65", true},
      {file, file + "?sign=-", true},
      {file, file + "?sign=" + std::string(256, 'Z'), true},
      {file, file + "?sign=" + std::string(257, 'Z'), false},
      {file, file + "?sign=", false},
      {file, file + "?sign=a_b", false},
      {file, file + "?sign=a.b", false},
      {file, file + "?sign=a%2Fb", false},
      {file, file + "?sign=ab#c", false},
      {file, file + "?Sign=abc", false},
      {file, file + "?sign=abc\n", false},
      {file, "https://dl.example.com/packages/Pelmark-2.1.0.dmg.exe?sign=abc", false},
      {file, "http://dl.example.com/packages/Pelmark-2.1.0.dmg?sign=abc", false},
      {file + "?v=1", file + "?v=1?sign=abc", false},
      {file + "#x", file + "#x?sign=abc", false},
      {"", "?sign=abc", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_url + " -> " + c.signed_url);
    if (c.accepted) {
      EXPECT_NO_THROW(CheckSignedUrl(c.file_url, c.signed_url));
    } else {
      EXPECT_TRUE(ThrowsPreflight([&] { CheckSignedUrl(c.file_url, c.signed_url); },
                                  "authorize-invalid",
                                  "下载授权地址与版本清单不一致，已拒绝。"));
    }
  }
}

TEST(SignedUrlTest, Fresh) {
  const steady_clock::time_point issued = steady_clock::now();
  using std::chrono::nanoseconds;
  struct Case {
    std::string name;
    int ttl;
    steady_clock::duration elapsed;
    bool fresh;
  };
  const Case cases[] = {
      {"31 s left", 300, seconds(269), true},
      {"30 s left", 300, seconds(270), false},
      {"30 s and 1 ns left", 300, seconds(270) - nanoseconds(1), true},
      {"expired", 300, seconds(400), false},
      {"just issued, 30 s lifetime", 30, seconds(0), false},
      {"just issued, 31 s lifetime", 31, seconds(0), true},
      {"no lifetime", 0, seconds(0), false},
      {"negative lifetime", -5, seconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignedUrl signed_url{"https://x/y.dmg", "https://x/y.dmg?sign=a", issued, c.ttl};
    EXPECT_EQ(Fresh(signed_url, issued + c.elapsed, seconds(30)), c.fresh);
  }
}

}  // namespace
}  // namespace installer
