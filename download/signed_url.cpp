#include "download/signed_url.h"

#include "app/preflight_error.h"

namespace installer {

namespace {

constexpr std::size_t kMaxSignatureLength = 256;

bool SignatureCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

[[noreturn]] void RefuseSignedUrl() {
  throw PreflightError("authorize-invalid", "下载授权地址与版本清单不一致，已拒绝。", false);
}

}  // namespace

void CheckSignedUrl(const std::string& file_url, const std::string& signed_url) {
  if (!file_url.empty() && file_url.find_first_of("#?") != std::string::npos) RefuseSignedUrl();
  const std::string prefix = file_url + "?sign=";
  if (signed_url.size() <= prefix.size() ||
      signed_url.size() - prefix.size() > kMaxSignatureLength ||
      signed_url.compare(0, prefix.size(), prefix) != 0) {
    RefuseSignedUrl();
  }
  for (std::size_t i = prefix.size(); i < signed_url.size(); ++i) {
    if (!SignatureCharacter(signed_url[i])) RefuseSignedUrl();
  }
}

bool Fresh(const SignedUrl& signed_url, std::chrono::steady_clock::time_point now,
           std::chrono::seconds margin) {
  if (signed_url.ttl_seconds <= 0) return false;
  return now + margin < signed_url.issued + std::chrono::seconds(signed_url.ttl_seconds);
}

}  // namespace installer
