#include "preflight/location_rules.h"

#include <array>
#include <string_view>
#include <system_error>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "preflight/install_target.h"
#include "preflight/path_links.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void ThrowPathInvalid(const char* message) {
  throw PreflightError("path-invalid", message, false);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void CheckWindowsElement(const std::string& element) {
  if (element.empty()) return;
  if (element == "." || element == ".." || element.back() == '.' || element.back() == ' ' ||
      ReservedWindowsName(element)) {
    ThrowPathInvalid("安装目录含无效或保留名称。");
  }
}

void ValidateWindowsPath(const std::string& location) {
  if (location.size() < 4 || !IsAsciiLetter(location[0]) || location[1] != ':' ||
      (location[2] != '\\' && location[2] != '/')) {
    ThrowPathInvalid("请选择本地磁盘上的绝对目录，不能使用盘符根目录、UNC 或设备路径。");
  }
  constexpr std::string_view kForbidden = "<>:\"|?*";
  std::string element;
  bool only_separators = true;
  for (std::size_t i = 3; i < location.size(); ++i) {
    const char c = location[i];
    if (static_cast<unsigned char>(c) < 32 || kForbidden.find(c) != std::string_view::npos) {
      ThrowPathInvalid("安装目录含 Windows 不允许的字符。");
    }
    if (c == '\\' || c == '/') {
      CheckWindowsElement(element);
      element.clear();
    } else {
      element.push_back(c);
      only_separators = false;
    }
  }
  CheckWindowsElement(element);
  if (only_separators) ThrowPathInvalid("不能安装到盘符根目录。");
}

void ValidateMacPath(const std::string& location) {
  if (location[0] != '/' || location.find_first_not_of('/') == std::string::npos) {
    ThrowPathInvalid("请选择绝对目录，不能安装到文件系统根目录。");
  }
  std::size_t start = 0;
  while (start <= location.size()) {
    std::size_t end = location.find('/', start);
    if (end == std::string::npos) end = location.size();
    const std::string_view element(location.data() + start, end - start);
    if (element == "." || element == "..") {
      ThrowPathInvalid("安装目录不能包含 . 或 .. 路径段。");
    }
    start = end + 1;
  }
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_regular_file(status);
}

enum class Verdict { kTake, kTakeInput, kNext };

Verdict JudgeCandidate(const fs::path& candidate, int index, const std::string& product_id,
                       bool same_as_location) {
  if (PathContainsLinkOrReparse(candidate)) return index == 1 ? Verdict::kTakeInput : Verdict::kNext;

  const fs::path workspace = InstallWorkspace(candidate, product_id);
  std::error_code error;
  const fs::file_status workspace_status = fs::symlink_status(workspace, error);
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("", error);
  if (fs::exists(workspace_status)) return Verdict::kNext;

  const fs::file_status status = fs::symlink_status(candidate, error);
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("", error);
  if (!fs::exists(status)) return Verdict::kTake;
  if (!fs::is_directory(status)) return Verdict::kNext;

  const bool empty = fs::directory_iterator(candidate) == fs::directory_iterator();
  if (empty) return Verdict::kTake;

  const fs::path record = candidate / ".velora-cindral-pelmark-install.json";
  const fs::path maintenance = candidate / "installer-maintenance.exe";
  if (IsLinkOrReparse(record) || IsLinkOrReparse(maintenance)) return Verdict::kTake;
  if (!(same_as_location && index == 1) && IsRegularFile(record) && IsRegularFile(maintenance)) {
    return Verdict::kTake;
  }
  return Verdict::kNext;
}

}  // namespace

void ValidateInstallPath(const std::string& location, const std::string& platform) {
  if (location.empty() || location.find_first_of(std::string("\0\t\n\r", 4)) != std::string::npos) {
    ThrowPathInvalid("请输入有效的绝对安装目录。");
  }
  if (platform == "windows") {
    ValidateWindowsPath(location);
  } else if (platform == "macos") {
    ValidateMacPath(location);
  } else {
    throw PreflightError("platform-unsupported", "不支持的系统平台。", false);
  }
}

bool NeedsPathSelection(const std::string& code) {
  static constexpr std::array<std::string_view, 8> kCodes = {
      "space-unknown",         "volume-readonly",          "installed-unknown",
      "space-insufficient",    "cache-space-insufficient", "cache-unwritable",
      "cache-invalid",         "disk-write"};
  if (code.rfind("path-", 0) == 0) return true;
  for (const std::string_view known : kCodes) {
    if (code == known) return true;
  }
  return false;
}

fs::path SuggestedWindowsDirectory(const fs::path& product_directory, const std::string& product_id,
                                   bool same_as_location) {
  try {
    fs::path directory = product_directory.lexically_normal();
    if (!directory.has_filename() && directory != directory.root_path()) {
      directory = directory.parent_path();
    }
    for (int i = 1; i <= 100; ++i) {
      fs::path candidate = directory;
      if (i >= 2) {
        candidate = directory.parent_path() /
                    (directory.filename().string() + " (" + std::to_string(i) + ")");
      }
      switch (JudgeCandidate(candidate, i, product_id, same_as_location)) {
        case Verdict::kTake:
          return candidate;
        case Verdict::kTakeInput:
          return product_directory;
        case Verdict::kNext:
          break;
      }
    }
  } catch (const std::exception&) {
    // A directory that cannot be judged ends the search.
  }
  return product_directory;
}

}  // namespace installer
