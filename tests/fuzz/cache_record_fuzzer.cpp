// Fuzzes the reading of a download cache record from disk: a record is
// either refused (no record) or holds exactly the members of the document
// as strings, and writing it again with the record writer reads back the
// same record. Nothing but the member-check error may be thrown.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "download/cache_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  using fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path path = fuzz::Scratch() / "0.json";
  fuzz::WriteFile(path, text);

  const std::optional<CacheRecord> record = ReadCacheRecord(path);
  if (!record) return 0;
  Check(size >= 2 && size <= kMaxCacheRecordBytes, "accepted size");
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false, false);
  Check(doc.is_object(), "accepted text is an object");
  Check(doc.size() == (record->target_path ? 3u : 2u), "member count");
  Check(doc.at("etag") == record->etag, "etag as written");
  Check(doc.at("identity") == record->identity, "identity as written");
  if (record->target_path) Check(doc.at("target_path") == *record->target_path, "target path");

  Check(ReplaceFileAtomically(path, SerializeCacheRecord(*record)), "record rewritten");
  const std::optional<CacheRecord> again = ReadCacheRecord(path);
  Check(again.has_value(), "written record reads back");
  Check(again->etag == record->etag && again->identity == record->identity &&
            again->target_path == record->target_path,
        "written record is the same record");
  // A validator is either usable or not; the judgement must not depend on
  // anything but its text.
  Check(UsableValidator(record->etag) == UsableValidator(again->etag), "validator judgement");
  return 0;
}
