#include "download/download_cache.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preflight_error.h"
#include "cache_fixture.h"
#include "download/cache_record.h"
#include "preflight/digest.h"
#include "preflight/target_lock.h"
#include "support/preflight_error_matchers.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing_support::Content;
using testing_support::MakeResult;
using testing::Caught;
using testing::ReadFile;
using testing::WriteFile;

const std::atomic<bool> kNoCancel{false};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class DownloadCacheTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    content_ = Content(10000);
    result_ = MakeResult(root_, content_);
  }

  // Leaves `bytes` of the file as a partial whose record carries `etag`.
  void LeavePartial(std::size_t bytes, const std::string& etag) {
    DownloadCache cache(result_, 0);
    ASSERT_FALSE(cache.Prepare(kNoCancel));
    cache.etag = etag;
    cache.SaveRecord();
    cache.Close();
    WriteFile(cache.partial_path, content_.substr(0, bytes));
  }

  std::string content_;
  PreflightResult result_;
};

TEST_F(DownloadCacheTest, LayoutAndIdentityDocumentHaveTheExactForm) {
  DownloadCache cache(result_, 0);
  const std::string target = Sha256(TargetLockIdentity(result_.paths.target));
  const std::string snapshot = Sha256(result_.manifest_text);
  const std::string slot = Sha256(target + "\n" + snapshot + "\nmacos\narm64");
  const fs::path dir = root_ / "cache" / "downloads-v1" / slot;
  EXPECT_EQ(cache.partial_path, dir / "partials" / "0");
  EXPECT_EQ(cache.payload_path, dir / "payload" / "Pelmark-1.2.3.dmg");
  EXPECT_EQ(cache.record_path, dir / "records" / "0.json");
  EXPECT_EQ(cache.identity,
            "{\"arch\":\"arm64\",\"bytes\":10000,\"format\":\"dmg\",\"name\":\"Pelmark-1.2.3.dmg\","
            "\"platform\":\"macos\",\"role\":\"image\",\"schema\":1,\"sha256\":\"" +
                result_.package.files[0].sha256 + "\",\"snapshot\":\"" + snapshot +
                "\",\"target\":\"" + target +
                "\",\"url\":\"http://127.0.0.1:8080/releases/1.2.3/Pelmark-1.2.3.dmg\","
                "\"version\":\"1.2.3\"}");
  EXPECT_FALSE(fs::exists(root_ / "cache")) << "the constructor must not touch the disk";
  EXPECT_THROW(DownloadCache(result_, 1), std::out_of_range);
}

