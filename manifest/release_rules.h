// Pure rules for the text the installer receives from the network, from disk
// or from the user: versions and their order, release channels, SHA-256
// digest strings, artifact names, download URLs and overflow-checked sums.
// They hold no state and are safe on any thread.
#ifndef INSTALLER_MANIFEST_RELEASE_RULES_H_
#define INSTALLER_MANIFEST_RELEASE_RULES_H_

#include <cstdint>
#include <string>

namespace installer {

// Throws the non-retryable "manifest-invalid" error whose message is
// "版本清单无效：" followed by `detail`.
[[noreturn]] void ThrowManifestInvalid(const std::string& detail);

// Accepts MAJOR.MINOR.PATCH with an optional "-alpha.N" / "-beta.N"
// prerelease, or MAJOR.MINOR[.PATCH] without prerelease when
// `allow_two_parts` is set (system versions). Parts have no upper bound.
void ValidateVersion(const std::string& version, bool allow_two_parts);

// The three-part core of a valid version: the text before the first "-".
std::string VersionCore(const std::string& version);

// "stable" for a version without prerelease, else its label.
std::string VersionChannel(const std::string& version);

// Throws "release-channel" when `version` belongs to another channel than
// the installer build's `channel`.
void CheckReleaseChannel(const std::string& version, const std::string& channel);

// -1, 0 or 1. Both operands are validated first (two-part cores allowed when
// the operand has no prerelease); parts compare as unbounded integers.
int CompareVersions(const std::string& a, const std::string& b);

// Exactly 64 lower-case hexadecimal digits.
bool ValidSha256(const std::string& text);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 and COM/LPT with a
// superscript 1-3, before the first "." and ignoring ASCII case.
bool ReservedWindowsName(const std::string& name);

// A 1-255 byte name from [A-Za-z0-9._-], not reserved on Windows, whose
// extension fits its role in the package format: dmg/image ".dmg",
// nsis/installer ".exe", nsis/data ".7z" (ASCII case-insensitive).
bool ValidArtifactName(const std::string& name, const std::string& format,
                       const std::string& role);

// An absolute http(s) URL without credentials or fragment, whose port (when
// written) is a decimal number from 1 to 65535. Outside test mode the scheme
// must be "https"; in test mode only "http://127.0.0.1" is allowed. The text
// is judged as written and must read the same through the HTTP layer's own
// URL parser. Throws "manifest-invalid" with a detail naming the fault.
void ValidateUrl(const std::string& url, bool test_mode);

// a + b; throws "space-overflow" when the sum does not fit in 64 bits.
uint64_t CheckedAdd(uint64_t a, uint64_t b);

}  // namespace installer

#endif  // INSTALLER_MANIFEST_RELEASE_RULES_H_
