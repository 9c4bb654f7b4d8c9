// SHA-256 as the installer writes it everywhere: 64 characters from
// "0123456789abcdef", high nibble first.
#ifndef INSTALLER_PREFLIGHT_DIGEST_H_
#define INSTALLER_PREFLIGHT_DIGEST_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace installer {

// The digest of the bytes of `text`.
std::string Sha256(const std::string& text);

// The digest of a file's content, read in 256 KiB blocks through one buffer
// so memory stays flat whatever the size. `progress`, when set, is called
// after every block with the bytes read so far; `cancel` is checked before
// every block. The file must pass RequireCacheMember. Throws "cache-invalid",
// "disk-read" or "cancelled".
std::string FileSha256(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                       const std::function<void(std::uint64_t)>& progress);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_DIGEST_H_