TEST_F(DownloadCacheTest, PrepareOnAnEmptyCacheWritesTheRecordAndAnEmptyPartial) {
  DownloadCache cache(result_, 0);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  EXPECT_EQ(cache.written, 0u);
  EXPECT_GE(cache.partial, 0);
  EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
  // Compact, in member order, non-ASCII as raw UTF-8, identity embedded as text.
  EXPECT_EQ(ReadFile(cache.record_path),
            "{\"etag\":\"\",\"identity\":" + JsonString(cache.identity) + ",\"target_path\":\"" +
                result_.paths.target.string() + "\"}");
  EXPECT_EQ(fs::status(cache.partial_path).permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

struct ResumeCase {
  const char* etag;
  bool resumed;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << "etag " << c.etag; }

class ResumeTest : public DownloadCacheTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, APartialIsResumedOnlyWithAStrongValidator) {
  LeavePartial(10, GetParam().etag);
  DownloadCache cache(result_, 0);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  if (GetParam().resumed) {
    EXPECT_EQ(cache.written, 10u);
    EXPECT_EQ(cache.etag, GetParam().etag);
    cache.Write(content_.data() + 10, 5);
    cache.Close();
    EXPECT_EQ(ReadFile(cache.partial_path), content_.substr(0, 15));
  } else {
    EXPECT_EQ(cache.written, 0u);
    EXPECT_EQ(cache.etag, "");
    EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Validators, ResumeTest,
                         ::testing::Values(ResumeCase{"", false}, ResumeCase{"\"v1\"", true},
                                         ResumeCase{"W/\"v1\"", false},
                                         ResumeCase{"\"has space\"", false},
                                         ResumeCase{"\"\"", true}));

TEST_F(DownloadCacheTest, ACompletePartialIsVerifiedWithoutNetwork) {
  LeavePartial(content_.size(), "");
  DownloadCache cache(result_, 0);
  std::uint64_t hashed = 0;
  cache.on_hashed = [&](std::uint64_t n) { hashed = n; };
  EXPECT_TRUE(cache.Prepare(kNoCancel));
  EXPECT_EQ(hashed, content_.size());
  EXPECT_EQ(cache.written, content_.size());
  EXPECT_EQ(ReadFile(cache.payload_path), content_);
  EXPECT_FALSE(fs::exists(cache.partial_path));
  EXPECT_EQ(cache.ReusableBytes(), content_.size());
}

TEST_F(DownloadCacheTest, ACompletePartialWithTheWrongDigestIsDiscardedSilently) {
  LeavePartial(0, "\"v1\"");
  std::string wrong = content_;
  wrong[5000] ^= 1;
  DownloadCache first(result_, 0);
  WriteFile(first.partial_path, wrong);
  DownloadCache cache(result_, 0);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  EXPECT_EQ(cache.written, 0u);
  EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
  EXPECT_FALSE(fs::exists(cache.payload_path));
  EXPECT_TRUE(fs::exists(cache.record_path));
}

TEST_F(DownloadCacheTest, APayloadWithTheRightSizeAndWrongDigestIsRemoved) {
  {
    DownloadCache cache(result_, 0);
    ASSERT_FALSE(cache.Prepare(kNoCancel));
    cache.Write(content_.data(), content_.size());
    ASSERT_EQ(cache.Verify(kNoCancel), content_.size());
  }
  DownloadCache cache(result_, 0);
  std::string wrong = content_;
  wrong[0] ^= 1;
  WriteFile(cache.payload_path, wrong);
  EXPECT_EQ(cache.ReusableBytes(), content_.size()) << "the estimate does not hash";
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  EXPECT_FALSE(fs::exists(cache.payload_path));
  EXPECT_EQ(cache.written, 0u);
}

TEST_F(DownloadCacheTest, ARecordOfAnotherIdentityDiscardsPartialAndPayload) {
  LeavePartial(10, "\"v1\"");
  DownloadCache old_cache(result_, 0);
  WriteFile(old_cache.payload_path, content_);
  PreflightResult moved = result_;
  moved.package.files[0].url = "http://127.0.0.1:8080/mirror/Pelmark-1.2.3.dmg";
  DownloadCache cache(moved, 0);
  ASSERT_EQ(cache.record_path, old_cache.record_path);
  EXPECT_EQ(cache.ReusableBytes(), 0u);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  EXPECT_EQ(cache.written, 0u);
  EXPECT_FALSE(fs::exists(cache.payload_path));
  EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
  EXPECT_EQ(ReadCacheRecord(cache.record_path)->identity, cache.identity);
}

TEST_F(DownloadCacheTest, AnOversizedRecordCountsAsNone) {
  LeavePartial(10, "\"v1\"");
  DownloadCache cache(result_, 0);
  std::string record = ReadFile(cache.record_path);
  ASSERT_LT(record.size(), 65536u);
  EXPECT_EQ(cache.ReusableBytes(), 10u);
  // Still valid JSON with the right members, padded with whitespace.
  record.insert(record.size() - 1, std::string(65537 - record.size(), ' '));
  WriteFile(cache.record_path, record);
  ASSERT_EQ(fs::file_size(cache.record_path), 65537u);
  EXPECT_FALSE(ReadCacheRecord(cache.record_path).has_value());
  EXPECT_EQ(cache.ReusableBytes(), 0u);
  record.erase(record.size() - 2, 1);
  WriteFile(cache.record_path, record);
  EXPECT_TRUE(ReadCacheRecord(cache.record_path).has_value()) << "65536 bytes are allowed";
}

TEST_F(DownloadCacheTest, RecordShapesOtherThanTheTwoAcceptedAreNoRecord) {
  const fs::path path = root_ / "r.json";
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"etag":"","identity":"x","target_path":"/a"})", true},
      {R"({"etag":"\"e\"","identity":"x"})", true},
      {R"({"etag":"","identity":"x","other":"/a"})", false},
      {R"({"etag":"","identity":1})", false},
      {R"({"etag":"","identity":"x","target_path":null})", false},
      {R"({"identity":"x"})", false},
      {R"(["etag","identity"])", false},
      {R"({"etag":"","identity":"x"} trailing)", false},
      {R"({"etag":"","identity":"x" /* c */})", false},
      {"{\"etag\":\"\",\"identity\":\"\xff\"}", false},
      {"", false},
  };
  for (const auto& [text, accepted] : cases) {
    WriteFile(path, text);
    EXPECT_EQ(ReadCacheRecord(path).has_value(), accepted) << text;
  }
}

