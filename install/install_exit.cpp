#include "install/install_exit.h"

#include <string>

namespace installer {
namespace {

struct WindowsExit {
  uint32_t exit_code;
  const char* code;
  const char* message;
  bool retryable;
};

constexpr WindowsExit kWindowsExits[] = {
    {32, "app-busy", "安装文件正在使用。请保存工程并关闭占用文件的程序，再点击重试。", true},
    {1618, "install-busy", "另一项安装或卸载正在进行。请等它完成后点击重试。", true},
    {0x80070652u, "install-busy", "另一项安装或卸载正在进行。请等它完成后点击重试。", true},
    {61001, "install-prepare", "无法准备安装目录或恢复上次安装。请确认目录可写，并使用同一版本安装包重试。", true},
    {61002, "install-extract", "无法解包安装文件。请检查系统临时目录和安装盘的可用空间后重试。", true},
    {61003, "install-apply", "安装文件校验、替换或系统登记失败。请保存工程并关闭澄岚绘境后重试。", true},
    {61004, "installed-unknown", "安装目录中的文件与安装记录不符。点击重试可更换安装位置，原有文件将保留。", true},
    {61005, "os-too-old", "此完整包需要原生 x64 的 Windows 10 1809 或更高版本。", false},
    {61006, "path-volume", "请为安装文件选择本机 NTFS 目录，并避免过长的路径。", true},
    {61007, "path-permission", "安装目录无法保存所需管理员权限，请选择其他 NTFS 目录。", true},
    {61008, "space-insufficient", "系统临时卷或目标卷可用空间不足，请释放空间或更换目录。", true},
    {61009, "artifact-changed", "完整包缺少同版分卷或分卷摘要不符。点击重试可重新下载。", true},
    {61010, "recovery-invalid", "上次安装的恢复记录未通过验证。请保留原安装目录并使用原版本完整包恢复。", false},
    {61011, "downgrade", "该目录已安装更高版本。请选择对应版本或新的安装位置。", false},
    {61012, "vc-repair", "微软 x64 运行库仍有缺件。请在系统“已安装的应用”中修复对应的 Microsoft Visual C++ x64，再重试。", true},
    {61013, "signature-invalid", "系统无法验证安装文件的发布者。请检查系统时间、证书更新和官方文件来源。", true},
    {61014, "registration", "无法登记应用或写入公共快捷方式。请检查系统策略及权限。", true},
};

bool IsWindowsPackage(const DownloadResult& result) {
  return result.preflight && result.preflight->package.platform == "windows";
}

PreflightError TableFailure(uint32_t exit_code, const DownloadResult& result) {
  if (IsWindowsPackage(result)) {
    for (const WindowsExit& entry : kWindowsExits) {
      if (entry.exit_code == exit_code) {
        return PreflightError(entry.code, entry.message, entry.retryable);
      }
    }
    // HRESULT_FROM_WIN32 codes: the Visual C++ runtime installer's own
    // failures, reported with the Win32 error in the lower half.
    if ((exit_code >> 16) == 0x8007u) {
      return PreflightError("vc-runtime",
                            "Microsoft Visual C++ 运行库安装失败（" +
                                std::to_string(exit_code & 0xFFFFu) +
                                "）。请修复微软 x64 运行库后重试。",
                            true);
    }
  }
  return PreflightError("install-exit",
                        "完整安装包返回失败（" + std::to_string(exit_code) + "）。请重试恢复。", true);
}

}  // namespace

int DecodeInstallExit(uint32_t exit_code) {
  switch (exit_code) {
    case 0: return 0;
    case 1: return 3;
    case 3010: return 1;
    case 3011: return 2;
    default: return 4;
  }
}

PreflightError PackageFailure(uint32_t exit_code, const DownloadResult& result,
                              const std::optional<FailureDetail>& detail) {
  PreflightError error = TableFailure(exit_code, result);
  if (!detail || detail->message.empty()) return error;
  const std::string code = detail->code == "temp-space-insufficient" ? detail->code : error.code;
  const bool retryable = error.retryable || detail->code == "recovery-failed";
  return PreflightError(code, detail->message, retryable);
}

}  // namespace installer
