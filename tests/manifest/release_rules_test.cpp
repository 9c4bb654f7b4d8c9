#include "manifest/release_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/preflight_error.h"
#include "manifest/manifest_error_matchers.h"

namespace installer {
namespace {

using testing::ThrowsError;
using testing::ThrowsManifestInvalid;

constexpr char kVersionSyntax[] = "版本号格式错误";
constexpr char kPrereleaseSyntax[] = "预发布版本格式错误";

TEST(ThrowManifestInvalidTest, PrefixesDetailAndIsNotRetryable) {
  EXPECT_TRUE(ThrowsManifestInvalid([] { ThrowManifestInvalid("重复字段"); }, "重复字段"));
}

struct VersionCase {
  std::string version;
  bool allow_two_parts;
  const char* detail;  // nullptr: accepted
};

TEST(ValidateVersionTest, Table) {
  const VersionCase cases[] = {
      {"0.0.0", false, nullptr},
      {"10.20.30", false, nullptr},
      {"1.0.0-alpha.1", false, nullptr},
      {"1.0.0-beta.12", false, nullptr},
      {"123456789012345678901234567890.0.0", false, nullptr},
      {"1.0", false, kVersionSyntax},
      {"1.0.0.0", false, kVersionSyntax},
      {"01.0.0", false, kVersionSyntax},
      {"1.00.0", false, kVersionSyntax},
      {"1.0.0.", false, kVersionSyntax},
      {"1..0", false, kVersionSyntax},
      {"v1.0.0", false, kVersionSyntax},
      {"1.0.0+build", false, kVersionSyntax},
      {"1.0.0 ", false, kVersionSyntax},
      {"", false, kVersionSyntax},
      {"-alpha.1", false, kVersionSyntax},
      {"1.0.0-rc.1", false, kPrereleaseSyntax},
      {"1.0.0-beta", false, kPrereleaseSyntax},
      {"1.0.0-beta.0", false, kPrereleaseSyntax},
      {"1.0.0-beta.01", false, kPrereleaseSyntax},
      {"1.0.0-beta.1.2", false, kPrereleaseSyntax},
      {"1.0.0-", false, kPrereleaseSyntax},
      {"1.0.0-Beta.1", false, kPrereleaseSyntax},
      {"1.0.0-beta.1x", false, kPrereleaseSyntax},
      {"1.0.0-beta.1-2", false, kPrereleaseSyntax},
      {"13.3", true, nullptr},
      {"13.3.1", true, nullptr},
      {"13.3-beta.1", true, kPrereleaseSyntax},
      {"13", true, kVersionSyntax},
      {"13.3.1.4", true, kVersionSyntax},
      {"13-beta.1", true, kVersionSyntax},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version + (c.allow_two_parts ? " (two parts allowed)" : ""));
    if (c.detail == nullptr) {
      EXPECT_NO_THROW(ValidateVersion(c.version, c.allow_two_parts));
    } else {
      EXPECT_TRUE(ThrowsManifestInvalid([&] { ValidateVersion(c.version, c.allow_two_parts); },
                                        c.detail));
    }
  }
}

TEST(ValidateVersionTest, LengthLimitIs128BytesWhateverTheContent) {
  // 1.0.<digits> padded to exactly 128 bytes is fine; one more digit is not.
  std::string at_limit = "1.0.1" + std::string(123, '0');
  ASSERT_EQ(at_limit.size(), 128u);
  EXPECT_NO_THROW(ValidateVersion(at_limit, false));
  std::string over = at_limit + "0";
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ValidateVersion(over, false); }, kVersionSyntax));
  // Even a prerelease fault reports the length first.
  std::string long_prerelease = "1.0.0-beta." + std::string(118, '1');
  ASSERT_EQ(long_prerelease.size(), 129u);
  EXPECT_TRUE(
      ThrowsManifestInvalid([&] { ValidateVersion(long_prerelease, false); }, kVersionSyntax));
}

TEST(VersionCoreAndChannelTest, SplitValidVersions) {
  EXPECT_EQ(VersionCore("1.2.3"), "1.2.3");
  EXPECT_EQ(VersionCore("1.2.3-beta.4"), "1.2.3");
  EXPECT_EQ(VersionChannel("1.2.3"), "stable");
  EXPECT_EQ(VersionChannel("1.2.3-beta.4"), "beta");
  EXPECT_EQ(VersionChannel("1.2.3-alpha.1"), "alpha");
  EXPECT_TRUE(ThrowsManifestInvalid([] { VersionChannel("13.3"); }, kVersionSyntax));
  EXPECT_TRUE(ThrowsManifestInvalid([] { VersionCore("1.2.3-rc.1"); }, kPrereleaseSyntax));
}