// However a record got cut short, it is never mistaken for a complete one,
// and the data it described is not resumed.
TEST_F(DownloadCacheTest, EveryTruncatedRecordIsNoRecord) {
  LeavePartial(10, "\"v1\"");
  DownloadCache cache(result_, 0);
  const std::string whole = ReadFile(cache.record_path);
  const fs::path copy = root_ / "copy.json";
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteFile(copy, whole.substr(0, length));
    ASSERT_FALSE(ReadCacheRecord(copy).has_value()) << length;
  }
  WriteFile(cache.record_path, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(cache.ReusableBytes(), 0u);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  EXPECT_EQ(cache.written, 0u);
  EXPECT_EQ(ReadCacheRecord(cache.record_path)->identity, cache.identity);
}

TEST_F(DownloadCacheTest, LinkedOrSharedMembersAreRefused) {
  LeavePartial(10, "\"v1\"");
  DownloadCache cache(result_, 0);
  fs::create_hard_link(cache.partial_path, root_ / "second-link");
  PreflightError error = Caught([&] { cache.Prepare(kNoCancel); });
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "缓存成员不是独立的普通文件。");
  EXPECT_EQ(fs::file_size(root_ / "second-link"), 10u) << "nothing is deleted";

  fs::remove(root_ / "second-link");
  fs::remove(cache.record_path);
  fs::create_symlink(root_ / "elsewhere.json", cache.record_path);
  error = Caught([&] { cache.Prepare(kNoCancel); });
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "缓存路径含链接或重解析点。");
}

TEST_F(DownloadCacheTest, ReusableBytesFollowsTheResumeRules) {
  DownloadCache cache(result_, 0);
  EXPECT_EQ(cache.ReusableBytes(), 0u) << "no record";
  LeavePartial(4000, "\"v1\"");
  EXPECT_EQ(cache.ReusableBytes(), 4000u);
  LeavePartial(4000, "W/\"v1\"");
  EXPECT_EQ(cache.ReusableBytes(), 0u);
  LeavePartial(content_.size(), "");
  EXPECT_EQ(cache.ReusableBytes(), content_.size()) << "complete partial needs no validator";
  WriteFile(cache.partial_path, content_ + "x");
  EXPECT_EQ(cache.ReusableBytes(), 0u) << "longer than the file";
  EXPECT_FALSE(fs::exists(cache.payload_path)) << "read-only";
}

TEST_F(DownloadCacheTest, WritePastTheDeclaredSizeIsRefusedBeforeWriting) {
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  cache.Write(content_.data(), 9990);
  PreflightError error = Caught([&] { cache.Write(content_.data(), 11); });
  EXPECT_EQ(error.code, "download-size");
  EXPECT_STREQ(error.what(), "下载文件超过清单声明的大小。");
  EXPECT_TRUE(error.retryable);
  EXPECT_EQ(cache.written, 9990u);
  cache.Close();
  EXPECT_EQ(fs::file_size(cache.partial_path), 9990u);
}

TEST_F(DownloadCacheTest, AFailingOrShortWriteIsADiskWriteError) {
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  for (std::int64_t answer : {-1, 3}) {
    cache.write_hook = [answer](int, const void*, std::size_t) { return answer; };
    PreflightError error = Caught([&] { cache.Write(content_.data(), 4); });
    EXPECT_EQ(error.code, "disk-write");
    EXPECT_STREQ(error.what(), "写入下载文件失败，请检查磁盘空间和权限。");
    EXPECT_EQ(cache.written, 0u);
  }
  cache.write_hook = [](int, const void*, std::size_t n) { return static_cast<std::int64_t>(n); };
  cache.Write(content_.data(), 4);
  EXPECT_EQ(cache.written, 4u);
}

