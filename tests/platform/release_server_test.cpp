// The local release server itself: what the download and preflight tests
// rely on it to do (manifest, authorization, Range and If-Match, faults).
#include "support/release_server.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sha256.h"
#include "support/hex_sha256.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

using ::installer::testing::ReleaseServer;

using ::installer::testing::HexSha256;
using ::installer::testing::ReadFile;
class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    image_ = server_.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 10000);
    server_.AddPackageFile("macos", "x86_64", "Pelmark-2.1.0.dmg", 7000, 2);
    server_.AddPackageFile("windows", "x64", "Setup.exe", 3000, 3);
    server_.AddPackageFile("windows", "x64", "Core.7z", 4000, 4);
  }

  std::string ImagePath() { return server_.PackagePath("macos", "arm64", "Pelmark-2.1.0.dmg"); }

  // The authorization request the installer sends for the arm64 image.
  nlohmann::json AuthorizationBody(const std::string& manifest_text) {
    return {{"arch", "arm64"}, {"manifest_sha256", HexSha256(manifest_text)},
            {"name", "Pelmark-2.1.0.dmg"}, {"platform", "macos"}, {"version", "2.1.0"}};
  }

  ReleaseServer::Reply Authorize(const std::string& body,
                                 std::vector<std::string> headers = {
                                     "Content-Type: application/json"}) {
    return server_.Fetch(ReleaseServer::kAuthorizationPath, headers, "POST", body);
  }

  ReleaseServer server_;
  std::filesystem::path image_;
};

TEST_F(ReleaseServerTest, ManifestListsEveryPackageFileWithTestUrls) {
  ReleaseServer::Reply reply = server_.Fetch(ReleaseServer::kFeedPath);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  nlohmann::json manifest = nlohmann::json::parse(reply.body);
  EXPECT_EQ(manifest["schema_version"], 1);
  EXPECT_EQ(manifest["product"], "velora-cindral-pelmark");
  EXPECT_EQ(manifest["version"], "2.1.0");
  ASSERT_EQ(manifest["packages"].size(), 3u);

  const auto& arm = manifest["packages"][0];
  EXPECT_EQ(arm["platform"], "macos");
  EXPECT_EQ(arm["arch"], "arm64");
  EXPECT_EQ(arm["format"], "dmg");
  EXPECT_EQ(arm["minimum_os_version"], "13.3");
  ASSERT_EQ(arm["files"].size(), 1u);
  EXPECT_EQ(arm["files"][0]["role"], "image");
  EXPECT_EQ(arm["files"][0]["bytes"], 10000);
  EXPECT_EQ(arm["files"][0]["sha256"], HexSha256(ReadFile(image_)));
  EXPECT_EQ(arm["files"][0]["url"], server_.Url(ImagePath()));

  const auto& windows = manifest["packages"][2];
  EXPECT_EQ(windows["format"], "nsis");
  EXPECT_EQ(windows["installed_bytes"], 7000);
  std::set<std::string> roles;
  for (const auto& file : windows["files"]) roles.insert(file["role"]);
  EXPECT_EQ(roles, (std::set<std::string>{"installer", "data"}));

  server_.Configure({{"package_overrides", {{"macos/arm64", {{"installed_bytes", 123}}}}}});
  manifest = nlohmann::json::parse(server_.Fetch(ReleaseServer::kFeedPath).body);
  EXPECT_EQ(manifest["packages"][0]["installed_bytes"], 123);

  server_.Configure({{"manifest_text", "{\"not\": \"a manifest\"}"}});
  EXPECT_EQ(server_.Fetch(ReleaseServer::kFeedPath).body, "{\"not\": \"a manifest\"}");
}

