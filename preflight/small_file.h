// Small files read whole (records and settings the installer keeps next to
// what it manages), and the look by path that callers take before reading.
#ifndef INSTALLER_PREFLIGHT_SMALL_FILE_H_
#define INSTALLER_PREFLIGHT_SMALL_FILE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace installer {

// Reads the regular file at `path` whole without following a link. nullopt
// when it cannot be opened or read, is anything but a regular file, is
// larger than `limit` bytes, or changes size while being read. Size and type
// are judged on the open descriptor, so a file swapped in after a caller's
// own look at the path is caught too.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::uint64_t limit);

// A first look by path, before the read: true when `path` itself (not
// followed) is a regular file of at most `limit` bytes. Any failure to tell
// is false.
bool IsSmallRegularFile(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_SMALL_FILE_H_