TEST_F(DownloadCacheTest, VerifyDiscardsTheDataOnEveryMismatch) {
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  cache.Write(content_.data(), 100);
  PreflightError error = Caught([&] { cache.Verify(kNoCancel); });
  EXPECT_EQ(error.code, "download-size");
  EXPECT_STREQ(error.what(), "下载文件大小不匹配。");
  EXPECT_FALSE(fs::exists(cache.partial_path));
  EXPECT_FALSE(fs::exists(cache.record_path));

  ASSERT_FALSE(cache.Prepare(kNoCancel));
  std::string wrong = content_;
  wrong.back() ^= 1;
  cache.Write(wrong.data(), wrong.size());
  error = Caught([&] { cache.Verify(kNoCancel); });
  EXPECT_EQ(error.code, "download-hash");
  EXPECT_STREQ(error.what(), "下载文件 SHA-256 校验失败，请重试。");
  EXPECT_EQ(cache.written, 0u);
  EXPECT_FALSE(fs::exists(cache.partial_path));

  ASSERT_FALSE(cache.Prepare(kNoCancel));
  cache.Write(content_.data(), content_.size());
  const std::atomic<bool> cancelled{true};
  error = Caught([&] { cache.Verify(cancelled); });
  EXPECT_EQ(error.code, "cancelled");
  EXPECT_FALSE(error.retryable);
  EXPECT_EQ(fs::file_size(cache.partial_path), content_.size()) << "kept for the next run";
}

// ----- Accept -----

struct AcceptCase {
  const char* name;
  std::uint64_t written;  // bytes present before the response (of 10000)
  int status;
  const char* content_range;
  const char* content_length;
  const char* etag;
  const char* encoding;
  const char* code;  // "" when accepted
  const char* message;
  bool retryable;
};

constexpr const char* kRangeStart = "服务器返回的断点起始位置不匹配。";
constexpr const char* kRangeEnd = "服务器返回的断点结束位置或总大小不匹配。";
constexpr const char* kRangeBad = "服务器返回了无效的范围或长度。";
constexpr const char* kHttp = "下载安装包失败，请检查网络后重试。";

const AcceptCase kAcceptCases[] = {
    {"full", 0, 200, "", "10000", "\"v1\"", "", "", "", false},
    {"full_without_length", 0, 200, "", "", "", "identity", "", "", false},
    {"full_leading_zeros", 0, 200, "", "0010000", "", "", "", "", false},
    {"gzip", 0, 200, "", "10000", "", "gzip", "download-encoding",
     "下载响应使用了不允许的内容编码。", false},
    {"full_with_range", 0, 200, "bytes 0-9999/10000", "", "", "", "download-range",
     "完整响应包含意外的范围。", true},
    {"full_wrong_length", 0, 200, "", "9999", "", "", "download-size",
     "服务器文件大小与版本清单不一致。", true},
    {"full_signed_length", 0, 200, "", "+10000", "", "", "download-range", kRangeBad, true},
    {"full_length_with_space", 0, 200, "", "10000 ", "", "", "download-range", kRangeBad, true},
    {"first_range", 0, 206, "bytes 0-9999/10000", "10000", "W/\"weak\"", "", "", "", false},
    {"resume", 5000, 206, "bytes 5000-9999/10000", "5000", "\"v1\"", "", "", "", false},
    {"resume_without_length", 5000, 206, "bytes 5000-9999/10000", "", "\"v1\"", "", "", "", false},
    {"resume_short_end", 5000, 206, "bytes 5000-9998/10000", "", "\"v1\"", "", "download-range",
     kRangeEnd, true},
    {"resume_wrong_start", 5000, 206, "bytes 4999-9999/10000", "", "\"v1\"", "",
     "download-range", kRangeStart, true},
    {"resume_unknown_total", 5000, 206, "bytes 5000-9999/*", "", "\"v1\"", "", "download-range",
     kRangeBad, true},
    {"resume_no_total", 5000, 206, "bytes 5000-9999", "", "\"v1\"", "", "download-range",
     kRangeEnd, true},
    {"resume_total_overflow", 5000, 206, "bytes 5000-9999/18446744073709551616", "", "\"v1\"", "",
     "download-range", kRangeBad, true},
    {"resume_wrong_length", 5000, 206, "bytes 5000-9999/10000", "4000", "\"v1\"", "",
     "download-range", kRangeEnd, true},
    {"resume_other_unit", 5000, 206, "items 5000-9999/10000", "", "\"v1\"", "", "download-range",
     kRangeStart, true},
    {"resume_changed_etag", 5000, 206, "bytes 5000-9999/10000", "5000", "\"v2\"", "",
     "download-identity", "服务器文件身份已变化，需重新下载。", true},
    {"resume_weak_etag", 5000, 206, "bytes 5000-9999/10000", "5000", "W/\"v1\"", "",
     "download-identity", "服务器文件身份已变化，需重新下载。", true},
    {"redirect", 0, 302, "", "", "", "", "download-redirect", "下载地址发生重定向，已拒绝。", false},
    {"redirect_399", 0, 399, "", "", "", "", "download-redirect", "下载地址发生重定向，已拒绝。",
     false},
    {"auth", 0, 401, "", "", "", "", "download-auth",
     "下载地址要求认证；仅支持公开读取的安装包。", false},
    {"forbidden", 0, 403, "", "", "", "", "download-forbidden",
     "下载地址已失效或被拒绝，请重新运行安装器。", false},
    {"missing", 0, 404, "", "", "", "", "download-missing",
     "发布服务器缺少此版本的安装文件。请点击重试刷新版本，仍缺失时请联系技术支持。", true},
    {"gone", 0, 410, "", "", "", "", "download-missing",
     "发布服务器缺少此版本的安装文件。请点击重试刷新版本，仍缺失时请联系技术支持。", true},
    {"proxy", 0, 407, "", "", "", "", "proxy-auth",
     "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true},
    {"precondition", 5000, 412, "", "", "", "", "download-range",
     "服务器拒绝了旧断点，需重新下载。", true},
    {"unsatisfiable", 5000, 416, "", "", "", "", "download-range",
     "服务器拒绝了旧断点，需重新下载。", true},
    {"limited_514", 0, 514, "", "", "", "", "download-limited", "下载服务当前繁忙，请稍后重试。",
     true},
    {"limited_566", 0, 566, "", "", "", "", "download-limited", "下载服务当前繁忙，请稍后重试。",
     true},
    {"too_many", 0, 429, "", "", "", "", "download-http", kHttp, true},
    {"timeout", 0, 408, "", "", "", "", "download-http", kHttp, true},
    {"server", 0, 503, "", "", "", "", "download-http", kHttp, true},
    {"no_response", 0, 0, "", "", "", "", "download-http", kHttp, true},
    {"teapot", 0, 418, "", "", "", "", "download-http", kHttp, false},
    {"no_content", 0, 204, "", "", "", "", "download-http", kHttp, false},
};

void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }

