// The diagnostics text, the full-package address, the routing of a retry by
// the failed code, the change of cache directory, and the error report file
// on the real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program/diagnostics_text.h"
#include "app/program/error_report.h"
#include "app/program/retry_routing.h"
#include "preflight/preflight_records.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using installer::testing::ReadFile;
using installer::testing::TempDir;
using installer::testing::WriteFile;

const Host kAppleSilicon{"macos", "arm64", "14.5"};

InstallStatus Failure(const char* code, const wchar_t* message) {
  InstallStatus status;
  status.stage = Stage::Error;
  status.code = code;
  status.message = message;
  return status;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

TEST(DiagnosticsTextTest, Lines) {
  auto with_release = [](InstallStatus status, const char* version) {
    auto result = std::make_shared<PreflightResult>();
    result->manifest.version = version;
    status.preflight = result;
    return status;
  };
  struct Case {
    const char* what;
    InstallStatus status;
    Host host;
    const char* expected;
  };
  const Case cases[] = {
      {"no preflight result: three lines",
       Failure("network-timeout", L"获取版本超时，请检查网络后重试。"), kAppleSilicon,
       "小安装器 0.4.0  ·  错误 network-timeout\n获取版本超时，请检查网络后重试。\nmacos arm64 14.5"},
      {"a preflight result adds the release between message and host",
       with_release(Failure("download-hash", L"下载文件校验失败。"), "2.1.0"),
       Host{"macos", "x86_64", "13.3"},
       "小安装器 0.4.0  ·  错误 download-hash\n下载文件校验失败。\n完整包 2.1.0\nmacos x86_64 13.3"},
      {"a retried status: code carried, message empty", Failure("disk-write", L""),
       kAppleSilicon, "小安装器 0.4.0  ·  错误 disk-write\n\nmacos arm64 14.5"},
      {"a message of several lines is kept as it is",
       Failure("launch-failed", L"第一行\n第二行"), kAppleSilicon,
       "小安装器 0.4.0  ·  错误 launch-failed\n第一行\n第二行\nmacos arm64 14.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(DiagnosticsText(c.status, c.host)), c.expected) << c.what;
  }
}

TEST(DiagnosticsTextTest, FullPackageAddress) {
  EXPECT_EQ(FullPackageUrl("https://api.example.com", Host{"macos", "x86_64", "14.5"}),
            "https://api.example.com/installer/v1/full/macos/x86_64");
  EXPECT_EQ(FullPackageUrl("https://api.example.com", kAppleSilicon),
            "https://api.example.com/installer/v1/full/macos/arm64");
}

TEST(RetryRoutingTest, ByTheFailedCode) {
  struct Case {
    const char* code;
    int active_service;
    RetryRoute route;
  };
  const Case cases[] = {
      // Space and directory problems: the user picks the next step first.
      {"space-insufficient", 0, RetryRoute::kNextStep},
      {"cache-space-insufficient", 1, RetryRoute::kNextStep},
      {"cache-unwritable", 1, RetryRoute::kNextStep},
      {"cache-invalid", 0, RetryRoute::kNextStep},
      {"disk-write", 1, RetryRoute::kNextStep},
      {"volume-readonly", 2, RetryRoute::kNextStep},
      {"space-unknown", 0, RetryRoute::kNextStep},
      {"path-inaccessible", 0, RetryRoute::kNextStep},
      {"path-link", 2, RetryRoute::kNextStep},
      // Another location to choose, or a release to fetch again: the preflight.
      {"path-invalid", 1, RetryRoute::kPreflight},
      {"path-not-directory", 2, RetryRoute::kPreflight},
      {"installed-unknown", 2, RetryRoute::kPreflight},
      {"download-missing", 1, RetryRoute::kPreflight},
      // The file changed on the server: the download, whatever ran last.
      {"artifact-changed", 0, RetryRoute::kDownload},
      {"artifact-changed", 2, RetryRoute::kDownload},
      // Anything else: the service that was last active.
      {"network-error", 1, RetryRoute::kDownload},
      {"install-failed", 2, RetryRoute::kInstall},
      {"network-timeout", 0, RetryRoute::kPreflight},
      {"authorization-cancelled", 2, RetryRoute::kInstall},
      {"", 7, RetryRoute::kPreflight},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteRetry(c.code, c.active_service), c.route)
        << c.code << " after service " << c.active_service;
  }
  EXPECT_EQ(ServiceOf(RetryRoute::kPreflight), kPreflightService);
  EXPECT_EQ(ServiceOf(RetryRoute::kDownload), kDownloadService);
  EXPECT_EQ(ServiceOf(RetryRoute::kInstall), kInstallService);
  EXPECT_EQ(ServiceOf(RetryRoute::kNextStep), -1);
}

TEST(RetryRoutingTest, AnotherCacheDirectory) {
  fs::path chosen = ChosenCacheDirectory("/Volumes/Spare", "velora-cindral-pelmark");
  EXPECT_EQ(chosen, fs::path("/Volumes/Spare/velora-cindral-pelmark-installer-cache"));

  fs::path cache = "/Users/me/Library/Application Support/x/installer-cache";
  std::vector<fs::path> retired;
  SwitchCacheDirectory(cache, retired, chosen);
  EXPECT_EQ(cache, chosen);
  EXPECT_EQ(retired,
            std::vector<fs::path>{"/Users/me/Library/Application Support/x/installer-cache"});
  // The same directory again must not queue the cache in use for removal.
  SwitchCacheDirectory(cache, retired, chosen);
  EXPECT_EQ(cache, chosen);
  ASSERT_EQ(retired.size(), 1u);
  fs::path third = ChosenCacheDirectory("/Volumes/Other", "velora-cindral-pelmark");
  SwitchCacheDirectory(cache, retired, third);
  EXPECT_EQ(retired.back(), chosen);
  EXPECT_EQ(cache, third);
}

TEST(ErrorReportTest, WrittenWholeInItsOwnFolder) {
  TempDir temp;
  fs::path folder = temp / "data" / "澄岚绘境安装器";  // missing parents are created
  ASSERT_TRUE(WriteErrorReport(folder, wxString::FromUTF8("第一\n第二 · 三")));
  EXPECT_EQ(ReadFile(folder / "installer-error.txt"), "第一\n第二 · 三")
      << "UTF-8, no byte-order mark, no line feed added";
  ASSERT_TRUE(WriteErrorReport(folder, "short"));
  EXPECT_EQ(ReadFile(folder / "installer-error.txt"), "short") << "replaced whole";
  struct stat st {};
  ASSERT_EQ(::stat((folder / "installer-error.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"installer-error.txt"}) << "no temporary file left";
}

TEST(ErrorReportTest, ALinkAtTheReportsNameIsReplacedNotWrittenThrough) {
  TempDir temp;
  WriteFile(temp / "elsewhere.txt", "keep");
  fs::create_symlink(temp / "elsewhere.txt", temp / "installer-error.txt");
  ASSERT_TRUE(WriteErrorReport(temp.path(), "report"));
  EXPECT_EQ(ReadFile(temp / "elsewhere.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(temp / "installer-error.txt"));
  EXPECT_EQ(ReadFile(temp / "installer-error.txt"), "report");
}

TEST(ErrorReportTest, FailuresAreSilent) {
  TempDir temp;
  WriteFile(temp / "file", "x");
  EXPECT_FALSE(WriteErrorReport(temp / "file" / "below", "report")) << "a file where a folder goes";
  EXPECT_FALSE(WriteErrorReport(fs::path(), "report")) << "no home directory";
  fs::create_directories(temp / "folder" / "installer-error.txt");
  EXPECT_FALSE(WriteErrorReport(temp / "folder", "report")) << "a folder at the report's name";
  EXPECT_TRUE(fs::is_directory(temp / "folder" / "installer-error.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "folder"), fs::directory_iterator()), 1)
      << "the temporary file is removed";
}

// The report follows the state: only failures with a code, once per
// distinct text, again when the text changes (a retry empties the message).
TEST(ErrorReportTest, WrittenOncePerDistinctFailure) {
  TempDir temp;
  fs::path report = temp / "installer-error.txt";
  wxString last_report;
  auto follow = [&](const InstallStatus& status) {
    return ReportFailure(status, DiagnosticsText(status, kAppleSilicon), last_report, temp.path());
  };

  InstallStatus working;
  working.stage = Stage::Downloading;
  EXPECT_FALSE(follow(working));
  InstallStatus success;
  success.stage = Stage::Success;
  EXPECT_FALSE(follow(success));
  EXPECT_FALSE(fs::exists(report)) << "a run without an error code leaves no report";

  InstallStatus failed = Failure("disk-write", L"磁盘写入失败。");
  EXPECT_TRUE(follow(failed));
  EXPECT_EQ(ReadFile(report), Utf8(DiagnosticsText(failed, kAppleSilicon)));
  fs::remove(report);
  EXPECT_FALSE(follow(failed)) << "the same failure again";
  EXPECT_FALSE(fs::exists(report));

  InstallStatus retried = failed;  // Retry carries the code, empties the message
  retried.stage = Stage::Preparing;
  retried.message.clear();
  EXPECT_TRUE(follow(retried));
  EXPECT_EQ(ReadFile(report), "小安装器 0.4.0  ·  错误 disk-write\n\nmacos arm64 14.5");

  // A write that failed is not repeated for the same text.
  TempDir blocked;
  fs::create_directories(blocked / "installer-error.txt");
  wxString last;
  EXPECT_TRUE(ReportFailure(failed, "x", last, blocked.path()));
  EXPECT_EQ(last, "x");
  EXPECT_FALSE(ReportFailure(failed, "x", last, blocked.path()));
}

}  // namespace
}  // namespace installer