TEST(CheckReleaseChannelTest, StableInstallerRefusesPrereleaseManifests) {
  EXPECT_NO_THROW(CheckReleaseChannel("2.0.0", "stable"));
  EXPECT_NO_THROW(CheckReleaseChannel("2.0.0-beta.3", "beta"));
  for (const char* version : {"2.0.0-beta.3", "2.0.0-alpha.1"}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(ThrowsError([&] { CheckReleaseChannel(version, "stable"); }, "release-channel",
                            "版本清单与安装器发布渠道不一致，请下载对应渠道的安装器。", false));
  }
  EXPECT_TRUE(ThrowsError([] { CheckReleaseChannel("2.0.0", "beta"); }, "release-channel",
                          "版本清单与安装器发布渠道不一致，请下载对应渠道的安装器。", false));
}

struct CompareCase {
  std::string a;
  std::string b;
  int expected;
};

TEST(CompareVersionsTest, Table) {
  const std::string thirty_digits = "123456789012345678901234567890";
  const std::string thirty_digits_plus_one = "123456789012345678901234567891";
  const CompareCase cases[] = {
      {"13.3", "13.3.0", 0},
      {"2.0.0", "10.0.0", -1},
      {"1.2.10", "1.2.9", 1},
      {"1.0.0-alpha.9", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha.10", "1.0.0-beta.1", -1},
      {"1.0.0-beta.1", "1.0.0", -1},
      {"1.0.0", "1.0.0-beta.1", 1},
      {"1.0.0-beta.7", "1.0.0-beta.7", 0},
      {"13.3.1", "13.3", 1},
      {"14.0", "14.1", -1},
      {"0.4.0", "0.5.0", -1},
      {"1." + thirty_digits + ".0", "1." + thirty_digits_plus_one + ".0", -1},
      {thirty_digits + ".0.0", "99999999999999999999.0.0", 1},
      {"1.0.0-beta." + thirty_digits_plus_one, "1.0.0-beta." + thirty_digits, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected);
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected);
  }
}

TEST(CompareVersionsTest, MalformedOperandThrows) {
  EXPECT_TRUE(ThrowsManifestInvalid([] { CompareVersions("1.0.x", "1.0.0"); }, kVersionSyntax));
  EXPECT_TRUE(ThrowsManifestInvalid([] { CompareVersions("1.0.0", "13"); }, kVersionSyntax));
  // A prerelease operand must have a three-part core.
  EXPECT_TRUE(
      ThrowsManifestInvalid([] { CompareVersions("13.3-beta.1", "13.3"); }, kVersionSyntax));
  EXPECT_TRUE(
      ThrowsManifestInvalid([] { CompareVersions("1.0.0", "1.0.0-rc.1"); }, kPrereleaseSyntax));
}

TEST(ValidSha256Test, LowerCaseHexOfExactLength) {
  const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(ValidSha256(good));
  EXPECT_FALSE(ValidSha256(good.substr(1)));
  EXPECT_FALSE(ValidSha256(good + "0"));
  EXPECT_FALSE(ValidSha256(""));
  std::string upper = good;
  upper[10] = 'A';
  EXPECT_FALSE(ValidSha256(upper));
  std::string letter_g = good;
  letter_g[63] = 'g';
  EXPECT_FALSE(ValidSha256(letter_g));
}

TEST(ReservedWindowsNameTest, Table) {
  const struct {
    std::string name;
    bool reserved;
  } cases[] = {
      {"CON", true},          {"aux.txt", true},        {"Com1.exe", true},
      {"lpt9", true},         {"conout$", true},        {"CONIN$.dmg", true},
      {"prn", true},          {"NuL.7z", true},         {"com\xC2\xB9", true},
      {"LPT\xC2\xB2.exe", true}, {"com\xC2\xB3", true},  {"com0", false},
      {"com10", false},       {"console", false},       {"auxiliary.dmg", false},
      {"lpt0", false},        {"com", false},           {"com\xC2\xB4", false},
      {"con-1.dmg", false},   {"setup.con", false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReservedWindowsName(c.name), c.reserved);
  }
}