class AcceptTest : public DownloadCacheTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptTest, JudgesTheResponse) {
  const AcceptCase& c = GetParam();
  if (c.written > 0) LeavePartial(c.written, "\"v1\"");
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  ASSERT_EQ(cache.written, c.written);
  const std::string url = "http://127.0.0.1:8080/signed/Pelmark-1.2.3.dmg?sig=1";
  DownloadResponse response{c.status, url, c.content_range, c.content_length, c.etag, c.encoding};
  PreflightError error = Caught([&] { cache.Accept(response, url); });
  EXPECT_EQ(error.code, c.code);
  if (*c.code == '\0') {
    const std::string expected_etag = UsableValidator(c.etag) ? c.etag : "";
    EXPECT_EQ(cache.etag, expected_etag);
    EXPECT_EQ(ReadCacheRecord(cache.record_path)->etag, expected_etag);
    EXPECT_EQ(cache.written, c.written);
  } else {
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.retryable, c.retryable);
    EXPECT_EQ(cache.written, c.written) << "a refused response changes nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Responses, AcceptTest, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadCacheTest, AcceptRefusesAnAnswerFromAnotherUrl) {
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  DownloadResponse response{200, "http://127.0.0.1:8080/other", "", "", "", ""};
  PreflightError error = Caught([&] { cache.Accept(response, "http://127.0.0.1:8080/asked"); });
  EXPECT_EQ(error.code, "download-redirect");
  EXPECT_STREQ(error.what(), "下载地址发生变化，已拒绝。");
  EXPECT_FALSE(error.retryable);
}

TEST_F(DownloadCacheTest, AFullAnswerAfterAPartialStartsOverFromZero) {
  LeavePartial(5000, "\"v1\"");
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  ASSERT_EQ(cache.written, 5000u);
  const std::string url = "http://127.0.0.1:8080/x";
  cache.Accept(DownloadResponse{200, url, "", "10000", "\"v2\"", ""}, url);
  EXPECT_EQ(cache.written, 0u);
  EXPECT_EQ(cache.etag, "\"v2\"");
  EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
  cache.Write(content_.data(), content_.size());
  EXPECT_EQ(cache.Verify(kNoCancel), content_.size());
  EXPECT_EQ(ReadFile(cache.payload_path), content_);
}

