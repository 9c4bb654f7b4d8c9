// SHA-256 in lower-case hex, for tests that compare against digests the
// release server or a known vector states.
#ifndef INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_
#define INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_

#include <string>

#include "platform/sha256.h"

namespace installer::testing {

inline std::string HexDigest(const platform::Sha256Context::Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

inline std::string HexSha256(const std::string& text) {
  platform::Sha256Context context;
  context.Update(text.data(), text.size());
  return HexDigest(context.Final());
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_
