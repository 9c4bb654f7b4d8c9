// Handing the install to the privileged helper: the administrator script as
// text, the quoting that keeps every path one shell word, the detail of a
// failed answer, and the checks made before any authorization is asked for.
#include "install/privileged_install.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "support/disk_image.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::ThrowsPreflight;

const MacPolicy kTestPolicy{std::string(config::kTestProductId), "Q7TQ4C2P8M"};
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(PrivilegedInstall, ShellQuoteKeepsAnyTextOneWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a \"b\" \\c $(id) `id` ;|&", "'a \"b\" \\c $(id) `id` ;|&'"},
      {"line\nfeed", "'line\nfeed'"},
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ShellQuote(text), quoted);
    // The shell reads it back as exactly the text.
    std::string echoed;
    ASSERT_EQ(testing::RunCommand({"/bin/sh", "-c", "printf '%s' " + quoted}, &echoed), 0);
    EXPECT_EQ(echoed, text);
  }
}

TEST(PrivilegedInstall, ScriptIsTheFiveLinesWithTheEscapedCommandLine) {
  const std::string script = MacAuthorizationScript(
      "/tmp/velora-helper-stage-Q1w2E3/helper",
      {"install", "/Users/o'neil/Pelmark \"2\"\\back.dmg",
       "/Applications/VeloraInstallerTest/VeloraInstallerTest.app", "2.1.0", kDigest},
      kTestPolicy);
  const std::string expected =
      R"(try
return "OK:" & (do shell script "cd /; set -eu; umask 077; task_tmp=$(/usr/bin/mktemp -d /private/tmp/velora-helper-XXXXXX); trap '/bin/rm -rf \"$task_tmp\"' EXIT; /bin/cp '/tmp/velora-helper-stage-Q1w2E3/helper' \"$task_tmp/helper\"; /bin/chmod 500 \"$task_tmp/helper\"; /usr/bin/codesign --verify --strict -R '=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"Q7TQ4C2P8M\" and identifier \"com.velora-cindral.pelmark.installer-test.helper\"' \"$task_tmp/helper\"; \"$task_tmp/helper\" 'install' '/Users/o'\\''neil/Pelmark \"2\"\\back.dmg' '/Applications/VeloraInstallerTest/VeloraInstallerTest.app' '2.1.0' '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'" with administrator privileges)
on error messageText number errorNumber
return "ERROR:" & (errorNumber as string) & " " & messageText
end try)";
  EXPECT_EQ(script, expected);
}

TEST(PrivilegedInstall, FailureDetailIsTheHeadAndTheLastLineCut) {
  const std::string long_line(200, 'x');
  const std::string chinese = "镜像";  // two characters of three bytes each
  std::string near_limit(158, 'y');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR:1 first line\nsecond line\n", "ERROR:1 second line"},
      {"ERROR:1 first\r\nsecond\r\n\r\n", "ERROR:1 second"},
      {"ERROR:5", "ERROR:5"},
      {"ERROR:5 \n\n", "ERROR:5"},
      {"ERROR:2 " + long_line, "ERROR:2 " + std::string(160, 'x')},
      {"OK:something odd", "OK:something odd"},
      // A cut never splits a character: 158 bytes and a three-byte one do
      // not fit in 160, so the cut falls before it.
      {"ERROR:1 " + near_limit + chinese, "ERROR:1 " + near_limit},
  };
  for (const auto& [answer, detail] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(AuthorizationFailureDetail(answer), detail);
  }
}

// A download result for the helper's command line.
DownloadResult Download(const fs::path& image, const fs::path& target) {
  auto preflight = std::make_shared<PreflightResult>();
  preflight->manifest.version = "2.1.0";
  preflight->paths.target = target;
  ReleaseFile file;
  file.sha256 = kDigest;
  preflight->package.files.push_back(file);
  return DownloadResult{preflight, {image}};
}

class PrivilegedInstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    fs::permissions(dir_.path(), fs::perms(0755));
    // A program signed as the test product's helper, and others that are not.
    helper_ = dir_ / "helper";
    fs::copy_file(testing::kFixtureProgram, helper_);
    testing::Resign(helper_, "publisher",
                    {"--identifier", std::string(config::kTestHelperSigningIdentifier)});
    other_team_ = dir_ / "other-team";
    fs::copy_file(testing::kFixtureProgram, other_team_);
    testing::Resign(other_team_, "other-team",
                    {"--identifier", std::string(config::kTestHelperSigningIdentifier)});
    unsigned_ = dir_ / "unsigned";
    fs::copy_file(testing::kFixtureProgram, unsigned_);
    link_ = dir_ / "link";
    fs::create_symlink(helper_, link_);
    before_ = testing::TempEntriesStartingWith("velora-helper-");
  }

  void TearDown() override {
    if (helper_.empty()) return;
    EXPECT_TRUE(testing::LingeringTempEntries("velora-helper-", before_).empty())
        << "a staging or root directory was left behind";
  }

  testing::TempDir dir_;
  fs::path helper_, other_team_, unsigned_, link_;
  std::vector<std::string> before_;
};

TEST_F(PrivilegedInstallRun, HelperThatFailsItsChecksStopsBeforeAnyDialog) {
  const DownloadResult download =
      Download("/tmp/x.dmg", "/tmp/VeloraInstallerTest/VeloraInstallerTest.app");
  struct Case {
    const char* name;
    fs::path helper;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"signed by another team", other_team_, "signature-invalid"},
      {"not signed", unsigned_, "signature-invalid"},
      {"reached through a link", link_, "install-path"},
      {"missing", dir_ / "none", "install-path"},
  };
  // As a user without any sudo rule: had the dialog been reached, the
  // answer would have been a cancellation instead of these errors.
  testing::RunAsUser("nobody", [&] {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      bool started = false;
      EXPECT_TRUE(ThrowsPreflight(
          [&] { RunPrivilegedInstall(download, [&] { started = true; }, kTestPolicy, test.helper); },
          test.code));
      EXPECT_FALSE(started);
    }
  });
}

TEST_F(PrivilegedInstallRun, RefusedAuthorizationReturnsOneAndLeavesNoStagingDirectory) {
  const DownloadResult download =
      Download("/tmp/x.dmg", "/tmp/VeloraInstallerTest/VeloraInstallerTest.app");
  testing::RunAsUser("nobody", [&] {
    bool started = false;
    EXPECT_EQ(RunPrivilegedInstall(download, [&] { started = true; }, kTestPolicy, helper_), 1u);
    EXPECT_FALSE(started);
  });
}

}  // namespace
}  // namespace installer