// ----- Crash consistency -----

// A record rewritten in a loop by a process that is killed at a random
// moment is always one complete version, never a torn mix.
TEST_F(DownloadCacheTest, AKilledRecordWriterLeavesACompleteRecord) {
  DownloadCache cache(result_, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  cache.Close();
  const std::string short_tag = "\"a\"";
  const std::string long_tag = "\"" + std::string(900, 'b') + "\"";
  std::vector<std::string> versions;
  for (const std::string& tag : {std::string(), short_tag, long_tag}) {
    versions.push_back(
        SerializeCacheRecord(CacheRecord{tag, cache.identity, result_.paths.target.string()}));
  }

  std::mt19937 random(42);
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (unsigned i = 0;; ++i) {
        cache.etag = (i % 2 == 0) ? short_tag : long_tag;
        cache.SaveRecord();
        if (i == 2) (void)::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = ReadFile(cache.record_path);
    EXPECT_NE(std::find(versions.begin(), versions.end(), text), versions.end())
        << "round " << round << ": " << text.size() << " bytes";
    EXPECT_TRUE(ReadCacheRecord(cache.record_path).has_value());
  }
}

class KilledDownloadTest : public DownloadCacheTest,
                           public ::testing::WithParamInterface<ResumeCase> {};

// A download killed while it writes leaves a partial that the next run
// resumes exactly when the record holds a strong validator.
TEST_P(KilledDownloadTest, ResumesOnlyWithAStrongValidator) {
  content_ = Content(4 << 20, 'k');
  result_ = MakeResult(root_, content_);
  const std::string url = "http://127.0.0.1:8080/x";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    DownloadCache cache(result_, 0);
    cache.Prepare(kNoCancel);
    cache.Accept(DownloadResponse{200, url, "", "", GetParam().etag, ""}, url);
    for (std::size_t at = 0; at + 4096 <= content_.size(); at += 4096) {
      cache.Write(content_.data() + at, 4096);
      if (at == 65536) (void)::write(ready[1], "x", 1);
      ::usleep(50);
    }
    ::pause();
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  DownloadCache cache(result_, 0);
  const std::uint64_t left = fs::file_size(cache.partial_path);
  ASSERT_GT(left, 65536u);
  ASSERT_LT(left, content_.size());
  EXPECT_EQ(cache.ReusableBytes(), GetParam().resumed ? left : 0u);
  EXPECT_FALSE(cache.Prepare(kNoCancel));
  if (!GetParam().resumed) {
    EXPECT_EQ(cache.written, 0u);
    EXPECT_EQ(fs::file_size(cache.partial_path), 0u);
    return;
  }
  ASSERT_EQ(cache.written, left);
  cache.Accept(DownloadResponse{206, url,
                                "bytes " + std::to_string(left) + "-" +
                                    std::to_string(content_.size() - 1) + "/" +
                                    std::to_string(content_.size()),
                                std::to_string(content_.size() - left), GetParam().etag, ""},
               url);
  cache.Write(content_.data() + left, content_.size() - left);
  EXPECT_EQ(cache.Verify(kNoCancel), content_.size());
  EXPECT_EQ(ReadFile(cache.payload_path), content_);
}

INSTANTIATE_TEST_SUITE_P(Validators, KilledDownloadTest,
                         ::testing::Values(ResumeCase{"\"strong-1\"", true},
                                         ResumeCase{"W/\"weak-1\"", false},
                                         ResumeCase{"", false}));

// A usable validator is a strong tag the JSON record can hold byte for byte.
TEST(UsableValidatorTest, Table) {
  const struct {
    std::string etag;
    bool usable;
  } cases[] = {
      {"\"v1\"", true},
      {"\"\"", true},
      {"\"caf\xC3\xA9\"", true},
      {"\"" + std::string(1022, 'a') + "\"", true},
      {"\"" + std::string(1023, 'a') + "\"", false},
      {"W/\"v1\"", false},
      {"v1", false},
      {"\"a b\"", false},
      {"\"a\"b\"", false},
      {"\"\xD9" "e1\"", false},  // a high byte that is not UTF-8
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(UsableValidator(c.etag), c.usable) << c.etag;
}

}  // namespace
}  // namespace installer
