#include "manifest/manifest_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "manifest/manifest_error_matchers.h"
#include "manifest/manifest_fixture.h"

namespace installer {
namespace {

using Json = nlohmann::json;
using testing::kProduct;
using testing::ThrowsManifestInvalid;
using testing::ValidManifestJson;

Json& At(Json& doc, const std::string& pointer) { return doc[Json::json_pointer(pointer)]; }

void RenameKey(Json& doc, const std::string& object_pointer, const std::string& from,
               const std::string& to) {
  Json& object = At(doc, object_pointer);
  object[to] = object[from];
  object.erase(from);
}

TEST(ParseManifestTest, ParsesTheValidFixtureInDocumentOrder) {
  const ReleaseManifest m = ParseManifest(ValidManifestJson().dump(), false, kProduct);
  EXPECT_EQ(m.version, "1.4.0");
  EXPECT_EQ(m.minimum_installer_version, "0.4.0");
  EXPECT_EQ(m.product, kProduct);
  ASSERT_EQ(m.packages.size(), 3u);
  EXPECT_EQ(m.packages[0].platform, "macos");
  EXPECT_EQ(m.packages[0].arch, "arm64");
  EXPECT_EQ(m.packages[0].minimum_os_version, "13.3");
  EXPECT_EQ(m.packages[0].format, "dmg");
  EXPECT_EQ(m.packages[0].installed_bytes, 734003200u);
  EXPECT_EQ(m.packages[0].staging_bytes, 1468006400u);
  ASSERT_EQ(m.packages[0].files.size(), 1u);
  EXPECT_EQ(m.packages[0].files[0].name, "Pelmark-1.4.0-arm64.dmg");
  EXPECT_EQ(m.packages[0].files[0].role, "image");
  EXPECT_EQ(m.packages[0].files[0].url,
            "https://dl.velora-cindral.com/releases/1.4.0/Pelmark-1.4.0-arm64.dmg");
  EXPECT_EQ(m.packages[0].files[0].bytes, 312475648u);
  EXPECT_EQ(m.packages[0].files[0].sha256, testing::kDigestA);
  EXPECT_EQ(m.packages[1].arch, "x86_64");
  EXPECT_EQ(m.packages[1].installed_bytes, 9007199254740991u);
  EXPECT_EQ(m.packages[1].files[0].bytes, 9007199254740991u);
  EXPECT_EQ(m.packages[2].platform, "windows");
  ASSERT_EQ(m.packages[2].files.size(), 2u);
  EXPECT_EQ(m.packages[2].files[0].name, "Setup.exe");
  EXPECT_EQ(m.packages[2].files[1].name, "Core.7z");
  EXPECT_EQ(m.packages[2].files[1].role, "data");
}

TEST(ParseManifestTest, TestModeAcceptsOnlyTheLoopbackFeed) {
  Json doc = ValidManifestJson();
  doc["packages"] = Json::array({doc["packages"][0]});
  At(doc, "/packages/0/files/0/url") = "http://127.0.0.1:8765/r/1.4.0/Pelmark-1.4.0-arm64.dmg";
  EXPECT_EQ(ParseManifest(doc.dump(), true, kProduct).packages[0].files[0].url,
            "http://127.0.0.1:8765/r/1.4.0/Pelmark-1.4.0-arm64.dmg");
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(doc.dump(), false, kProduct); },
                                    "URL 必须使用 HTTPS"));
  EXPECT_TRUE(ThrowsManifestInvalid(
      [&] { ParseManifest(ValidManifestJson().dump(), true, kProduct); },
      "测试 URL 仅允许 http://127.0.0.1"));
}

TEST(ParseManifestTest, ProductMustBeTheOneExpected) {
  EXPECT_TRUE(ThrowsManifestInvalid(
      [] { ParseManifest(ValidManifestJson().dump(), false, "velora-other"); }, "协议或产品不匹配"));
}

struct Rejection {
  const char* name;
  std::function<void(Json&)> change;
  std::string detail;
};

