#include "install/system_tool.h"

#include <cerrno>
#include <cstdint>

#include "app/preflight_error.h"
#include "platform/system_tool.h"

namespace installer {

bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

SystemToolResult RunSystemTool(const std::string& executable,
                               const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!IsUtf8(argument)) throw PreflightError("path-invalid", "路径不是 UTF-8。", true);
  }
  const std::string path = platform::SystemToolPath(executable);
  // A root process (the privileged helper) runs only a tool that no other
  // user can replace; the refusal is the same as a tool that cannot start.
  if (!platform::ToolRefusal(path).empty()) {
    throw PreflightError("process-start", "无法启动系统安装工具。", false);
  }
  const auto run = platform::RunTool(path, arguments,
                                     {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  if (!run) throw PreflightError("process-start", "无法启动系统安装工具。", false);
  return {run->status, run->output};
}

}  // namespace installer
