// SHA-256 in lower-case hex, for tests that compare against digests the
// release server or a known vector states.
#ifndef INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_
#define INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_

#include <string>

#include "platform/sha256.h"

namespace installer::testing {

inline std::string HexSha256(const std::string& text) {
  platform::Sha256Context context;
  context.Update(text.data(), text.size());
  return platform::HexEncode(context.Final());
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_HEX_SHA256_H_
