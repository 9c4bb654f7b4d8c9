// The release manifest parser: strict JSON reading, then every shape and
// content rule of the document. Either the whole record or a
// "manifest-invalid" PreflightError; never a partial manifest.
#ifndef INSTALLER_MANIFEST_MANIFEST_PARSER_H_
#define INSTALLER_MANIFEST_MANIFEST_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/release_manifest.h"

namespace installer {

inline constexpr size_t kManifestMaxBytes = 1048576;
inline constexpr int kManifestMaxDepth = 16;
// Byte counts stay exact in every JSON implementation: 1 to 2^53 - 1.
inline constexpr uint64_t kMaxByteCount = 9007199254740991ULL;

// `text` is the raw response body. `test_mode` selects the URL rules of the
// local test feed; `expected_product` is this installer's product id.
ReleaseManifest ParseManifest(std::string_view text, bool test_mode,
                              const std::string& expected_product);

// `value` must be an object with exactly `keys` as its members. A wrong
// member count (or a non-object) and an unknown key in place of a required
// one are reported differently.
void RequireExactKeys(const nlohmann::json& value, const std::vector<std::string_view>& keys);

// The member `key` of `object`, which must be a JSON string.
std::string RequireString(const nlohmann::json& object, const std::string& key);

// The member `key` of `object`, which must be an unsigned integer literal
// from 1 to kMaxByteCount.
uint64_t RequireByteCount(const nlohmann::json& object, const std::string& key);

// True when `url` (already accepted by ValidateUrl) points at an immutable
// location of this release's file: no query, no percent-escapes or
// characters needing them, no dot segments, a "/<version>/" segment and the
// file's own name at the end. The path is judged as written.
bool IsImmutableArtifactPath(const std::string& url, const std::string& version,
                             const std::string& name);

}  // namespace installer

#endif  // INSTALLER_MANIFEST_MANIFEST_PARSER_H_