TEST(ValidArtifactNameTest, Table) {
  const struct {
    std::string name;
    std::string format;
    std::string role;
    bool valid;
  } cases[] = {
      {"Installer.EXE", "nsis", "installer", true},
      {"core-1_2.7Z", "nsis", "data", true},
      {"Pelmark-1.4.0.dmg", "dmg", "image", true},
      {"my app.dmg", "dmg", "image", false},
      {std::string(252, 'a') + ".dmg", "dmg", "image", false},  // 256 bytes
      {std::string(251, 'a') + ".dmg", "dmg", "image", true},   // 255 bytes
      {"nul.dmg", "dmg", "image", false},
      {"setup.exe", "nsis", "data", false},
      {"setup.exe", "dmg", "image", false},
      {"image.dmg", "nsis", "installer", false},
      {"image.dmg", "dmg", "installer", false},
      {"image.dmg", "zip", "image", false},
      {"data.7z", "nsis", "image", false},
      {"", "dmg", "image", false},
      {".dmg", "dmg", "image", true},
      {"a/b.dmg", "dmg", "image", false},
      {"caf\xC3\xA9.dmg", "dmg", "image", false},
      {"setup.exe.txt", "nsis", "installer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.format + "/" + c.role);
    EXPECT_EQ(ValidArtifactName(c.name, c.format, c.role), c.valid);
  }
}

struct UrlCase {
  std::string url;
  bool test_mode;
  const char* detail;  // nullptr: accepted
};

TEST(ValidateUrlTest, Table) {
  constexpr char kChars[] = "URL 含无效字符";
  constexpr char kAbsolute[] = "URL 必须为无凭据、无片段的绝对地址";
  constexpr char kPort[] = "URL 端口无效";
  constexpr char kHttps[] = "URL 必须使用 HTTPS";
  constexpr char kTest[] = "测试 URL 仅允许 http://127.0.0.1";
  const UrlCase cases[] = {
      {"https://dl.example.com/r/1.4.0/pkg.dmg", false, nullptr},
      {"https://dl.example.com/r/1.4.0/pkg.dmg?sig=abc&e=1", false, nullptr},
      {"https://dl.example.com:8443/a", false, nullptr},
      {"https://dl.example.com:65535/a", false, nullptr},
      {"https://dl.example.com:1/a", false, nullptr},
      {"http://127.0.0.1:8080/r/1.4.0/pkg.dmg", true, nullptr},
      {"http://127.0.0.1/a", true, nullptr},
      // Hosts that begin like an IPv4 address, IPv6 literals, leading zeros.
      {"https://1.2.3.4.example.com/r/1.4.0/pkg.dmg", false, nullptr},
      {"https://192.168.1.1.nip.io/r/1.4.0/pkg.dmg", false, nullptr},
      {"https://[2001:db8::1]/r/1.4.0/pkg.dmg", false, nullptr},
      {"https://[::1]:8443/a?x=1", false, nullptr},
      {"https://dl.example.com:0443/a", false, nullptr},
      {"https://DL.Example.COM/a", false, nullptr},
      {"https://dl.example.com/r/../1.4.0/a", false, nullptr},
      {"", false, kChars},
      {"https://dl.example.com/a b", false, kChars},
      {"https://dl.example.com/a\\b", false, kChars},
      {"https://dl.example.com/a\tb", false, kChars},
      {"https://dl.example.com/caf\xC3\xA9", false, kChars},
      {"https://dl.example.com/\x7F", false, kChars},
      {"https://user@dl.example.com/a", false, kAbsolute},
      {"https://user:pw@dl.example.com/a", false, kAbsolute},
      {"https://@dl.example.com/a", false, kAbsolute},
      {"https://dl.example.com/a#frag", false, kAbsolute},
      {"https://dl.example.com/a#", false, kAbsolute},
      {"https:///a", false, kAbsolute},
      {"https://:443/a", false, kAbsolute},
      {"https://dl.example.com", false, kAbsolute},
      {"https://dl.example.com?x=1", false, kAbsolute},
      {"https:/a", false, kAbsolute},
      {"https:a/b", false, kAbsolute},
      {"/r/1.4.0/pkg.dmg", false, kAbsolute},
      {"dl.example.com/a", false, kAbsolute},
      {"https:///a", false, kAbsolute},
      {"https://dl.example.com?x=1/a", false, kAbsolute},
      {"https://[::1/a", false, kAbsolute},
      {"https://[::1]x/a", false, kAbsolute},
      {"https://[fe80::1%25eth0]/a", false, kAbsolute},
      {"https://[not-an-address]/a", false, kAbsolute},
      {"https://dl.example.com;x/a", false, kAbsolute},
      {"https://dl.exa%6dple.com/a", false, kAbsolute},   // read as another host
      {"https://127.1/a", false, kAbsolute},              // read as 127.0.0.1
      {"https://0x7f.0.0.1/a", false, kAbsolute},
      {"https://dl.example.com:-1/a", false, kPort},
      {"https://dl.example.com:+443/a", false, kPort},
      {"https://dl.example.com:abc/a", false, kPort},
      {"https://dl.example.com:4 43/a", false, kChars},
      {"https://dl.example.com:0x1bb/a", false, kPort},
      {"https://dl.example.com:000/a", false, kPort},
      {"https://[::1]:/a", false, kPort},
      {"https://[::1]:65536/a", false, kPort},
      {"https://1.2.3.4.example.com:x/a", false, kPort},
      {"https://dl.example.com:0/a", false, kPort},
      {"https://dl.example.com:65536/a", false, kPort},
      {"https://dl.example.com:/a", false, kPort},
      {"https://dl.example.com:99999999999999999999/a", false, kPort},
      {"https://dl.example.com:12ab/a", false, kPort},
      {"https://dl.example.com:443:1/a", false, kPort},
      {"https://dl.example.com:12ab/a?x=1", false, kPort},
      // Credentials, a fragment or a missing path outrank an unreadable port.
      {"https://user@dl.example.com:12ab/a", false, kAbsolute},
      {"https://dl.example.com:12ab/a#frag", false, kAbsolute},
      {"https://dl.example.com:12ab", false, kAbsolute},
      {"https://:12ab/a", false, kAbsolute},
      {"http://dl.example.com/a", false, kHttps},
      {"HTTPS://dl.example.com/a", false, kHttps},
      {"ftp://dl.example.com/a", false, kHttps},
      {"//dl.example.com/a", false, kHttps},
      {"http://127.0.0.1/a", false, kHttps},
      {"https://127.0.0.1/a", true, kTest},
      {"http://localhost/a", true, kTest},
      {"http://127.0.0.2/a", true, kTest},
      {"HTTP://127.0.0.1/a", true, kTest},
      {"http://127.0.0.1:0/a", true, kPort},
      {"http://[::1]:8080/a", true, kTest},
      {"http://127.0.0.1.nip.io/a", true, kTest},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url + (c.test_mode ? " (test mode)" : ""));
    if (c.detail == nullptr) {
      EXPECT_NO_THROW(ValidateUrl(c.url, c.test_mode));
    } else {
      EXPECT_TRUE(ThrowsManifestInvalid([&] { ValidateUrl(c.url, c.test_mode); }, c.detail));
    }
  }
}

TEST(ValidateUrlTest, LengthLimitIs8192Bytes) {
  const std::string prefix = "https://dl.example.com/";
  std::string at_limit = prefix + std::string(8192 - prefix.size(), 'a');
  EXPECT_NO_THROW(ValidateUrl(at_limit, false));
  EXPECT_TRUE(ThrowsManifestInvalid([&] { ValidateUrl(at_limit + "a", false); },
                                    "URL 含无效字符"));
}

TEST(CheckedAddTest, ReturnsSumOrThrowsOnWrap) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(CheckedAdd(kMax - 1, 1), kMax);
  EXPECT_EQ(CheckedAdd(0, 0), 0u);
  EXPECT_EQ(CheckedAdd(kMax, 0), kMax);
  for (auto [a, b] : {std::pair<uint64_t, uint64_t>{kMax, 1}, {1, kMax}, {kMax, kMax},
                      {uint64_t{1} << 63, uint64_t{1} << 63}}) {
    EXPECT_TRUE(ThrowsError([&] { CheckedAdd(a, b); }, "space-overflow",
                            "空间需求合计溢出，拒绝继续。", false));
  }
}

}  // namespace
}  // namespace installer