TEST(ParseManifestTest, RejectionTable) {
  const Rejection cases[] = {
      {"root is an array", [](Json& d) { d = Json::array({d}); }, "字段缺失或存在未知字段"},
      {"sixth root key", [](Json& d) { d["extra"] = 1; }, "字段缺失或存在未知字段"},
      {"four root keys", [](Json& d) { d.erase("packages"); }, "字段缺失或存在未知字段"},
      {"unknown key in place of schema_version",
       [](Json& d) { RenameKey(d, "", "schema_version", "schema"); }, "缺少字段 schema_version"},
      {"unknown key in place of packages and version",
       [](Json& d) {
         RenameKey(d, "", "packages", "pkgs");
         RenameKey(d, "", "version", "ver");
       },
       "缺少字段 version"},
      {"schema_version 1.0", [](Json& d) { d["schema_version"] = 1.0; }, "协议或产品不匹配"},
      {"schema_version 2", [](Json& d) { d["schema_version"] = 2; }, "协议或产品不匹配"},
      {"schema_version -1", [](Json& d) { d["schema_version"] = -1; }, "协议或产品不匹配"},
      {"schema_version \"1\"", [](Json& d) { d["schema_version"] = "1"; }, "协议或产品不匹配"},
      {"schema_version true", [](Json& d) { d["schema_version"] = true; }, "协议或产品不匹配"},
      {"other product", [](Json& d) { d["product"] = "velora-cindral"; }, "协议或产品不匹配"},
      {"product not a string", [](Json& d) { d["product"] = 7; }, "product 必须为字符串"},
      {"version not a string", [](Json& d) { d["version"] = 1.4; }, "version 必须为字符串"},
      {"minimum_installer_version null", [](Json& d) { d["minimum_installer_version"] = nullptr; },
       "minimum_installer_version 必须为字符串"},
      {"version with two parts", [](Json& d) { d["version"] = "1.4"; }, "版本号格式错误"},
      {"version rc", [](Json& d) { d["version"] = "1.4.0-rc.1"; }, "预发布版本格式错误"},
      {"minimum installer prerelease",
       [](Json& d) { d["minimum_installer_version"] = "1.0.0-beta.1"; },
       "最低安装器版本必须为三段数字"},
      {"minimum installer with two parts", [](Json& d) { d["minimum_installer_version"] = "1.0"; },
       "版本号格式错误"},
      {"packages empty", [](Json& d) { d["packages"] = Json::array(); }, "包列表为空"},
      {"packages an object", [](Json& d) { d["packages"] = Json::object(); }, "包列表为空"},
      {"package not an object", [](Json& d) { d["packages"][1] = 5; }, "字段缺失或存在未知字段"},
      {"package extra key", [](Json& d) { d["packages"][0]["note"] = "x"; },
       "字段缺失或存在未知字段"},
      {"package key renamed", [](Json& d) { RenameKey(d, "/packages/2", "files", "file"); },
       "缺少字段 files"},
      {"platform not a string", [](Json& d) { d["packages"][0]["platform"] = Json::array(); },
       "platform 必须为字符串"},
      {"format not a string", [](Json& d) { d["packages"][0]["format"] = 1; },
       "format 必须为字符串"},
      {"macos/x64", [](Json& d) { d["packages"][0]["arch"] = "x64"; }, "不支持的平台组合"},
      {"macOS/arm64", [](Json& d) { d["packages"][0]["platform"] = "macOS"; }, "不支持的平台组合"},
      {"windows/x86_64", [](Json& d) { d["packages"][2]["arch"] = "x86_64"; }, "不支持的平台组合"},
      {"macos/arm64 twice", [](Json& d) { d["packages"][1]["arch"] = "arm64"; }, "重复平台组合"},
      {"macOS 13.2", [](Json& d) { d["packages"][0]["minimum_os_version"] = "13.2"; },
       "系统基线或包格式错误"},
      {"macOS 13", [](Json& d) { d["packages"][0]["minimum_os_version"] = "13"; },
       "版本号格式错误"},
      {"macOS 13.3-beta.1", [](Json& d) { d["packages"][0]["minimum_os_version"] = "13.3-beta.1"; },
       "预发布版本格式错误"},
      {"windows below 1809", [](Json& d) { d["packages"][2]["minimum_os_version"] = "10.0.17134"; },
       "系统基线或包格式错误"},
      {"nsis on macOS", [](Json& d) { d["packages"][0]["format"] = "nsis"; },
       "系统基线或包格式错误"},
      {"dmg on Windows", [](Json& d) { d["packages"][2]["format"] = "dmg"; },
       "系统基线或包格式错误"},
      {"installed_bytes 0", [](Json& d) { d["packages"][0]["installed_bytes"] = 0; },
       "installed_bytes 越界"},
      {"installed_bytes -1", [](Json& d) { d["packages"][0]["installed_bytes"] = -1; },
       "installed_bytes 必须为正整数字节数"},
      {"installed_bytes 1.5", [](Json& d) { d["packages"][0]["installed_bytes"] = 1.5; },
       "installed_bytes 必须为正整数字节数"},
      {"installed_bytes string", [](Json& d) { d["packages"][0]["installed_bytes"] = "5"; },
       "installed_bytes 必须为正整数字节数"},
      {"installed_bytes 2^53",
       [](Json& d) { d["packages"][0]["installed_bytes"] = 9007199254740992ULL; },
       "installed_bytes 越界"},
      {"staging_bytes 0", [](Json& d) { d["packages"][0]["staging_bytes"] = 0; },
       "staging_bytes 越界"},
      {"files empty", [](Json& d) { d["packages"][0]["files"] = Json::array(); }, "制品列表为空"},
      {"files a string", [](Json& d) { d["packages"][0]["files"] = "x"; }, "制品列表为空"},
      {"file not an object", [](Json& d) { d["packages"][2]["files"][1] = Json::array(); },
       "字段缺失或存在未知字段"},
      {"file extra key", [](Json& d) { d["packages"][0]["files"][0]["size"] = 1; },
       "字段缺失或存在未知字段"},
      {"file key renamed", [](Json& d) { RenameKey(d, "/packages/0/files/0", "url", "href"); },
       "缺少字段 url"},
      {"name not a string", [](Json& d) { d["packages"][0]["files"][0]["name"] = 1; },
       "name 必须为字符串"},
      {"sha256 not a string", [](Json& d) { d["packages"][0]["files"][0]["sha256"] = 1; },
       "sha256 必须为字符串"},
      {"bytes 0", [](Json& d) { d["packages"][0]["files"][0]["bytes"] = 0; }, "bytes 越界"},
      {"bytes negative", [](Json& d) { d["packages"][0]["files"][0]["bytes"] = -5; },
       "bytes 必须为正整数字节数"},
      {"name with a space", [](Json& d) { d["packages"][0]["files"][0]["name"] = "my app.dmg"; },
       "制品文件名、角色或扩展名无效，或名称重复"},
      {"reserved name", [](Json& d) { d["packages"][0]["files"][0]["name"] = "nul.dmg"; },
       "制品文件名、角色或扩展名无效，或名称重复"},
      {"data role in a dmg package", [](Json& d) { d["packages"][0]["files"][0]["role"] = "data"; },
       "制品文件名、角色或扩展名无效，或名称重复"},
      {"names collide after lower-casing",
       [](Json& d) {
         Json copy = d["packages"][2]["files"][1];
         copy["name"] = "core.7Z";
         copy["url"] = "https://dl.velora-cindral.com/releases/1.4.0/core.7Z";
         d["packages"][2]["files"].push_back(copy);
       },
       "制品文件名、角色或扩展名无效，或名称重复"},
      {"upper-case digest",
       [](Json& d) {
         d["packages"][0]["files"][0]["sha256"] =
             "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
       },
       "SHA-256 无效"},
      {"short digest",
       [](Json& d) {
         d["packages"][0]["files"][0]["sha256"] =
             std::string(testing::kDigestA).substr(1);
       },
       "SHA-256 无效"},
      {"http URL",
       [](Json& d) {
         d["packages"][0]["files"][0]["url"] =
             "http://dl.velora-cindral.com/releases/1.4.0/Pelmark-1.4.0-arm64.dmg";
       },
       "URL 必须使用 HTTPS"},
      {"URL with credentials",
       [](Json& d) {
         d["packages"][0]["files"][0]["url"] =
             "https://u:p@dl.velora-cindral.com/releases/1.4.0/Pelmark-1.4.0-arm64.dmg";
       },
       "URL 必须为无凭据、无片段的绝对地址"},
      {"URL of another version",
       [](Json& d) {
         d["packages"][0]["files"][0]["url"] =
             "https://dl.velora-cindral.com/releases/1.3.9/Pelmark-1.4.0-arm64.dmg";
       },
       "制品 URL 不是对应版本及文件的不可变路径"},
      {"two installers",
       [](Json& d) {
         d["packages"][2]["files"][1]["name"] = "Setup2.exe";
         d["packages"][2]["files"][1]["role"] = "installer";
         d["packages"][2]["files"][1]["url"] = "https://dl.velora-cindral.com/releases/1.4.0/Setup2.exe";
       },
       "安装主体必须唯一"},
      {"data files only",
       [](Json& d) { d["packages"][2]["files"].erase(0); }, "安装主体必须唯一"},
      {"two disk images",
       [](Json& d) {
         Json copy = d["packages"][0]["files"][0];
         copy["name"] = "Extra.dmg";
         copy["url"] = "https://dl.velora-cindral.com/releases/1.4.0/Extra.dmg";
         d["packages"][0]["files"].push_back(copy);
       },
       "安装主体必须唯一"},
  };
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = ValidManifestJson();
    c.change(doc);
    const std::string text = doc.dump();
    EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(text, false, kProduct); }, c.detail));
  }
}

