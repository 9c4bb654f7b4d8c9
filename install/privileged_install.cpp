#include "install/privileged_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/preflight_error.h"
#include "install/mac_code.h"
#include "install/system_tool.h"
#include "platform/authorization_script.h"
#include "platform/file_copy.h"
#include "platform/scoped_descriptor.h"
#include "platform/user_temp_dir.h"
#include "preflight/path_links.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kDetailLimit = 160;

// Removes the staging directory whatever way the install ends.
class StagingDirectory {
 public:
  explicit StagingDirectory(fs::path path) : path_(std::move(path)) {}
  ~StagingDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

[[noreturn]] void ThrowStage(const char* message) {
  throw PreflightError("helper-stage", message, true);
}

// Copies the helper's bytes only (no mode, no attributes) into a new file.
void StageHelper(const fs::path& helper, const fs::path& staged) {
  ScopedDescriptor from(open(helper.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  ScopedDescriptor to(
      from.get() < 0 ? -1
                     : open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600));
  if (to.get() < 0 || !platform::CopyFileContents(from.get(), to.get(), platform::kCopyFileData) ||
      close(to.release()) != 0 || chmod(staged.c_str(), 0755) != 0) {
    ThrowStage("无法暂存 helper。");
  }
}

}  // namespace

std::string ShellQuote(const std::string& text) { return platform::QuoteShellWord(text); }

std::string MacAuthorizationScript(const std::string& staged_helper,
                                   const std::vector<std::string>& arguments,
                                   const MacPolicy& policy) {
  std::string command =
      "cd /; set -eu; umask 077; task_tmp=$(/usr/bin/mktemp -d "
      "/private/tmp/velora-helper-XXXXXX); trap '/bin/rm -rf \"$task_tmp\"' EXIT; /bin/cp ";
  command += ShellQuote(staged_helper);
  command +=
      " \"$task_tmp/helper\"; /bin/chmod 500 \"$task_tmp/helper\"; /usr/bin/codesign --verify "
      "--strict -R ";
  command += ShellQuote("=" + MacRequirement(policy, true));
  command += " \"$task_tmp/helper\"; \"$task_tmp/helper\"";
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);

  // An AppleScript string literal: backslashes and double quotes escaped.
  std::string escaped;
  for (char c : command) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "try\n"
         "return \"OK:\" & (do shell script \"" +
         escaped +
         "\" with administrator privileges)\n"
         "on error messageText number errorNumber\n"
         "return \"ERROR:\" & (errorNumber as string) & \" \" & messageText\n"
         "end try";
}

std::string RunMacAuthorizationScript(const std::string& source) {
  if (!IsUtf8(source)) throw PreflightError("path-invalid", "路径不是 UTF-8。", true);
  const auto answer = platform::RunAuthorizationScript(source);
  if (!answer) throw PreflightError("authorization-script", "无法执行系统授权脚本。", true);
  return *answer;
}

std::string AuthorizationFailureDetail(const std::string& answer) {
  const std::size_t space = answer.find(' ');
  if (space == std::string::npos) return answer;
  const std::string head = answer.substr(0, space);
  std::string rest = answer.substr(space + 1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  const std::size_t line_end = rest.find_last_of("\r\n");
  if (line_end != std::string::npos) rest = rest.substr(line_end + 1);
  if (rest.empty()) return head;
  // Never cut inside a UTF-8 character: the message must stay valid text.
  std::size_t cut = std::min(rest.size(), kDetailLimit);
  while (cut < rest.size() && cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return head + " " + rest.substr(0, cut);
}

std::uint32_t RunPrivilegedInstall(const DownloadResult& result,
                                   const std::function<void()>& started, const MacPolicy& policy,
                                   const fs::path& helper) {
  SafePath(helper, true);
  VerifyMacCode(helper, MacRequirement(policy, true));

  const std::string temp = platform::UserTempDirectory();
  if (temp.empty() || temp.size() > 1023) ThrowStage("无法取得用户临时目录。");
  std::string pattern = (fs::path(temp) / "velora-helper-stage-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ThrowStage("无法创建 helper 暂存目录。");
  const StagingDirectory staging(pattern);
  const fs::path staged = staging.path() / "helper";
  StageHelper(helper, staged);

  const PreflightResult& preflight = *result.preflight;
  const std::vector<std::string> arguments = {
      "install", result.files.at(0).string(), preflight.paths.target.string(),
      preflight.manifest.version, preflight.package.files.at(0).sha256};
  const std::string answer =
      RunMacAuthorizationScript(MacAuthorizationScript(staged.string(), arguments, policy));
  if (answer.rfind("ERROR:-128", 0) == 0) return 1;
  if (answer.rfind("OK:installed", 0) == 0) {
    if (started) started();
    return 0;
  }
  throw PreflightError("authorization-install",
                       "授权取消以外的 helper 错误（" + AuthorizationFailureDetail(answer) +
                           "）；安装未确认，请重试恢复。",
                       true);
}

}  // namespace installer
