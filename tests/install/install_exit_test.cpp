// Package exit codes: the coarse decoding and the errors of failed codes,
// for the Windows installer's table and for every other package.
#include "install/install_exit.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace installer {
namespace {

DownloadResult ResultFor(const std::string& platform) {
  auto preflight = std::make_shared<PreflightResult>();
  preflight->package.platform = platform;
  DownloadResult result;
  result.preflight = preflight;
  return result;
}

TEST(DecodeInstallExitTest, MapsEachCodeToItsMeaning) {
  const struct {
    uint32_t exit_code;
    int decoded;
  } cases[] = {{0, 0}, {1, 3}, {3010, 1}, {3011, 2}, {2, 4}, {32, 4}, {0xFFFFFFFFu, 4}};
  for (const auto& c : cases) EXPECT_EQ(DecodeInstallExit(c.exit_code), c.decoded) << c.exit_code;
}

TEST(PackageFailureTest, WindowsCodesAndEveryOtherPackage) {
  const struct {
    std::string platform;
    uint32_t exit_code;
    std::string code;
    std::string message;
    bool retryable;
  } cases[] = {
      {"windows", 0x80070005u, "vc-runtime", "Microsoft Visual C++ 运行库安装失败（5）。请修复微软 x64 运行库后重试。", true},
      {"windows", 0x80070652u, "install-busy", "另一项安装或卸载正在进行。请等它完成后点击重试。", true},
      {"windows", 1618, "install-busy", "另一项安装或卸载正在进行。请等它完成后点击重试。", true},
      {"windows", 61005, "os-too-old", "此完整包需要原生 x64 的 Windows 10 1809 或更高版本。", false},
      {"windows", 61010, "recovery-invalid", "上次安装的恢复记录未通过验证。请保留原安装目录并使用原版本完整包恢复。", false},
      {"windows", 5, "install-exit", "完整安装包返回失败（5）。请重试恢复。", true},
      {"macos", 32, "install-exit", "完整安装包返回失败（32）。请重试恢复。", true},
      {"macos", 0x80070005u, "install-exit", "完整安装包返回失败（2147942405）。请重试恢复。", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + " " + std::to_string(c.exit_code));
    const PreflightError error = PackageFailure(c.exit_code, ResultFor(c.platform), std::nullopt);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
    EXPECT_EQ(error.retryable, c.retryable);
  }
}

TEST(PackageFailureTest, AFailureReportWithAMessageTakesPrecedence) {
  const DownloadResult windows = ResultFor("windows");
  const struct {
    FailureDetail detail;
    std::string code;
    std::string message;
    bool retryable;
  } cases[] = {
      {{"temp-space-insufficient", "X"}, "temp-space-insufficient", "X", false},
      {{"recovery-failed", "Y"}, "recovery-invalid", "Y", true},
      {{"something-else", "Z"}, "recovery-invalid", "Z", false},
      // A report without a message changes nothing.
      {{"temp-space-insufficient", ""}, "recovery-invalid",
       "上次安装的恢复记录未通过验证。请保留原安装目录并使用原版本完整包恢复。", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.code + "/" + c.detail.message);
    const PreflightError error = PackageFailure(61010, windows, c.detail);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
    EXPECT_EQ(error.retryable, c.retryable);
  }
}

}  // namespace
}  // namespace installer
