// Incremental SHA-256, the stand-in for CommonCrypto's CC_SHA256_Init /
// CC_SHA256_Update / CC_SHA256_Final. Callers feed bytes in whatever blocks
// they read and take the 32-byte digest once at the end.
#ifndef INSTALLER_PLATFORM_SHA256_H_
#define INSTALLER_PLATFORM_SHA256_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace installer::platform {

class Sha256Context {
 public:
  static constexpr std::size_t kDigestLength = 32;
  using Digest = std::array<unsigned char, kDigestLength>;

  // Throws std::bad_alloc when the crypto library cannot set up a context.
  Sha256Context();
  ~Sha256Context();

  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;

  void Update(const void* data, std::size_t length);

  // Finishes the digest. The context must not be updated afterwards.
  Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex, high nibble first: the one way digests and other binary
// identities are written as text (manifests, journals, signatures, tools).
std::string HexEncode(std::string_view bytes);
std::string HexEncode(const Sha256Context::Digest& digest);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_SHA256_H_
