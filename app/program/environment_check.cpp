#include "app/program/environment_check.h"

namespace installer {

std::optional<wxString> EnvironmentProblem(const std::function<bool()>& font_available,
                                           const std::function<bool()>& web_backend_available) {
  if (!font_available()) return wxString(L"系统缺少安装程序所需的字体，无法显示界面。");
  if (!web_backend_available()) return wxString(L"系统网络组件不可用，无法下载安装包。");
  return std::nullopt;
}

}  // namespace installer