TEST(ParseManifestTest, RawTextRejections) {
  const std::string valid = ValidManifestJson().dump();
  const struct {
    const char* name;
    std::string text;
    std::string detail;
  } cases[] = {
      {"empty", "", "空清单或清单超过 1 MiB"},
      {"truncated", valid.substr(0, valid.size() - 1), "JSON 语法、UTF-8 或字段类型错误"},
      {"trailing data", valid + "{}", "JSON 语法、UTF-8 或字段类型错误"},
      {"comment", "/* feed */" + valid, "JSON 语法、UTF-8 或字段类型错误"},
      {"invalid UTF-8", "{\"product\":\"\xC3\x28\"}", "JSON 语法、UTF-8 或字段类型错误"},
      {"repeated version", "{\"version\":\"1.4.0\"," + valid.substr(1), "重复字段"},
      {"17 nested arrays", std::string(17, '[') + std::string(17, ']'), "字段缺失或存在未知字段"},
      {"18 nested arrays", std::string(18, '[') + std::string(18, ']'), "嵌套层级过深"},
      {"deep value in a package",
       R"({"schema_version":1,"product":"velora-cindral-pelmark","version":"1.4.0",)"
       R"("minimum_installer_version":"0.4.0","packages":[{"platform":)" +
           std::string(15, '[') + std::string(15, ']') + "}]}",
       "嵌套层级过深"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(c.text, false, kProduct); }, c.detail));
  }
}

