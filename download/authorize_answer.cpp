#include "download/authorize_answer.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace installer {

namespace {

constexpr int kMaxTtlSeconds = 86400;

[[noreturn]] void RefuseAnswer(const char* message) {
  throw PreflightError("authorize-invalid", message, false);
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "dddd-dd-ddTdd:dd:ddZ", each "d" one ASCII digit. Only the form is
// checked: the expiry that counts is the monotonic one from ttl_seconds.
bool ExpiryForm(const std::string& text) {
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    if (kPattern[i] == 'd' ? !IsAsciiDigit(text[i]) : text[i] != kPattern[i]) return false;
  }
  return true;
}

}  // namespace

int RetryAfterSeconds(std::string_view value) {
  if (value.empty() || value.size() > 6) return -1;
  int seconds = 0;
  for (char c : value) {
    if (!IsAsciiDigit(c)) return -1;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

std::optional<PreflightError> AuthorizeStatusError(int status, bool completed, int retry_after) {
  const std::string number = std::to_string(status);
  switch (status) {
    case 0:
      return PreflightError("authorize-network", "无法连接下载授权服务，请检查网络。", true);
    case 200:
      if (completed) return std::nullopt;
      // A 200 whose body was cut off is a network failure, not an answer.
      return PreflightError("authorize-network", "无法连接下载授权服务，请检查网络。", true);
    case 403:
      return PreflightError("preview-access",
                            "内测访问凭证无效或已撤销，请联系团队获取新的安装器。", false);
    case 407:
      return PreflightError("proxy-auth",
                            "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true);
    case 429:
      return PreflightError("authorize-limited",
                            retry_after >= 0 ? "下载请求过多，请约 " + std::to_string(retry_after) +
                                                   " 秒后重试。"
                                             : std::string("下载请求过多，请稍后重试。"),
                            true);
    case 500:
    case 502:
    case 504:
      return PreflightError("authorize-gateway",
                            "下载授权服务暂时未响应（HTTP " + number + "），可稍后重试。", true);
    case 503:
      return PreflightError("authorize-closed", "下载服务暂不可用，请稍后重试。", true);
    default:
      return PreflightError("authorize-http", "申请下载地址失败（HTTP " + number + "）。", false);
  }
}

SignedUrl ReadAuthorizeAnswer(std::string_view body, const std::string& file_url,
                              std::chrono::steady_clock::time_point issued) {
  const nlohmann::json document = nlohmann::json::parse(body.begin(), body.end(), nullptr,
                                                        /*allow_exceptions=*/false,
                                                        /*ignore_comments=*/false);
  if (document.is_discarded()) RefuseAnswer("下载授权响应不是有效 JSON。");
  if (!document.is_object()) RefuseAnswer("下载授权响应缺少 data。");
  const auto data = document.find("data");
  if (data == document.end() || !data->is_object()) RefuseAnswer("下载授权响应缺少 data。");

  static constexpr const char* kFieldsRefused = "下载授权响应字段不符合合同。";
  const auto url = data->find("url");
  const auto expires_at = data->find("expires_at");
  const auto ttl = data->find("ttl_seconds");
  if (url == data->end() || !url->is_string()) RefuseAnswer(kFieldsRefused);
  if (expires_at == data->end() || !expires_at->is_string() ||
      !ExpiryForm(expires_at->get_ref<const std::string&>())) {
    RefuseAnswer(kFieldsRefused);
  }
  // Only an integer without fraction or exponent is a number of seconds; a
  // negative one is read as signed and refused with the rest.
  if (ttl == data->end() || !ttl->is_number_unsigned()) RefuseAnswer(kFieldsRefused);
  const auto seconds = ttl->get<std::uint64_t>();
  if (seconds < 1 || seconds > kMaxTtlSeconds) RefuseAnswer(kFieldsRefused);

  const std::string& signed_url = url->get_ref<const std::string&>();
  CheckSignedUrl(file_url, signed_url);
  return SignedUrl{file_url, signed_url, issued, static_cast<std::int32_t>(seconds)};
}

}  // namespace installer
