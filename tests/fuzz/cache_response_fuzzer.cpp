// Fuzzes the cache store's judgement of an HTTP response before its body is
// taken, from any state of the partial file: an accepted response is a 200
// or 206 from the requested address that continues exactly where the file
// stands, and the record then holds the validator taken from it; anything
// else is refused with one of the download codes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "download/cache_record.h"
#include "download/download_cache.h"
#include "fuzz_support.h"
#include "preflight/preflight_records.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using fuzz::Check;

constexpr char kUrl[] = "https://dl.example.com/releases/1.2.3/Pelmark-1.2.3.dmg";

PreflightResult Result(uint64_t bytes) {
  PreflightResult result;
  result.manifest.version = "1.2.3";
  result.manifest_text = "{\"manifest\":1}";
  result.package.platform = "macos";
  result.package.arch = "arm64";
  result.package.format = "dmg";
  ReleaseFile file;
  file.name = "Pelmark-1.2.3.dmg";
  file.role = "image";
  file.url = kUrl;
  file.sha256 = std::string(64, 'a');
  file.bytes = bytes;
  result.package.files.push_back(file);
  result.paths.target = fuzz::Scratch() / "Apps" / "澄岚绘境.app";
  result.paths.cache_dir = fuzz::Scratch() / "cache";
  return result;
}

// True when `text` is decimal digits (leading zeros allowed) naming `value`.
bool Names(std::string_view text, uint64_t value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  text.remove_prefix(first == std::string_view::npos ? text.size() - 1 : first);
  return text == std::to_string(value);
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  fuzz::Input input(data, size);
  const uint64_t bytes = 1 + input.Number(5);
  const uint64_t written = input.Number(5) % (bytes + 1);
  const unsigned flags = input.Byte();
  DownloadResponse response;
  response.status = static_cast<int>(input.Number(2) % 1000);
  const std::string_view url = input.Field();
  response.url = (flags & 1) ? std::string(url) : kUrl;
  response.content_range = input.Field();
  response.content_length = input.Field();
  response.etag = input.Field();
  response.content_encoding = input.Field();
  const std::string stored_etag((flags & 2) ? "\"v1\"" : "");

  const PreflightResult result = Result(bytes);
  DownloadCache cache(result, 0);
  for (const fs::path* path : {&cache.partial_path, &cache.record_path}) {
    fs::create_directories(path->parent_path());
  }
  cache.written = written;
  cache.etag = stored_etag;

  try {
    cache.Accept(response, kUrl);
  } catch (const PreflightError& error) {
    static const std::set<std::string> codes = {
        "download-redirect", "download-encoding", "download-auth",    "download-forbidden",
        "download-missing",  "proxy-auth",        "download-range",   "download-limited",
        "download-http",     "download-size",     "download-identity"};
    Check(codes.count(error.code) == 1, "a download code");
    Check(!error.retryable || response.url == kUrl, "a changed address is final");
    return 0;
  }
  Check(response.url == kUrl, "the requested address answered");
  Check(response.content_encoding.empty() || response.content_encoding == "identity",
        "no content coding");
  Check(response.status == 200 || response.status == 206, "a full or partial answer");
  if (response.status == 200) {
    Check(response.content_range.empty(), "a full answer has no range");
    Check(response.content_length.empty() || Names(response.content_length, bytes),
          "full length");
    Check(cache.written == 0, "a full answer starts the file again");
  } else {
    Check(written < bytes, "a partial answer continues an unfinished file");
    const std::string prefix = "bytes " + std::to_string(written) + "-";
    const std::string_view range = response.content_range;
    const size_t slash = range.find('/');
    Check(range.starts_with(prefix) && slash != std::string_view::npos &&
              Names(range.substr(prefix.size(), slash - prefix.size()), bytes - 1) &&
              Names(range.substr(slash + 1), bytes),
          "the range continues the file exactly");
    Check(response.content_length.empty() || Names(response.content_length, bytes - written),
          "the rest's length");
    Check(written == 0 || (!stored_etag.empty() && response.etag == stored_etag),
          "resumed under the same validator");
    Check(cache.written == written, "nothing written yet");
  }
  Check(cache.etag == (UsableValidator(response.etag) ? response.etag : std::string()),
        "the validator taken");
  const std::optional<CacheRecord> record = ReadCacheRecord(cache.record_path);
  Check(record && record->etag == cache.etag && record->identity == cache.identity,
        "the record holds it");
  return 0;
}
