#include "platform/unicode.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace installer::platform {
namespace {

// Runs one ICU conversion that reports its needed length: first into a
// buffer of a guessed size, and once more when that was too small.
template <typename CharT, typename Convert>
bool RunSized(std::vector<CharT>* out, int32_t guess, Convert convert) {
  out->resize(guess > 0 ? guess : 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(out->data(), static_cast<int32_t>(out->size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out->resize(length > 0 ? length : 1);
    status = U_ZERO_ERROR;
    length = convert(out->data(), static_cast<int32_t>(out->size()), &status);
  }
  if (U_FAILURE(status) || length < 0) return false;
  out->resize(length);
  return true;
}

}  // namespace

std::optional<std::string> PrecomposedLowercase(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  const int32_t size = static_cast<int32_t>(utf8.size());

  // Decoding refuses ill-formed input (stray continuation bytes, overlong
  // forms, encoded surrogates, truncated sequences).
  std::vector<UChar> decoded;
  if (!RunSized(&decoded, size + 1, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        u_strFromUTF8(dest, capacity, &length, utf8.data(), size, status);
        return length;
      })) {
    return std::nullopt;
  }

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  const int32_t decoded_length = static_cast<int32_t>(decoded.size());
  std::vector<UChar> composed;
  if (!RunSized(&composed, decoded_length + 1, [&](UChar* dest, int32_t capacity, UErrorCode* s) {
        return unorm2_normalize(nfc, decoded.data(), decoded_length, dest, capacity, s);
      })) {
    return std::nullopt;
  }

  // The root locale ("") gives the language-neutral full mapping, which is
  // what en_US_POSIX means for case: no Turkish or Lithuanian special rules,
  // but multi-character results such as U+0130 to "i" + U+0307 are kept.
  const int32_t composed_length = static_cast<int32_t>(composed.size());
  std::vector<UChar> lowered;
  if (!RunSized(&lowered, composed_length + 1, [&](UChar* dest, int32_t capacity, UErrorCode* s) {
        return u_strToLower(dest, capacity, composed.data(), composed_length, "", s);
      })) {
    return std::nullopt;
  }

  const int32_t lowered_length = static_cast<int32_t>(lowered.size());
  std::vector<char> encoded;
  if (!RunSized(&encoded, lowered_length * 3 + 1, [&](char* dest, int32_t capacity, UErrorCode* s) {
        int32_t length = 0;
        u_strToUTF8(dest, capacity, &length, lowered.data(), lowered_length, s);
        return length;
      })) {
    return std::nullopt;
  }
  return std::string(encoded.begin(), encoded.end());
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace installer::platform
