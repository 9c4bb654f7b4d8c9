#include "app/program/diagnostics_text.h"

#include "preflight/preflight_records.h"

namespace installer {

wxString DiagnosticsText(const InstallStatus& status, const Host& host) {
  wxString text = wxString::FromUTF8("小安装器 0.4.0  ·  错误 ");
  text << wxString::FromUTF8(status.code) << '\n' << status.message;
  if (status.preflight) {
    text << '\n' << wxString::FromUTF8("完整包 ") << wxString::FromUTF8(status.preflight->manifest.version);
  }
  text << '\n'
       << wxString::FromUTF8(host.platform) << ' ' << wxString::FromUTF8(host.arch) << ' '
       << wxString::FromUTF8(host.os_version);
  return text;
}

std::string FullPackageUrl(std::string_view api_origin, const Host& host) {
  return std::string(api_origin) + "/installer/v1/full/" + host.platform + "/" + host.arch;
}

}  // namespace installer