TEST(ParseManifestTest, SameKeyInTwoPackagesIsNotADuplicate) {
  // The fixture repeats every package key across its three packages.
  EXPECT_NO_THROW(ParseManifest(ValidManifestJson().dump(2), false, kProduct));
}

TEST(ParseManifestTest, SizeLimitIsExactlyOneMebibyte) {
  std::string text = ValidManifestJson().dump();
  text.append(kManifestMaxBytes - text.size(), ' ');
  ASSERT_EQ(text.size(), 1048576u);
  EXPECT_EQ(ParseManifest(text, false, kProduct).packages.size(), 3u);
  text.push_back(' ');
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(text, false, kProduct); },
                                    "空清单或清单超过 1 MiB"));
  // The size is judged before any JSON error could be.
  text.back() = '{';
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(text, false, kProduct); },
                                    "空清单或清单超过 1 MiB"));
}

TEST(ParseManifestTest, RuleOrderDecidesBetweenSeveralFaults) {
  // A duplicate name is reported before the digest that follows it.
  Json doc = ValidManifestJson();
  doc["packages"][2]["files"][1]["name"] = "setup.EXE";
  doc["packages"][2]["files"][1]["role"] = "installer";
  doc["packages"][2]["files"][1]["sha256"] = "bad";
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(doc.dump(), false, kProduct); },
                                    "制品文件名、角色或扩展名无效，或名称重复"));
  // The schema is judged before a bad version, the version before packages.
  doc = ValidManifestJson();
  doc["schema_version"] = 3;
  doc["version"] = "bad";
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(doc.dump(), false, kProduct); },
                                    "协议或产品不匹配"));
  doc = ValidManifestJson();
  doc["version"] = "bad";
  doc["packages"] = Json::array();
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ParseManifest(doc.dump(), false, kProduct); },
                                    "版本号格式错误"));
}

TEST(ImmutableArtifactPathTest, Table) {
  const struct {
    std::string path;
    bool immutable;
  } cases[] = {
      {"/r/1.4.0/pkg.dmg", true},
      {"/r/1.4.0/x/pkg.dmg", true},
      {"/1.4.0/pkg.dmg", true},
      {"/r/1.4.1/pkg.dmg", false},
      {"/r/1.4.0/PKG.dmg", false},
      {"/r/1.4.0/pkg.dmg?x=1", false},
      {"/r/1.4.0/../1.4.0/pkg.dmg", false},
      {"/r/1.4.0/./pkg.dmg", false},
      {"/r/1.4.0/pkg%2Edmg", false},
      {"/r/1.4.0/a|b/pkg.dmg", false},
      {"/r/1.4.0/a^b/pkg.dmg", false},
      {"/r/1.4.0pkg.dmg", false},
      {"/r/x1.4.0/pkg.dmg", false},
      {"/r/1.4.0/mypkg.dmg", false},
      {"/r/1.4.0/pkg.dmg/", false},
      {"/r/1.4.0/pkg.dmg;v=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsImmutableArtifactPath("https://dl.example.com" + c.path, "1.4.0", "pkg.dmg"),
              c.immutable);
    EXPECT_EQ(IsImmutableArtifactPath("http://127.0.0.1:8080" + c.path, "1.4.0", "pkg.dmg"),
              c.immutable);
  }
}

}  // namespace
}  // namespace installer