TEST_F(ReleaseServerTest, PackageFilesHonourRangeAndIfMatch) {
  std::string content = ReadFile(image_);
  ReleaseServer::Reply full = server_.Fetch(ImagePath());
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, content);
  std::string etag = full.headers["etag"];
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[!#-~]+\""))) << etag;
  EXPECT_EQ(full.headers.count("content-encoding"), 0u);
  EXPECT_EQ(full.headers.count("content-range"), 0u);
  EXPECT_EQ(full.headers["content-length"], "10000");

  struct Case {
    std::vector<std::string> headers;
    long status;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {{"Range: bytes=4000-"}, 206, "bytes 4000-9999/10000", content.substr(4000)},
      {{"Range: bytes=9999-"}, 206, "bytes 9999-9999/10000", content.substr(9999)},
      {{"Range: bytes=0-"}, 206, "bytes 0-9999/10000", content},
      {{"Range: bytes=4000-", "If-Match: " + etag}, 206, "bytes 4000-9999/10000",
       content.substr(4000)},
      {{"Range: bytes=4000-", "If-Match: \"other\""}, 412, "", ""},
      {{"If-Match: W/" + etag}, 412, "", ""},
      {{"Range: bytes=10000-"}, 416, "bytes */10000", ""},
      {{"Range: bytes=x-"}, 416, "bytes */10000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front());
    ReleaseServer::Reply reply = server_.Fetch(ImagePath(), c.headers);
    EXPECT_EQ(reply.status, c.status);
    if (!c.content_range.empty()) EXPECT_EQ(reply.headers["content-range"], c.content_range);
    if (c.status == 206) {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.headers["content-length"], std::to_string(c.body.size()));
      EXPECT_EQ(reply.headers["etag"], etag);
    }
  }

  // A changed file has a new validator, so a resume against the old one fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  testing::WriteTestFile(image_, 10000, 9);
  ReleaseServer::Reply changed = server_.Fetch(ImagePath(), {"Range: bytes=10-", "If-Match: " + etag});
  EXPECT_EQ(changed.status, 412);
  EXPECT_NE(server_.Fetch(ImagePath()).headers["etag"], etag);
}

TEST_F(ReleaseServerTest, AuthorizationSignsTheRequestedFile) {
  std::string manifest = server_.Fetch(ReleaseServer::kFeedPath).body;
  ReleaseServer::Reply reply = Authorize(AuthorizationBody(manifest).dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  nlohmann::json data = nlohmann::json::parse(reply.body)["data"];
  std::string prefix = server_.Url(ImagePath()) + "?sign=";
  std::string url = data["url"];
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  std::string sign = url.substr(prefix.size());
  EXPECT_TRUE(std::regex_match(sign, std::regex("[A-Za-z0-9-]{1,256}"))) << sign;
  EXPECT_TRUE(std::regex_match(data["expires_at"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_EQ(data["ttl_seconds"], 300);

  std::string signed_path = url.substr(server_.Origin().size());
  EXPECT_EQ(server_.Fetch(signed_path).status, 200);
  EXPECT_EQ(server_.Fetch(signed_path, {"Range: bytes=5000-"}).status, 206);
  std::string tampered = signed_path;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(server_.Fetch(tampered).status, 403);
  EXPECT_EQ(server_.Fetch(server_.PackagePath("macos", "x86_64", "Pelmark-2.1.0.dmg") +
                          "?sign=" + sign)
                .status,
            403);  // a signature binds one file

  // Signatures issued before a rotation are wrong afterwards; a zero lifetime
  // issues signatures that have already expired.
  server_.Configure({{"rotate_secret", true}});
  EXPECT_EQ(server_.Fetch(signed_path).status, 403);
  server_.Configure({{"ttl_seconds", 0}});
  nlohmann::json expired = nlohmann::json::parse(Authorize(AuthorizationBody(manifest).dump()).body);
  EXPECT_EQ(server_.Fetch(expired["data"]["url"].get<std::string>().substr(server_.Origin().size()))
                .status,
            403);

  // Unsigned downloads are served unless signatures are required.
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 200);
  server_.Configure({{"require_signature", true}});
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 403);
}

TEST_F(ReleaseServerTest, AuthorizationChecksTheBodyExactly) {
  std::string manifest = server_.Fetch(ReleaseServer::kFeedPath).body;
  nlohmann::json good = AuthorizationBody(manifest);
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json body = good;
    body[key] = value;
    return body.dump();
  };
  nlohmann::json extra = good;
  extra["channel"] = "stable";
  nlohmann::json missing = good;
  missing.erase("arch");
  std::string spaced = good.dump(1);
  std::string unsorted = "{\"version\":\"2.1.0\"," + good.dump().substr(1);
  unsorted.erase(unsorted.rfind(",\"version\":\"2.1.0\""), std::string("\"version\":\"2.1.0\",").size());

  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> headers;
    long status;
  };
  std::vector<std::string> json = {"Content-Type: application/json"};
  const Case cases[] = {
      {"good", good.dump(), json, 200},
      {"not json", "{", json, 400},
      {"extra member", extra.dump(), json, 400},
      {"missing member", missing.dump(), json, 400},
      {"number member", with("version", 2), json, 400},
      {"whitespace", spaced, json, 400},
      {"unsorted keys", unsorted, json, 400},
      {"other manifest", with("manifest_sha256", HexSha256(manifest + " ")), json, 409},
      {"other version", with("version", "2.0.0"), json, 409},
      {"unknown file", with("name", "Other.dmg"), json, 404},
      {"unknown arch", with("arch", "ppc"), json, 404},
      {"wrong content type", good.dump(), {"Content-Type: text/plain"}, 415},
  };
  for (const Case& c : cases) {
    ReleaseServer::Reply reply = Authorize(c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << c.body << " -> " << reply.body;
  }
}

TEST_F(ReleaseServerTest, PrereleaseAuthorizationNeedsThePreviewToken) {
  std::string token(64, 'a');
  server_.Configure({{"version", "2.2.0-beta.1"}, {"preview_token", token}});
  std::string manifest = server_.Fetch(ReleaseServer::kFeedPath).body;
  nlohmann::json body = AuthorizationBody(manifest);
  body["version"] = "2.2.0-beta.1";
  std::vector<std::string> json = {"Content-Type: application/json"};
  EXPECT_EQ(Authorize(body.dump(), json).status, 403);
  json.push_back("X-TQ-Preview-Token: " + std::string(64, 'b'));
  EXPECT_EQ(Authorize(body.dump(), json).status, 403);
  json.back() = "X-TQ-Preview-Token: " + token;
  ReleaseServer::Reply reply = Authorize(body.dump(), json);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(server_.PackageUrl("macos", "arm64", "Pelmark-2.1.0.dmg") + "?sign="),
            std::string::npos);
  EXPECT_NE(server_.PackagePath("macos", "arm64", "Pelmark-2.1.0.dmg").find("/2.2.0-beta.1/"),
            std::string::npos);
  EXPECT_EQ(server_.Fetch(server_.PackagePath("macos", "arm64", "Pelmark-2.1.0.dmg")).status, 200);
}

