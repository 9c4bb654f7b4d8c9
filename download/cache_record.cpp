#include "download/cache_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/strict_json.h"
#include "preflight/path_links.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/small_file.h"
#include "platform/unicode.h"

namespace installer {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool UsableValidator(std::string_view etag) {
  if (etag.size() < 2 || etag.size() > 1024) return false;
  if (etag.front() != '"' || etag.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < etag.size(); ++i) {
    const auto c = static_cast<unsigned char>(etag[i]);
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return false;
  }
  // The record is JSON text: a tag whose high bytes are not UTF-8 would be
  // stored as another tag and never match its server again.
  return platform::IsUtf8(etag);
}

std::optional<CacheRecord> ReadCacheRecord(const std::filesystem::path& path) {
  RequireCacheMember(path);
  std::optional<std::string> text = ReadSmallFile(path, kMaxCacheRecordBytes);
  if (!text) return std::nullopt;
  // A record is one flat object: its members sit at depth 1.
  const StrictJsonResult parsed = ReadStrictJson(*text, {kMaxCacheRecordBytes, 1});
  if (parsed.fault != StrictJsonFault::kNone) return std::nullopt;
  const nlohmann::json& doc = parsed.value;
  if (!doc.is_object()) return std::nullopt;
  const bool with_path = doc.size() == 3 && doc.contains("target_path");
  if (!(doc.size() == 2 || with_path)) return std::nullopt;
  if (!doc.contains("etag") || !doc.contains("identity")) return std::nullopt;
  for (const auto& member : doc) {
    if (!member.is_string()) return std::nullopt;
  }
  CacheRecord record;
  record.etag = doc["etag"].get<std::string>();
  record.identity = doc["identity"].get<std::string>();
  if (with_path) record.target_path = doc["target_path"].get<std::string>();
  return record;
}

std::string SerializeCacheRecord(const CacheRecord& record) {
  // The object keeps its keys sorted, which is also the documented order.
  nlohmann::json doc = nlohmann::json::object();
  doc["etag"] = record.etag;
  doc["identity"] = record.identity;
  if (record.target_path) doc["target_path"] = *record.target_path;
  // A validator may carry bytes that are not UTF-8; they are written as
  // replacement characters, which only makes a later resume fail its
  // If-Match and start over.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  static std::atomic<unsigned> sequence{0};
  const std::filesystem::path directory = path.parent_path();
  std::filesystem::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = directory / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                             "." + std::to_string(sequence++) + ".tmp");
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw >= 0 || errno != EEXIST) break;
  }
  if (raw < 0) return false;
  ScopedDescriptor fd(raw);

  bool ok = WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
  ok = (::close(fd.release()) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself becomes durable with the directory.
  ScopedDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace installer
