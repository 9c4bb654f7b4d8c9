#include "install/system_tool.h"

#include <cerrno>
#include <cstdint>

#include "app/preflight_error.h"
#include "platform/system_tool.h"

namespace installer {

SystemToolResult RunSystemTool(const std::string& executable,
                               const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!IsUtf8(argument)) throw PreflightError("path-invalid", "路径不是 UTF-8。", true);
  }
  // A root process (the privileged helper) runs only a tool that no other
  // user can replace, at the very path that was judged; the refusal is the
  // same as a tool that cannot start.
  std::string refusal;
  const std::string path = platform::ToolToStart(platform::SystemToolPath(executable), refusal);
  if (!refusal.empty()) throw PreflightError("process-start", "无法启动系统安装工具。", false);
  const auto run = platform::RunTool(path, arguments,
                                     {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  if (!run) throw PreflightError("process-start", "无法启动系统安装工具。", false);
  return {run->status, run->output};
}

}  // namespace installer
