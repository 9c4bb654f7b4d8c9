// The record file beside each cached download: which file of which release
// for which install target the bytes belong to, and the validator that lets
// a later run resume them.
#ifndef INSTALLER_DOWNLOAD_CACHE_RECORD_H_
#define INSTALLER_DOWNLOAD_CACHE_RECORD_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

inline constexpr std::size_t kMaxCacheRecordBytes = 65536;

struct CacheRecord {
  std::string etag;      // validator of the partial data, or empty
  std::string identity;  // the serialized identity document
  std::optional<std::string> target_path;  // absent in records of older writers
};

// True for a strong entity tag: 2 to 1024 bytes, quoted, each byte between
// the quotes 0x21, 0x23-0x7E or 0x80 and above, and the whole well-formed
// UTF-8 (the record that keeps it is JSON). Weak tags ("W/...") are not.
bool UsableValidator(std::string_view etag);

// Reads the record at `path`. A missing, oversized, unreadable or malformed
// record, or one that changes size while it is read, is no record. Throws
// only the "cache-invalid" member-check errors (links, shared hard links).
std::optional<CacheRecord> ReadCacheRecord(const std::filesystem::path& path);

// The compact record document: "etag", "identity", "target_path".
std::string SerializeCacheRecord(const CacheRecord& record);

// Replaces `path` with `contents` so that a crash at any moment leaves either
// the old or the new complete file: the bytes go to a new temporary file in
// the same directory, which is synced and then renamed over `path`. Returns
// false on any failure; the temporary file is removed then.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_CACHE_RECORD_H_