TEST_F(ReleaseServerTest, FullPackagePageLinksThePackage) {
  ReleaseServer::Reply page = server_.Fetch("/installer/v1/full/macos/x86_64");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find(server_.PackageUrl("macos", "x86_64", "Pelmark-2.1.0.dmg") + "?sign="),
            std::string::npos);
  EXPECT_EQ(server_.Fetch("/installer/v1/full/macos/ppc").status, 404);
  EXPECT_EQ(server_.Fetch("/installer/v1/full/macos").status, 404);
}

TEST_F(ReleaseServerTest, FaultsApplyOnceOrAlwaysAndTheLogRecordsRequests) {
  server_.AddFault(ImagePath(), {{"status", 503}});
  server_.AddFault(ImagePath(), {{"status", 429}, {"headers", {{"Retry-After", "20"}}}, {"count", 2}});
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 503);
  ReleaseServer::Reply limited = server_.Fetch(ImagePath());
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.headers["retry-after"], "20");
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 429);
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 200);

  server_.AddFault(ImagePath(), {{"status", 514}, {"count", 0}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server_.Fetch(ImagePath()).status, 514);
  server_.ClearFaults();
  EXPECT_EQ(server_.Fetch(ImagePath()).status, 200);

  // Header faults: a changed validator, a wrong range and length, gzip.
  server_.AddFault(ImagePath(), {{"etag", "\"changed\""}, {"content_range", "bytes 1-2/3"}});
  ReleaseServer::Reply altered = server_.Fetch(ImagePath());
  EXPECT_EQ(altered.headers["etag"], "\"changed\"");
  EXPECT_EQ(altered.headers["content-range"], "bytes 1-2/3");
  server_.AddFault(ImagePath(), {{"extra_bytes", 10}});
  EXPECT_EQ(server_.Fetch(ImagePath()).body.size(), 10010u);
  server_.AddFault(ReleaseServer::kFeedPath, {{"pad_to", 1048577}});
  EXPECT_EQ(server_.Fetch(ReleaseServer::kFeedPath).body.size(), 1048577u);

  // Pacing: 20000 bytes at 40000 bytes per second take about half a second.
  server_.AddFault(ImagePath(), {{"rate", 40000}, {"extra_bytes", 10000}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_.Fetch(ImagePath()).body.size(), 20000u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

  server_.ClearLog();
  server_.Fetch("/nowhere", {"X-Probe: 1"});
  nlohmann::json log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/nowhere");
  EXPECT_EQ(log[0]["status"], 404);
  EXPECT_EQ(log[0]["headers"]["x-probe"], "1");
  EXPECT_EQ(server_.CountRequests("/nowhere"), 1);
}

}  // namespace
}  // namespace installer
