// Unicode folding of path text, the stand-in for NSString's
// precomposedStringWithCanonicalMapping followed by lowercaseStringWithLocale:
// with the "en_US_POSIX" locale.
#ifndef INSTALLER_PLATFORM_UNICODE_H_
#define INSTALLER_PLATFORM_UNICODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace installer::platform {

// Composes `utf8` to normalisation form NFC, then applies the full
// locale-independent lower-case mapping, and returns the result as UTF-8.
// Returns nothing when `utf8` is not well-formed UTF-8 (as NSString refuses
// to be made from such bytes).
std::optional<std::string> PrecomposedLowercase(std::string_view utf8);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_UNICODE_H_
