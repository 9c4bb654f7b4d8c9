#include "download/download_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "app/preflight_error.h"
#include "download/cache_layout.h"
#include "download/cache_record.h"
#include "preflight/digest.h"
#include "preflight/path_links.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// The size of a regular file at `path`, or nullopt when there is none.
std::optional<std::uint64_t> RegularFileSize(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

[[noreturn]] void Fail(const char* code, const char* message, bool retryable) {
  throw PreflightError(code, message, retryable);
}

// One or more ASCII digits that fit in 64 bits; anything else is refused.
std::uint64_t ParseHeaderNumber(std::string_view text) {
  if (text.empty()) Fail("download-range", "服务器返回了无效的范围或长度。", true);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') Fail("download-range", "服务器返回了无效的范围或长度。", true);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      Fail("download-range", "服务器返回了无效的范围或长度。", true);
    }
    value = value * 10 + digit;
  }
  return value;
}

void JudgeStatus(int status) {
  switch (status) {
    case 200:
    case 206:
      return;
    case 401:
      Fail("download-auth", "下载地址要求认证；仅支持公开读取的安装包。", false);
    case 403:
      Fail("download-forbidden", "下载地址已失效或被拒绝，请重新运行安装器。", false);
    case 404:
    case 410:
      Fail("download-missing",
           "发布服务器缺少此版本的安装文件。请点击重试刷新版本，仍缺失时请联系技术支持。", true);
    case 407:
      Fail("proxy-auth", "公司代理要求认证，请登录系统代理或联系网络管理员后重试。", true);
    case 412:
    case 416:
      Fail("download-range", "服务器拒绝了旧断点，需重新下载。", true);
    case 514:
    case 566:
      Fail("download-limited", "下载服务当前繁忙，请稍后重试。", true);
    default:
      break;
  }
  if (status >= 300 && status <= 399) {
    Fail("download-redirect", "下载地址发生重定向，已拒绝。", false);
  }
  const bool retryable = status == 0 || status == 408 || status == 429 || status >= 500;
  Fail("download-http", "下载安装包失败，请检查网络后重试。", retryable);
}

std::string IdentityDocument(const PreflightResult& result, const ReleaseFile& file,
                             const std::string& target, const std::string& snapshot) {
  nlohmann::json doc = nlohmann::json::object();  // keys kept in sorted order
  doc["arch"] = result.package.arch;
  doc["bytes"] = file.bytes;
  doc["format"] = result.package.format;
  doc["name"] = file.name;
  doc["platform"] = result.package.platform;
  doc["role"] = file.role;
  doc["schema"] = 1;
  doc["sha256"] = file.sha256;
  doc["snapshot"] = snapshot;
  doc["target"] = target;
  doc["url"] = file.url;
  doc["version"] = result.manifest.version;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

DownloadCache::DownloadCache(const PreflightResult& result, std::size_t index)
    : file(result.package.files.at(index)), target_path(result.paths.target) {
  const std::string target = CacheTargetDigest(result.paths.target);
  const std::string snapshot = Sha256(result.manifest_text);
  const fs::path slot = result.paths.cache_dir / kCacheRootName /
                        CacheSlotName(target, snapshot, result.package.platform,
                                      result.package.arch);
  partial_path = CachePartialPath(slot, index);
  payload_path = CachePayloadPath(slot, file.name);
  record_path = CacheRecordPath(slot, index);
  identity = IdentityDocument(result, file, target, snapshot);
}

DownloadCache::~DownloadCache() {
  if (partial >= 0) ::close(partial);
}

std::uint64_t DownloadCache::ReusableBytes() const {
  std::optional<CacheRecord> record = ReadCacheRecord(record_path);
  if (!record || record->identity != identity) return 0;
  RequireCacheMember(payload_path);
  if (RegularFileSize(payload_path) == file.bytes) return file.bytes;
  RequireCacheMember(partial_path);
  if (std::optional<std::uint64_t> size = RegularFileSize(partial_path)) {
    if (*size == file.bytes) return *size;
    if (*size < file.bytes && UsableValidator(record->etag)) return *size;
  }
  return 0;
}

bool DownloadCache::Prepare(const std::atomic<bool>& cancel) {
  wxLogNull silence;
  for (const fs::path* path : {&partial_path, &payload_path, &record_path}) {
    RequireCacheMember(*path);
    fs::create_directories(path->parent_path());
  }

  std::optional<CacheRecord> record = ReadCacheRecord(record_path);
  if (record) {
    etag = record->etag;
    if (record->identity != identity || (!etag.empty() && !UsableValidator(etag))) Reset();
  } else {
    Reset();
  }

  RequireCacheMember(payload_path);
  if (Exists(payload_path)) {
    if (RegularFileSize(payload_path) == file.bytes &&
        FileSha256(payload_path, cancel, on_hashed) == file.sha256) {
      written = file.bytes;
      return true;
    }
    Reset();
  }

  RequireCacheMember(partial_path);
  written = RegularFileSize(partial_path).value_or(0);

  if (written == file.bytes) {
    try {
      Verify(cancel);
      return true;
    } catch (const PreflightError& error) {
      if (error.code != "download-hash") throw;
      written = 0;  // Verify has already discarded the data
    }
  }

  // A partial without a validator cannot be resumed: the server could not
  // promise that the rest belongs to the same bytes.
  if (written > file.bytes || (written > 0 && etag.empty())) Reset();

  RequireCacheMember(record_path);
  if (!Exists(record_path)) SaveRecord();
  OpenPartial(false);
  return false;
}

void DownloadCache::Accept(const DownloadResponse& response, const std::string& requested_url) {
  if (response.url != requested_url) {
    Fail("download-redirect", "下载地址发生变化，已拒绝。", false);
  }
  if (!response.content_encoding.empty() && response.content_encoding != "identity") {
    Fail("download-encoding", "下载响应使用了不允许的内容编码。", false);
  }
  JudgeStatus(response.status);

  if (response.status == 200) {
    if (!response.content_range.empty()) {
      Fail("download-range", "完整响应包含意外的范围。", true);
    }
    if (!response.content_length.empty() &&
        ParseHeaderNumber(response.content_length) != file.bytes) {
      Fail("download-size", "服务器文件大小与版本清单不一致。", true);
    }
    if (written > 0) {
      // The server ignored the range and sends everything again.
      Close();
      written = 0;
      OpenPartial(true);
    }
  } else {
    const std::string prefix = "bytes " + std::to_string(written) + "-";
    const std::string_view range = response.content_range;
    if (range.substr(0, prefix.size()) != prefix) {
      Fail("download-range", "服务器返回的断点起始位置不匹配。", true);
    }
    const std::string_view rest = range.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      Fail("download-range", "服务器返回的断点结束位置或总大小不匹配。", true);
    }
    const std::uint64_t last = ParseHeaderNumber(rest.substr(0, slash));
    const std::uint64_t total = ParseHeaderNumber(rest.substr(slash + 1));
    const bool length_ok = response.content_length.empty() ||
                           ParseHeaderNumber(response.content_length) == file.bytes - written;
    if (last != file.bytes - 1 || total != file.bytes || !length_ok) {
      Fail("download-range", "服务器返回的断点结束位置或总大小不匹配。", true);
    }
    if (written > 0 && (etag.empty() || response.etag != etag)) {
      Fail("download-identity", "服务器文件身份已变化，需重新下载。", true);
    }
  }

  etag = UsableValidator(response.etag) ? response.etag : std::string();
  SaveRecord();
}

