#include "preflight/entry_exists.h"

#include <system_error>

namespace installer {
namespace fs = std::filesystem;

bool EntryExists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) throw fs::filesystem_error("status", path, ec);
  return true;
}

}  // namespace installer
