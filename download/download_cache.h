// One package file of one release for one install target in the download
// cache: what an earlier attempt left, the partial file and its record, the
// judgement of each HTTP response before its body is taken, and the final
// size and SHA-256 check that promotes the partial file to the payload.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_CACHE_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "manifest/release_manifest.h"
#include "preflight/preflight_records.h"

namespace installer {

// Replaces the write of body bytes to the partial file (descriptor, data,
// length); returns the number of bytes written or a negative value.
using DownloadWriteHook = std::function<std::int64_t(int, const void*, std::size_t)>;

// The parts of one HTTP response the cache judges. Header values are UTF-8,
// empty when the header is absent.
struct DownloadResponse {
  int status = 0;  // 0: no response
  std::string url;  // the URL that actually answered
  std::string content_range;
  std::string content_length;
  std::string etag;
  std::string content_encoding;
};

// Not thread-safe: the download service gives one thread at a time access
// (its worker for Prepare and Verify, otherwise under its mutex).
class DownloadCache {
 public:
  // Throws std::out_of_range for an index past the package's files. Works
  // out the names and the identity document; touches nothing on disk.
  DownloadCache(const PreflightResult& result, std::size_t index);
  ~DownloadCache();

  DownloadCache(const DownloadCache&) = delete;
  DownloadCache& operator=(const DownloadCache&) = delete;

  // Brings the entry to a consistent state: discards what cannot be
  // trusted, promotes a complete partial, keeps a resumable one open for
  // appending. True when the file is already complete.
  bool Prepare(const std::atomic<bool>& cancel);

  // Read-only estimate of the usable bytes already present.
  std::uint64_t ReusableBytes() const;

  // Judges a response before any of its body is written. On success the
  // validator is taken from it and the record saved.
  void Accept(const DownloadResponse& response, const std::string& requested_url);

  // Appends body bytes. Hot path: one comparison and one write.
  void Write(const void* data, std::size_t length);

  // Checks size and digest of the complete partial and promotes it to the
  // payload; returns the file size. Discards the data on a mismatch.
  std::uint64_t Verify(const std::atomic<bool>& cancel);

  // Flushes and closes the partial file if open.
  void Close();
  // Removes partial, payload and record; back to nothing.
  void Reset();
  // Writes the record by temporary file, sync and rename.
  void SaveRecord();
  // Opens the partial for appending, or truncated when `restart`.
  void OpenPartial(bool restart);

  DownloadWriteHook write_hook;
  std::function<void(std::uint64_t)> on_hashed;

  ReleaseFile file;
  std::filesystem::path partial_path;
  std::filesystem::path payload_path;
  std::filesystem::path record_path;
  std::filesystem::path target_path;
  std::string identity;
  std::string etag;
  int partial = -1;  // descriptor of the open partial file, -1 when closed
  std::uint64_t written = 0;
};

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_CACHE_H_
