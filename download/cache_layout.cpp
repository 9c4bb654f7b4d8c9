#include "download/cache_layout.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "preflight/path_links.h"

#include "preflight/target_lock.h"
#include "preflight/digest.h"

namespace installer {

std::string CacheSlotName(const std::string& target, const std::string& snapshot,
                          const std::string& platform, const std::string& arch) {
  return Sha256(target + "\n" + snapshot + "\n" + platform + "\n" + arch);
}

std::string CacheTargetDigest(const std::filesystem::path& target) {
  return Sha256(TargetLockIdentity(target));
}

std::filesystem::path CachePartialPath(const std::filesystem::path& slot, std::size_t index) {
  return slot / kPartialsName / std::to_string(index);
}

std::filesystem::path CachePayloadPath(const std::filesystem::path& slot, const std::string& name) {
  return slot / kPayloadName / name;
}

std::filesystem::path CacheRecordPath(const std::filesystem::path& slot, std::size_t index) {
  return slot / kRecordsName / (std::to_string(index) + ".json");
}

void RemoveCacheMember(const std::filesystem::path& path) {
  RequireCacheMember(path);
  std::error_code error;
  if (std::filesystem::remove(path, error) || !error) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  throw std::filesystem::filesystem_error("cannot remove", path, error);
}

}  // namespace installer
