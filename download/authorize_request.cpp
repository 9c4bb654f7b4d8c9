#include "download/authorize_request.h"

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "preflight/digest.h"

namespace installer {

namespace {

constexpr const char* kEndpointPath = "/installer/v1/download-url";

[[noreturn]] void RefuseOrigin() {
  throw PreflightError("api-invalid", "下载授权地址无效，须为不带路径的 HTTPS 源地址。", false);
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string AuthorizeEndpoint(const std::string& api_origin, bool test_mode) {
  std::string origin = api_origin;
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::string endpoint = origin + kEndpointPath;

  // The origin is judged as written (with its one "/"): anything after the
  // authority but that "/" would put the endpoint under another path, or
  // carry a query or fragment into it, and is refused rather than repaired.
  // The endpoint itself then has to pass the URL rules.
  const std::size_t authority = api_origin.find("//");
  if (authority == std::string::npos) RefuseOrigin();
  const std::size_t after = api_origin.find_first_of("/?#", authority + 2);
  if (after != std::string::npos &&
      (api_origin[after] != '/' || after + 1 != api_origin.size())) {
    RefuseOrigin();
  }
  try {
    ValidateUrl(endpoint, test_mode);
  } catch (const PreflightError&) {
    RefuseOrigin();
  }
  return endpoint;
}

bool IsPreRelease(const std::string& version) { return version.find('-') != std::string::npos; }

void CheckPreviewToken(const std::string& version, const std::string& preview_token) {
  if (!IsPreRelease(version)) return;
  bool valid = preview_token.size() == 64;
  for (char c : preview_token) valid = valid && (IsAsciiDigit(c) || (c >= 'a' && c <= 'f'));
  if (!valid) {
    throw PreflightError("preview-access", "内测访问凭证缺失，请联系团队获取新的安装器。", false);
  }
}

std::string AuthorizeRequestBody(const PreflightResult& result, const ReleaseFile& file) {
  // nlohmann's objects keep their keys sorted and dump() writes compactly
  // with UTF-8 as is, which is the form the service compares against.
  const nlohmann::json body = {
      {"arch", result.package.arch},
      {"manifest_sha256", Sha256(result.manifest_text)},
      {"name", file.name},
      {"platform", result.package.platform},
      {"version", result.manifest.version},
  };
  return body.dump();
}

}  // namespace installer
