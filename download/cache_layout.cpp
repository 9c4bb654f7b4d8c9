#include "download/cache_layout.h"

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

}  // namespace installer
