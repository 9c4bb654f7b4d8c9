#include "download/download_pruning.h"

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "download/cache_layout.h"
#include "download/cache_record.h"
#include "manifest/release_rules.h"
#include "manifest/strict_json.h"
#include "preflight/digest.h"
#include "preflight/install_target.h"
#include "preflight/path_links.h"
#include "preflight/target_lock.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// One record of a slot that passed every rule, with what its identity says.
struct SlotEntry {
  std::string index;
  CacheRecord record;
  nlohmann::json identity;
  std::string target;
  std::string snapshot;
  std::string name;
  std::string platform;
  std::string arch;
};

bool IsRealDirectory(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) return false;
  return !PathContainsLinkOrReparse(path);
}

// Decimal digits without a leading zero ("0" itself allowed).
bool ValidIndex(const std::string& text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsString(const nlohmann::json& doc, const char* key) {
  return doc.contains(key) && doc[key].is_string();
}

// Reads and judges one record file; nullopt for anything that fails a rule,
// including errors while reading it.
std::optional<SlotEntry> ReadSlotEntry(const fs::path& slot, const std::string& file_name) {
  constexpr std::string_view kSuffix = ".json";
  if (file_name.size() <= kSuffix.size() ||
      file_name.compare(file_name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return std::nullopt;
  }
  SlotEntry entry;
  entry.index = file_name.substr(0, file_name.size() - kSuffix.size());
  if (!ValidIndex(entry.index)) return std::nullopt;
  try {
    std::optional<CacheRecord> record = ReadCacheRecord(slot / kRecordsName / file_name);
    if (!record) return std::nullopt;
    entry.record = std::move(*record);
    const StrictJsonResult parsed = ReadStrictJson(entry.record.identity, {kMaxCacheRecordBytes, 1});
    if (parsed.fault != StrictJsonFault::kNone) return std::nullopt;
    const nlohmann::json& doc = parsed.value;
    if (!doc.is_object() || doc.size() != 12) return std::nullopt;
    if (!doc.contains("schema") || !doc["schema"].is_number_integer() || doc["schema"] != 1) {
      return std::nullopt;
    }
    if (!doc.contains("bytes") || !doc["bytes"].is_number_unsigned() ||
        doc["bytes"].get<std::uint64_t>() == 0) {
      return std::nullopt;
    }
    for (const char* key : {"sha256", "version", "target", "snapshot", "name", "url",
                            "platform", "arch", "format", "role"}) {
      if (!IsString(doc, key)) return std::nullopt;
    }
    if (!ValidSha256(doc["sha256"].get<std::string>())) return std::nullopt;
    ValidateVersion(doc["version"].get<std::string>(), false);
    entry.target = doc["target"].get<std::string>();
    entry.snapshot = doc["snapshot"].get<std::string>();
    if (!ValidSha256(entry.target) || !ValidSha256(entry.snapshot)) return std::nullopt;
    entry.name = doc["name"].get<std::string>();
    entry.platform = doc["platform"].get<std::string>();
    entry.arch = doc["arch"].get<std::string>();
    if (slot.filename().string() !=
        CacheSlotName(entry.target, entry.snapshot, entry.platform, entry.arch)) {
      return std::nullopt;
    }
    if (!ValidArtifactName(entry.name, doc["format"].get<std::string>(),
                           doc["role"].get<std::string>())) {
      return std::nullopt;
    }
    const std::string url = doc["url"].get<std::string>();
    const std::string tail = "/" + entry.name;
    if (url.size() < tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0) {
      return std::nullopt;
    }
    entry.identity = doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return entry;
}

fs::path PartialOf(const fs::path& slot, const std::string& index) {
  return slot / kPartialsName / index;
}
fs::path PayloadOf(const fs::path& slot, const std::string& name) {
  return slot / kPayloadName / name;
}
fs::path RecordOf(const fs::path& slot, const std::string& index) {
  return slot / kRecordsName / (index + ".json");
}

// Removes partial, payload and record of one entry, in that order. Any
// error stops the removal of this entry and is swallowed.
void RemoveEntry(const fs::path& slot, const std::string& index, const std::string& name) {
  try {
    for (const fs::path& path : {PartialOf(slot, index), PayloadOf(slot, name),
                                 RecordOf(slot, index)}) {
      RemoveCacheMember(path);
    }
  } catch (const std::exception&) {
  }
}

// Removes the slot's directories that are empty; the slot itself last.
void RemoveEmptySlotDirectories(const fs::path& slot) {
  for (const fs::path& dir : {slot / kPartialsName, slot / kPayloadName, slot / kRecordsName,
                              slot}) {
    try {
      if (!IsRealDirectory(dir)) continue;
      std::error_code ec;
      if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
    } catch (const std::exception&) {
    }
  }
}

// True when something exists at `path`, and also when that cannot be told:
// every caller then takes the cautious branch.
bool MayExist(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  return true;
}

// Moves one entry of the same release from another target's slot into the
// current target's slot. When the destination already holds data for this
// index, or anything fails on the way, the old entry is removed instead.
void CarryOver(const fs::path& root, const fs::path& slot, const SlotEntry& entry,
               const std::string& current_target, const fs::path& current_target_path) {
  try {
    const fs::path destination =
        root / CacheSlotName(current_target, entry.snapshot, entry.platform, entry.arch);
    const fs::path new_partial = PartialOf(destination, entry.index);
    const fs::path new_payload = PayloadOf(destination, entry.name);
    const fs::path new_record = RecordOf(destination, entry.index);
    RequireCacheMember(new_partial);
    RequireCacheMember(new_payload);
    RequireCacheMember(new_record);
    if (MayExist(new_partial) || MayExist(new_payload)) {
      RemoveEntry(slot, entry.index, entry.name);
      return;
    }
    for (const fs::path& path : {new_partial, new_payload, new_record}) {
      fs::create_directories(path.parent_path());
    }
    nlohmann::json identity = entry.identity;
    identity["target"] = current_target;
    CacheRecord record;
    record.etag = entry.record.etag;
    record.identity = identity.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    record.target_path = current_target_path.string();
    if (!ReplaceFileAtomically(new_record, SerializeCacheRecord(record))) {
      RemoveEntry(slot, entry.index, entry.name);
      return;
    }
    const fs::path old_partial = PartialOf(slot, entry.index);
    const fs::path old_payload = PayloadOf(slot, entry.name);
    RequireCacheMember(old_partial);
    if (MayExist(old_partial)) fs::rename(old_partial, new_partial);
    RequireCacheMember(old_payload);
    if (MayExist(old_payload)) fs::rename(old_payload, new_payload);
    RemoveCacheMember(RecordOf(slot, entry.index));
  } catch (const std::exception&) {
    RemoveEntry(slot, entry.index, entry.name);
  }
}

// A foreign target's slot may be changed only while its instance lock is
// held and while its recorded path still names that target with no
// installation pending there.
bool ForeignTargetIsIdle(const SlotEntry& entry, const std::string& product_id) {
  try {
    if (!entry.record.target_path) return false;
    const fs::path path(*entry.record.target_path);
    if (!path.is_absolute() || PathContainsLinkOrReparse(path)) return false;
    if (CacheTargetDigest(path) != entry.target) return false;
    return !MayExist(InstallWorkspace(path, product_id));
  } catch (const std::exception&) {
    return false;
  }
}

void CheckPruneCancel(const std::atomic<bool>& cancel) {
  if (cancel.load()) throw PreflightError("cancelled", "已取消下载校验。", false);
}

// Names of the entries of `dir`, in directory order; stops quietly on an
// iteration error.
std::vector<std::string> ListNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

void PruneSlot(const fs::path& root, const fs::path& slot, const std::string& current_target,
               const std::string& current_snapshot, const fs::path& current_target_path,
               const std::atomic<bool>& cancel, const std::string& product_id) {
  if (!ValidSha256(slot.filename().string())) return;
  const fs::path records = slot / kRecordsName;
  try {
    if (!IsRealDirectory(records)) return;
  } catch (const std::exception&) {
    return;
  }

  bool touched = false;
  std::unique_ptr<TargetLock> foreign_lock;
  for (const std::string& file_name : ListNames(records)) {
    CheckPruneCancel(cancel);
    std::optional<SlotEntry> entry = ReadSlotEntry(slot, file_name);
    if (!entry) continue;

    if (entry->target == current_target) {
      if (entry->snapshot == current_snapshot) return;  // the live slot
      RemoveEntry(slot, entry->index, entry->name);
      touched = true;
      continue;
    }
    if (!touched) {
      foreign_lock = TargetLock::TryForDigest(entry->target);
      if (!foreign_lock) return;  // another installer works on that target
      if (!ForeignTargetIsIdle(*entry, product_id)) return;
    }
    if (entry->snapshot == current_snapshot) {
      CarryOver(root, slot, *entry, current_target, current_target_path);
    } else {
      RemoveEntry(slot, entry->index, entry->name);
    }
    touched = true;
  }
  if (touched) RemoveEmptySlotDirectories(slot);
}

}  // namespace

void PruneObsoleteDownloads(const PathInspection& inspection, const std::string& manifest_text,
                            const std::atomic<bool>& cancel, const std::string& product_id) {
  if (!inspection.target.is_absolute() || !inspection.cache_dir.is_absolute() ||
      manifest_text.empty()) {
    return;
  }
  // An installation in progress or awaiting recovery may still need its
  // download; leave everything until it is resolved.
  if (MayExist(InstallWorkspace(inspection.target, product_id))) return;

  const fs::path root = inspection.cache_dir / kCacheRootName;
  try {
    if (!IsRealDirectory(root)) return;
  } catch (const std::exception&) {
    return;
  }

  const std::string current_target = CacheTargetDigest(inspection.target);
  const std::string current_snapshot = Sha256(manifest_text);
  for (const std::string& name : ListNames(root)) {
    CheckPruneCancel(cancel);
    PruneSlot(root, root / name, current_target, current_snapshot, inspection.target, cancel,
              product_id);
  }
}

void RemoveSnapshotDownloads(const fs::path& cache_dir, const fs::path& target,
                             const std::string& manifest_text, const ReleasePackage& package) {
  if (!cache_dir.is_absolute() || !target.is_absolute() || manifest_text.empty()) return;
  try {
    const fs::path slot = cache_dir / kCacheRootName /
                          CacheSlotName(CacheTargetDigest(target), Sha256(manifest_text),
                                        package.platform, package.arch);
    for (std::size_t i = 0; i < package.files.size(); ++i) {
      const ReleaseFile& file = package.files[i];
      if (!ValidArtifactName(file.name, package.format, file.role)) continue;
      RemoveEntry(slot, std::to_string(i), file.name);
    }
    RemoveEmptySlotDirectories(slot);
  } catch (...) {
  }
}

void RemoveInstalledDownload(const PreflightResult& result) {
  RemoveSnapshotDownloads(result.paths.cache_dir, result.paths.target, result.manifest_text,
                          result.package);
}

}  // namespace installer
