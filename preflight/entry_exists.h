// Whether anything stands at a path, judged without following a link.
#ifndef INSTALLER_PREFLIGHT_ENTRY_EXISTS_H_
#define INSTALLER_PREFLIGHT_ENTRY_EXISTS_H_

#include <filesystem>

namespace installer {

// True when an entry of any kind, a dangling link included, stands at
// `path`. A missing entry or parent is false; any other failure to read the
// status throws std::filesystem::filesystem_error, so that an unreadable
// place is never taken for an empty one.
bool EntryExists(const std::filesystem::path& path);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_ENTRY_EXISTS_H_
