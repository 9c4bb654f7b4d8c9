#include "manifest/release_rules.h"

#include <wx/uri.h>

#include <string_view>
#include <vector>

#include "app/preflight_error.h"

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

std::string ToUtf8(const wxString& text) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

// A port as written: 1 to 65535 in decimal; the length bound keeps the
// accumulation far from overflow whatever the input.
bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || !AllDigits(port)) return false;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value >= 1 && value <= 65535;
}

constexpr char kNotAbsolute[] = "URL 必须为无凭据、无片段的绝对地址";

// An authority with a host and no user information, no fragment, and a path
// starting with "/"; a query may follow.
bool IsAbsoluteWithoutCredentials(const wxURI& uri, bool complete) {
  return complete && uri.HasServer() && !uri.GetServer().empty() && !uri.HasUserInfo() &&
         !uri.HasFragment() && uri.HasPath() && ToUtf8(uri.GetPath()).starts_with("/");
}

bool IsAbsoluteWithoutCredentials(const std::string& url) {
  wxURI uri;
  const bool complete = uri.Create(wxString::FromUTF8(url.data(), url.size()));
  return IsAbsoluteWithoutCredentials(uri, complete);
}

// `url` with the port text (from the authority's last ":" to its end)
// removed. Only called when the parser found an authority with a port.
std::string WithoutPort(const std::string& url) {
  const size_t slashes = url.find("//");
  if (slashes == std::string::npos) return url;
  const size_t start = slashes + 2;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  const size_t colon = url.rfind(':', end - 1);
  if (colon == std::string::npos || colon < start) return url;
  return url.substr(0, colon) + url.substr(end);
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

  wxURI uri;
  // The parser stops at the first character it cannot place; an unparsed
  // tail right after a port (":443:1", ":12ab") is a bad port, anything else
  // leaves the URL without a well-formed authority and path. Credentials, a
  // fragment or a missing path are reported before the port, so the URL is
  // judged again without its port text first.
  const bool complete = uri.Create(wxString::FromUTF8(url.data(), url.size()));
  if (!complete && uri.HasServer() && uri.HasPort() && !uri.GetPort().empty() &&
      !uri.HasPath()) {
    if (!IsAbsoluteWithoutCredentials(WithoutPort(url))) ThrowManifestInvalid(kNotAbsolute);
    ThrowManifestInvalid("URL 端口无效");
  }
  if (!IsAbsoluteWithoutCredentials(uri, complete)) ThrowManifestInvalid(kNotAbsolute);
  const std::string host = ToUtf8(uri.GetServer());
  if (uri.HasPort() && !ValidPort(ToUtf8(uri.GetPort()))) ThrowManifestInvalid("URL 端口无效");

  const std::string scheme = uri.HasScheme() ? ToUtf8(uri.GetScheme()) : std::string();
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