void DownloadCache::Write(const void* data, std::size_t length) {
  if (file.bytes - written < length) {
    Fail("download-size", "下载文件超过清单声明的大小。", true);
  }
  wxLogNull silence;
  std::int64_t result;
  if (write_hook) {
    result = write_hook(partial, data, length);
  } else {
    do {
      result = ::write(partial, data, length);
    } while (result < 0 && errno == EINTR);
  }
  if (result < 0 || static_cast<std::uint64_t>(result) != length) {
    Fail("disk-write", "写入下载文件失败，请检查磁盘空间和权限。", true);
  }
  written += length;
}

std::uint64_t DownloadCache::Verify(const std::atomic<bool>& cancel) {
  wxLogNull silence;
  Close();
  RequireCacheMember(partial_path);
  if (RegularFileSize(partial_path) != file.bytes) {
    Reset();
    Fail("download-size", "下载文件大小不匹配。", true);
  }
  if (FileSha256(partial_path, cancel, on_hashed) != file.sha256) {
    Reset();
    Fail("download-hash", "下载文件 SHA-256 校验失败，请重试。", true);
  }
  if (cancel.load()) Fail("cancelled", "已取消下载校验。", false);
  RequireCacheMember(payload_path);
  fs::rename(partial_path, payload_path);
  written = file.bytes;
  return file.bytes;
}

void DownloadCache::Close() {
  if (partial < 0) return;
  wxLogNull silence;
  bool ok = true;
  struct stat st;
  if (::fstat(partial, &st) != 0) {
    ok = false;
  } else if (S_ISREG(st.st_mode) && ::fsync(partial) != 0) {
    ok = false;
  }
  if (::close(partial) != 0) ok = false;
  partial = -1;
  if (!ok) Fail("disk-write", "保存下载文件失败，请检查磁盘空间和权限。", true);
}

void DownloadCache::Reset() {
  wxLogNull silence;
  Close();
  RemoveCacheMember(partial_path);
  RemoveCacheMember(payload_path);
  RemoveCacheMember(record_path);
  written = 0;
  etag.clear();
}

void DownloadCache::SaveRecord() {
  wxLogNull silence;
  RequireCacheMember(record_path);
  const CacheRecord record{etag, identity, target_path.string()};
  if (!ReplaceFileAtomically(record_path, SerializeCacheRecord(record))) {
    Fail("disk-write", "无法保存下载缓存记录，请检查磁盘空间和权限。", true);
  }
}

void DownloadCache::OpenPartial(bool restart) {
  wxLogNull silence;
  RequireCacheMember(partial_path);
  if (partial >= 0) {
    ::close(partial);
    partial = -1;
  }
  const int mode = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (restart ? O_TRUNC : O_APPEND);
  partial = ::open(partial_path.c_str(), mode, 0666);
  if (partial < 0) Fail("disk-write", "无法打开下载缓存，请检查磁盘空间和权限。", true);
}

}  // namespace installer
