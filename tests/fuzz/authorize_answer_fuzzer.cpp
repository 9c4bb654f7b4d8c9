// Fuzzes the reading of the authorization service's answers: every body
// either yields a signed address that holds every promise the download
// service relies on, or is refused with "authorize-invalid" and one of its
// four messages. The Retry-After reader and the status map are exercised on
// the same input. Anything else (another error, a broken promise, a
// sanitizer report) aborts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "download/authorize_answer.h"
#include "download/signed_url.h"

namespace installer {
namespace {

// One release URL as the manifest rules pass it, and one of a test feed.
constexpr const char* kFileUrls[] = {
    "https://dl.example.com/packages/macos/arm64/2.1.0/Pelmark-2.1.0.dmg",
    "http://127.0.0.1:18917/packages/windows/x64/2.1.0/Pelmark-2.1.0.exe",
};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "authorization answer invariant broken: %s\n", what);
    std::abort();
  }
}

bool SignatureCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void CheckAccepted(std::string_view body, const std::string& file_url, const SignedUrl& granted,
                   std::chrono::steady_clock::time_point issued) {
  Check(granted.file_url == file_url, "file URL kept");
  Check(granted.issued == issued, "issued now");
  Check(granted.ttl_seconds >= 1 && granted.ttl_seconds <= 86400, "lifetime bounds");
  const std::string prefix = file_url + "?sign=";
  Check(granted.url.starts_with(prefix), "signed URL extends the file URL");
  const std::string_view signature = std::string_view(granted.url).substr(prefix.size());
  Check(!signature.empty() && signature.size() <= 256, "signature length");
  for (char c : signature) Check(SignatureCharacter(c), "signature characters");

  // What was accepted is what the document says, read a second time.
  const nlohmann::json document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  Check(!document.is_discarded() && document.is_object(), "accepted body is an object");
  const nlohmann::json& data = document.at("data");
  Check(data.at("url") == granted.url, "URL from the document");
  Check(data.at("ttl_seconds").is_number_unsigned() &&
            data.at("ttl_seconds").get<uint64_t>() == static_cast<uint64_t>(granted.ttl_seconds),
        "lifetime from the document");
  const std::string& expiry = data.at("expires_at").get_ref<const std::string&>();
  Check(expiry.size() == 20 && expiry[10] == 'T' && expiry[19] == 'Z', "expiry form");

  // Usable right away without margin, never once the lifetime has passed.
  const std::chrono::seconds lifetime(granted.ttl_seconds);
  Check(Fresh(granted, issued, std::chrono::seconds(0)), "fresh when issued");
  Check(!Fresh(granted, issued + lifetime, std::chrono::seconds(0)), "stale at the end");
  Check(!Fresh(granted, issued, lifetime), "margin as long as the lifetime");
}

void CheckRefused(const PreflightError& error) {
  static const std::set<std::string> kMessages = {
      "下载授权响应不是有效 JSON。",
      "下载授权响应缺少 data。",
      "下载授权响应字段不符合合同。",
      "下载授权地址与版本清单不一致，已拒绝。",
  };
  Check(error.code == "authorize-invalid", "only authorize-invalid is thrown");
  Check(!error.retryable, "refusals are not retryable");
  Check(kMessages.count(error.what()) == 1, "one of the answer messages");
}

void ReadBody(std::string_view body) {
  const auto issued = std::chrono::steady_clock::now();
  for (const char* file_url : kFileUrls) {
    std::optional<SignedUrl> granted;
    try {
      granted = ReadAuthorizeAnswer(body, file_url, issued);
    } catch (const PreflightError& error) {
      CheckRefused(error);
      continue;
    }
    // Outside the try: a check that throws on an accepted answer escapes and
    // ends the run as a crash.
    CheckAccepted(body, file_url, *granted, issued);
  }
}

void ReadHeaderAndStatus(std::string_view text) {
  const int seconds = RetryAfterSeconds(text);
  bool digits = !text.empty() && text.size() <= 6;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  Check(digits ? seconds == std::stoi(std::string(text)) : seconds == -1, "Retry-After value");

  // The first two bytes pick a status, the third whether the transfer ended.
  if (text.size() < 3) return;
  const int status = (static_cast<unsigned char>(text[0]) << 8 |
                      static_cast<unsigned char>(text[1])) % 1000;
  const bool completed = (text[2] & 1) != 0;
  const std::optional<PreflightError> error = AuthorizeStatusError(status, completed, seconds);
  Check(error.has_value() != (status == 200 && completed), "error unless a completed 200");
  if (error) {
    Check(!error->code.empty() && std::string_view(error->what()).size() > 0, "code and message");
    Check((error->code == "authorize-limited") == (status == 429), "limited exactly for 429");
    if (status == 429) {
      const std::string message = error->what();
      Check(seconds >= 0 ? message.find(" " + std::to_string(seconds) + " 秒") != std::string::npos
                         : message == "下载请求过多，请稍后重试。",
            "wait named exactly when known");
    }
  }
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  installer::ReadBody(text);
  installer::ReadHeaderAndStatus(text);
  return 0;
}
