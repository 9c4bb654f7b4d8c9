#include "helper/helper_arguments.h"

#include <string_view>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_policy.h"
#include "install/system_tool.h"
#include "manifest/release_rules.h"

namespace installer {
namespace {

constexpr std::size_t kMaxPath = 4095;
constexpr std::size_t kMaxElement = 255;

[[noreturn]] void Refuse(const std::string& what) {
  throw PreflightError("helper-arguments", "helper 参数无效：" + what + "。", false);
}

}  // namespace

bool PlainAbsolutePath(const std::string& path) {
  if (path.size() < 2 || path.size() > kMaxPath || path[0] != '/' || !IsUtf8(path)) return false;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == ".." || element.size() > kMaxElement) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

HelperRequest ParseHelperArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 5) Refuse("需要 install 与四个参数");
  if (arguments[0] != "install") Refuse("未知命令");
  HelperRequest request;
  if (!PlainAbsolutePath(arguments[1])) Refuse("镜像路径");
  request.image = arguments[1];
  if (!PlainAbsolutePath(arguments[2])) Refuse("安装目标路径");
  request.target = arguments[2];
  const std::string bundle = request.target.filename().string();
  bool known = false;
  for (std::string_view product : {config::kProductId, config::kTestProductId}) {
    known = known || bundle == MacPolicy{std::string(product), ""}.BundleName();
  }
  if (!known) Refuse("安装目标不是本产品 bundle");
  try {
    ValidateVersion(arguments[3], false);
  } catch (const PreflightError&) {
    Refuse("版本");
  }
  request.version = arguments[3];
  if (!ValidSha256(arguments[4])) Refuse("摘要");
  request.sha256 = arguments[4];
  return request;
}

}  // namespace installer
