#include "manifest/release_rules.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "app/preflight_error.h"
#include "platform/url.h"

namespace installer {
namespace {

constexpr size_t kMaxVersionBytes = 128;
constexpr size_t kMaxArtifactNameBytes = 255;
constexpr size_t kMaxUrlBytes = 8192;

constexpr char kVersionSyntax[] = "版本号格式错误";
constexpr char kPrereleaseSyntax[] = "预发布版本格式错误";

// Splits at every `sep`; an empty text has no parts, so "" and "1..2" differ.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric part: digits only, no leading zero except "0" itself.
bool ValidNumericPart(std::string_view part) {
  if (part.empty() || !AllDigits(part)) return false;
  return part.size() == 1 || part[0] != '0';
}

// Compares two digit runs without leading zeros as unbounded integers.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct ParsedVersion {
  std::vector<std::string_view> core;  // padded to three parts
  bool has_prerelease = false;
  std::string_view label;
  std::string_view number;
};

// Validates and splits; the views point into `version`.
ParsedVersion ParseVersion(std::string_view version, bool allow_two_parts) {
  size_t dash = version.find('-');
  std::string_view core = version.substr(0, dash);
  if (version.empty() || version.size() > kMaxVersionBytes || version.back() == '.') {
    ThrowManifestInvalid(kVersionSyntax);
  }
  ParsedVersion parsed;
  parsed.core = Split(core, '.');
  if (!(parsed.core.size() == 3 || (allow_two_parts && parsed.core.size() == 2))) {
    ThrowManifestInvalid(kVersionSyntax);
  }
  for (std::string_view part : parsed.core) {
    if (!ValidNumericPart(part)) ThrowManifestInvalid(kVersionSyntax);
  }
  while (parsed.core.size() < 3) parsed.core.push_back("0");
  if (dash == std::string_view::npos) return parsed;
  if (allow_two_parts) ThrowManifestInvalid(kPrereleaseSyntax);

  std::vector<std::string_view> ids = Split(version.substr(dash + 1), '.');
  if (ids.size() != 2 || (ids[0] != "alpha" && ids[0] != "beta") || ids[1].empty() ||
      ids[1][0] == '0' || !AllDigits(ids[1])) {
    ThrowManifestInvalid(kPrereleaseSyntax);
  }
  parsed.has_prerelease = true;
  parsed.label = ids[0];
  parsed.number = ids[1];
  return parsed;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool InArtifactAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

// The value of a port as written: decimal digits only (no sign, no spaces),
// leading zeros allowed; nullopt when that is not a number from 1 to 65535.
std::optional<unsigned> PortValue(std::string_view port) {
  if (port.empty() || !AllDigits(port)) return std::nullopt;
  const size_t first = port.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;
  port.remove_prefix(first);
  if (port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return std::nullopt;
  return value;
}

constexpr char kNotAbsolute[] = "URL 必须为无凭据、无片段的绝对地址";
constexpr char kBadPort[] = "URL 端口无效";

bool IsSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) {
  return IsSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A URL cut as written: scheme ":" "//" authority path ["?" query]. The
// rules read the text itself; the HTTP layer's parser must then read the
// same host, port, path and query, so no part means one thing here and
// another when it is fetched.
struct WrittenUrl {
  std::string_view scheme;  // empty when the text has none
  std::string_view host;    // an IPv6 literal keeps its brackets
  std::optional<std::string_view> port;
  std::string_view path;
  bool has_query = false;
};

// nullopt for anything that is not an absolute address with a host, without
// credentials or fragment, whose path starts with "/".
std::optional<WrittenUrl> SplitWritten(std::string_view url) {
  WrittenUrl written;
  std::string_view rest = url;
  const size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && IsSchemeStart(url[0]) &&
      std::all_of(url.begin(), url.begin() + colon, IsSchemeChar)) {
    written.scheme = url.substr(0, colon);
    rest = url.substr(colon + 1);
  }
  if (url.find('#') != std::string_view::npos || !rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const size_t authority_end = rest.find_first_of("/?");
  if (authority_end == std::string_view::npos || rest[authority_end] != '/') return std::nullopt;
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path_and_query = rest.substr(authority_end);
  const size_t query = path_and_query.find('?');
  written.path = path_and_query.substr(0, query);
  written.has_query = query != std::string_view::npos;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != ':') return std::nullopt;
  }
  written.host = authority.substr(0, host_end);
  if (host_end != std::string_view::npos && host_end < authority.size()) {
    written.port = authority.substr(host_end + 1);
  }
  if (written.host.empty()) return std::nullopt;
  return written;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// libcurl read what the text says: the same host (not a normalised number
// or a decoded escape), port, path and query, and nothing else.
bool ReadsAsWritten(const WrittenUrl& written, const UrlParts& read) {
  const bool same_port = written.port ? PortValue(read.port) == PortValue(*written.port)
                                      : read.port.empty();
  return !read.has_user_info && !read.fragment && !read.has_zone && same_port &&
         SameIgnoringAsciiCase(read.host, written.host) && read.path == written.path &&
         read.query.has_value() == written.has_query;
}

}  // namespace

void ThrowManifestInvalid(const std::string& detail) {
  throw PreflightError("manifest-invalid", "版本清单无效：" + detail, false);
}

void ValidateVersion(const std::string& version, bool allow_two_parts) {
  ParseVersion(version, allow_two_parts);
}

std::string VersionCore(const std::string& version) {
  ParseVersion(version, false);
  return version.substr(0, version.find('-'));
}

std::string VersionChannel(const std::string& version) {
  ParsedVersion parsed = ParseVersion(version, false);
  return parsed.has_prerelease ? std::string(parsed.label) : "stable";
}

void CheckReleaseChannel(const std::string& version, const std::string& channel) {
  if (VersionChannel(version) != channel) {
    throw PreflightError("release-channel",
                         "版本清单与安装器发布渠道不一致，请下载对应渠道的安装器。", false);
  }
}

int CompareVersions(const std::string& a, const std::string& b) {
  ParsedVersion pa = ParseVersion(a, a.find('-') == std::string::npos);
  ParsedVersion pb = ParseVersion(b, b.find('-') == std::string::npos);
  for (size_t i = 0; i < 3; ++i) {
    int c = CompareNumbers(pa.core[i], pb.core[i]);
    if (c != 0) return c;
  }
  if (!pa.has_prerelease || !pb.has_prerelease) {
    if (pa.has_prerelease == pb.has_prerelease) return 0;
    return pa.has_prerelease ? -1 : 1;
  }
  int c = pa.label.compare(pb.label);
  if (c != 0) return c < 0 ? -1 : 1;
  return CompareNumbers(pa.number, pb.number);
}

bool ValidSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ReservedWindowsName(const std::string& name) {
  const std::string stem = AsciiLower(std::string_view(name).substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
      stem == "conout$") {
    return true;
  }
  if (stem.size() < 4 || !(stem.starts_with("com") || stem.starts_with("lpt"))) return false;
  std::string_view tail = std::string_view(stem).substr(3);
  if (tail.size() == 1) return tail[0] >= '1' && tail[0] <= '9';
  // Windows also treats the superscript digits one to three as port numbers.
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

bool ValidArtifactName(const std::string& name, const std::string& format,
                       const std::string& role) {
  if (name.empty() || name.size() > kMaxArtifactNameBytes || ReservedWindowsName(name)) {
    return false;
  }
  for (char c : name) {
    if (!InArtifactAlphabet(c)) return false;
  }
  const std::string lower = AsciiLower(name);
  if (format == "dmg") return role == "image" && EndsWith(lower, ".dmg");
  if (format == "nsis") {
    if (role == "installer") return EndsWith(lower, ".exe");
    if (role == "data") return EndsWith(lower, ".7z");
  }
  return false;
}

void ValidateUrl(const std::string& url, bool test_mode) {
  if (url.empty() || url.size() > kMaxUrlBytes) ThrowManifestInvalid("URL 含无效字符");
  for (char c : url) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '\\') ThrowManifestInvalid("URL 含无效字符");
  }

  // Credentials, a fragment or a missing path outrank a bad port, and both
  // are judged on the text before the parser is asked.
  const std::optional<WrittenUrl> written = SplitWritten(url);
  if (!written) ThrowManifestInvalid(kNotAbsolute);
  if (written->port && !PortValue(*written->port)) ThrowManifestInvalid(kBadPort);
  // A text without a scheme cannot be fetched; it fails the scheme rule below.
  if (!written->scheme.empty()) {
    const std::optional<UrlParts> read = ReadUrl(url);
    if (!read || !ReadsAsWritten(*written, *read)) ThrowManifestInvalid(kNotAbsolute);
  }

  const std::string_view scheme = written->scheme;
  const std::string_view host = written->host;
  if (!test_mode) {
    if (scheme != "https") ThrowManifestInvalid("URL 必须使用 HTTPS");
  } else if (scheme != "http" || host != "127.0.0.1") {
    ThrowManifestInvalid("测试 URL 仅允许 http://127.0.0.1");
  }
}

uint64_t CheckedAdd(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  if (sum < a) throw PreflightError("space-overflow", "空间需求合计溢出，拒绝继续。", false);
  return sum;
}

}  // namespace installer
