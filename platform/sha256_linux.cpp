#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace installer::platform {

struct Sha256Context::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256Context::Sha256Context() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // The only way initialisation fails for a built-in digest is a lack of
  // memory, so that is how it is reported.
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256Context::~Sha256Context() = default;

void Sha256Context::Update(const void* data, std::size_t length) {
  if (length == 0) return;
  EVP_DigestUpdate(state_->context, data, length);
}

Sha256Context::Digest Sha256Context::Final() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string HexEncode(const Sha256Context::Digest& digest) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace installer::platform
