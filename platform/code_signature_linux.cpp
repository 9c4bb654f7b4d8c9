#include "platform/code_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <plist/plist.h>

#include <dirent.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/build_config.h"
#include "platform/property_list.h"
#include "platform/scoped_descriptor.h"
#include "platform/sha256.h"

namespace installer::platform {
namespace {

// Control files are read whole, so each has a ceiling far above any real
// one; anything larger is refused rather than read.
constexpr std::uint64_t kMaxInfoPlistBytes = 1048576;
constexpr std::uint64_t kMaxCodeResourcesBytes = 16 * 1048576;
constexpr std::uint32_t kMaxCodeDirectoryBytes = 16384;
constexpr std::uint32_t kMaxSignatureBytes = 262144;
constexpr int kMaxTreeDepth = 64;
constexpr std::size_t kBlockBytes = 262144;

// The trailer ends the executable: code directory, CMS blob, then a footer
// of the two lengths (little-endian) and this magic.
constexpr std::string_view kTrailerMagic("TQCSIG\x01\x00", 8);
constexpr std::size_t kFooterBytes = 16;

constexpr std::string_view kCodeDirectoryHeader = "tq-code-directory 1\n";
constexpr std::string_view kCodeResourcesPath = "Contents/_CodeSignature/CodeResources";
constexpr std::string_view kIntermediateMarker = "1.2.840.113635.100.6.2.6";
constexpr std::string_view kLeafMarker = "1.2.840.113635.100.6.1.13";

// ---- Small helpers ----------------------------------------------------------

std::string Sha256Hex(std::string_view bytes) {
  Sha256Context context;
  context.Update(bytes.data(), bytes.size());
  return HexEncode(context.Final());
}

std::string Sha256Raw(std::string_view bytes) {
  Sha256Context context;
  context.Update(bytes.data(), bytes.size());
  const Sha256Context::Digest digest = context.Final();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Identifiers and team identifiers end up in a line-based document and in a
// quoted requirement, so they are printable ASCII without quotes or
// backslashes.
bool SafeName(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
}

// A single file name inside a bundle folder (CFBundleExecutable).
bool SingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Opens `relative` below the directory `root` one element at a time, never
// following a link, so that nothing outside the code's tree is reached.
// -1 on any failure.
int OpenBeneath(int root, std::string_view relative, int flags) {
  ScopedDescriptor current(::dup(root));
  if (current.get() < 0) return -1;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string element(relative.substr(0, slash));
    if (!SingleElement(element)) return -1;
    if (slash == std::string_view::npos) {
      // Non-blocking, so that a FIFO put where a file belongs cannot stall
      // the open; it is then refused as not a regular file.
      return ::openat(current.get(), element.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    ScopedDescriptor next(::openat(current.get(), element.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    current = std::move(next);
    relative.remove_prefix(slash + 1);
  }
}

bool ReadAll(int fd, std::uint64_t offset, std::size_t length, char* out) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole of a regular file of at most `limit` bytes, judged on the
// descriptor.
std::optional<std::string> ReadRegularFile(int fd, std::uint64_t limit) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  if (!ReadAll(fd, 0, data.size(), data.data())) return std::nullopt;
  return data;
}

// The digest of the first `length` bytes of `fd`, in fixed blocks.
std::optional<std::string> HashPrefix(int fd, std::uint64_t length) {
  Sha256Context context;
  std::vector<char> block(kBlockBytes);
  std::uint64_t offset = 0;
  while (offset < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, length - offset));
    if (!ReadAll(fd, offset, want, block.data())) return std::nullopt;
    context.Update(block.data(), want);
    offset += want;
  }
  return HexEncode(context.Final());
}

// ---- OpenSSL ownership --------------------------------------------------------

struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CmsFree { void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); } };
struct StoreFree { void operator()(X509_STORE* p) const { X509_STORE_free(p); } };
struct StoreContextFree { void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); } };
struct CertStackFree { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct ObjectFree { void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); } };
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, StoreContextFree>;
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

Bio MemoryBio(std::string_view bytes) {
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Every certificate in a PEM text, in order.
CertStack ReadCertificates(std::string_view pem) {
  CertStack certs(sk_X509_new_null());
  Bio bio = MemoryBio(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(certs.get(), cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return certs;
}

bool HasExtension(X509* cert, std::string_view oid) {
  std::unique_ptr<ASN1_OBJECT, ObjectFree> object(OBJ_txt2obj(std::string(oid).c_str(), 1));
  return object && X509_get_ext_by_OBJ(cert, object.get(), -1) >= 0;
}

// The subject's one OU; nullopt when there is none or more than one.
std::optional<std::string> OrganizationalUnit(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0) {
    return std::nullopt;
  }
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// ---- The code directory ----------------------------------------------------------

struct CodeDirectory {
  std::string identifier;
  std::string team_identifier;
  std::string executable_sha256;
  std::string info_plist_sha256;      // "none" for a single executable
  std::string code_resources_sha256;  // "none" for a single executable
};

std::string Serialize(const CodeDirectory& cd) {
  std::string text(kCodeDirectoryHeader);
  text += "identifier=" + cd.identifier + "\n";
  text += "team-identifier=" + cd.team_identifier + "\n";
  text += "executable-sha256=" + cd.executable_sha256 + "\n";
  text += "info-plist-sha256=" + cd.info_plist_sha256 + "\n";
  text += "code-resources-sha256=" + cd.code_resources_sha256 + "\n";
  return text;
}

// Strict: only the canonical text of some code directory is accepted, so
// that one directory has exactly one signed form.
std::optional<CodeDirectory> ParseCodeDirectory(std::string_view text) {
  if (!text.starts_with(kCodeDirectoryHeader)) return std::nullopt;
  std::string_view rest = text.substr(kCodeDirectoryHeader.size());
  std::array<std::string, 5> values;
  static const std::array<std::string_view, 5> kKeys = {
      "identifier=", "team-identifier=", "executable-sha256=", "info-plist-sha256=",
      "code-resources-sha256="};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || !rest.starts_with(kKeys[i])) return std::nullopt;
    values[i] = std::string(rest.substr(kKeys[i].size(), end - kKeys[i].size()));
    rest.remove_prefix(end + 1);
  }
  CodeDirectory cd{values[0], values[1], values[2], values[3], values[4]};
  if (!rest.empty() || !SafeName(cd.identifier) || !SafeName(cd.team_identifier)) return std::nullopt;
  return cd;
}

// ---- The trailer ----------------------------------------------------------------

struct Trailer {
  std::uint64_t content_length = 0;  // the executable's bytes before the trailer
  std::string code_directory;
  std::string signature;
};

std::uint32_t ReadLe32(const char* p) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

void AppendLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// nullopt when the file carries no well-formed trailer.
std::optional<Trailer> ReadTrailer(int fd, std::uint64_t size) {
  if (size < kFooterBytes) return std::nullopt;
  char footer[kFooterBytes];
  if (!ReadAll(fd, size - kFooterBytes, kFooterBytes, footer)) return std::nullopt;
  if (std::string_view(footer + 8, 8) != kTrailerMagic) return std::nullopt;
  const std::uint32_t cd_length = ReadLe32(footer);
  const std::uint32_t signature_length = ReadLe32(footer + 4);
  if (cd_length > kMaxCodeDirectoryBytes || signature_length > kMaxSignatureBytes) return std::nullopt;
  const std::uint64_t trailer_length = std::uint64_t{cd_length} + signature_length + kFooterBytes;
  if (trailer_length > size) return std::nullopt;
  Trailer trailer;
  trailer.content_length = size - trailer_length;
  trailer.code_directory.resize(cd_length);
  trailer.signature.resize(signature_length);
  if (!ReadAll(fd, trailer.content_length, cd_length, trailer.code_directory.data()) ||
      !ReadAll(fd, trailer.content_length + cd_length, signature_length, trailer.signature.data())) {
    return std::nullopt;
  }
  return trailer;
}

// ---- Sealed resources -------------------------------------------------------------

// What the seal records of one entry: a file's digest or a link's target.
struct SealedEntry {
  bool link = false;
  std::string value;
  bool operator==(const SealedEntry&) const = default;
};

// Walks every entry below `dir` (relative path `prefix`) without following
// links and calls `visit` for each file and link, skipping `excluded` paths
// and the _CodeSignature folder. Returns false with `failure` set when the
// tree holds something that cannot be sealed.
template <typename Visit>
bool WalkTree(int dir, const std::string& prefix, int depth, const std::set<std::string>& excluded,
              std::string& failure, Visit&& visit) {
  if (depth > kMaxTreeDepth) {
    failure = "the tree is nested too deeply";
    return false;
  }
  ScopedDescriptor listing(::dup(dir));
  DIR* stream = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
  if (stream == nullptr) {
    failure = "cannot list " + prefix;
    return false;
  }
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  ::rewinddir(stream);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        failure = "cannot list " + prefix;
        return false;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (relative == "Contents/_CodeSignature" || excluded.count(relative) != 0) continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = "cannot read " + relative;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      ScopedDescriptor child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) {
        failure = "cannot open " + relative;
        return false;
      }
      if (!WalkTree(child.get(), relative, depth + 1, excluded, failure, visit)) return false;
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        failure = "cannot read the link " + relative;
        return false;
      }
      target.resize(static_cast<std::size_t>(n));
      if (!visit(relative, SealedEntry{true, target})) return false;
    } else if (S_ISREG(st.st_mode)) {
      ScopedDescriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      struct stat opened;
      if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        failure = "cannot open " + relative;
        return false;
      }
      std::optional<std::string> digest = HashPrefix(file.get(), static_cast<std::uint64_t>(opened.st_size));
      if (!digest) {
        failure = "cannot read " + relative;
        return false;
      }
      if (!visit(relative, SealedEntry{false, *digest})) return false;
    } else {
      failure = relative + " is a special file";
      return false;
    }
  }
  return true;
}

// A string node's text, read with its length: libplist's copying getter
// asserts on a U+0000 and would end the process. nullopt for such a text,
// which no sealed path or link target can hold.
std::optional<std::string> StringValue(plist_t node) {
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (value == nullptr || std::memchr(value, 0, length) != nullptr) return std::nullopt;
  return std::string(value, length);
}

// CodeResources: {"files": [{"path": P, "sha256": <32 bytes>} or
// {"path": P, "symlink": TARGET}, ...]} in tree order. A list rather than a
// dictionary so that a path listed twice is seen, not silently merged.
std::string SerializeCodeResources(const std::vector<std::pair<std::string, SealedEntry>>& entries) {
  plist_t root = plist_new_dict();
  plist_t files = plist_new_array();
  for (const auto& [path, entry] : entries) {
    plist_t item = plist_new_dict();
    plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
    if (entry.link) {
      plist_dict_set_item(item, "symlink", plist_new_string(entry.value.c_str()));
    } else {
      std::string raw;
      for (std::size_t i = 0; i + 1 < entry.value.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(entry.value.substr(i, 2), nullptr, 16)));
      }
      plist_dict_set_item(item, "sha256", plist_new_data(raw.data(), raw.size()));
    }
    plist_array_append_item(files, item);
  }
  plist_dict_set_item(root, "files", files);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::string text(xml, length);
  std::free(xml);
  plist_free(root);
  return text;
}

// The sealed entries by path; nullopt when the document is malformed or
// lists a path twice.
std::optional<std::map<std::string, SealedEntry>> ParseCodeResources(const std::string& text,
                                                                      std::string& failure) {
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
  std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT || plist_dict_get_size(root) != 1) {
    failure = "CodeResources is malformed";
    return std::nullopt;
  }
  plist_t files = plist_dict_get_item(root, "files");
  if (files == nullptr || plist_get_node_type(files) != PLIST_ARRAY) {
    failure = "CodeResources is malformed";
    return std::nullopt;
  }
  std::map<std::string, SealedEntry> sealed;
  const uint32_t count = plist_array_get_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(files, i);
    plist_t path = item ? plist_dict_get_item(item, "path") : nullptr;
    plist_t digest = item ? plist_dict_get_item(item, "sha256") : nullptr;
    plist_t link = item ? plist_dict_get_item(item, "symlink") : nullptr;
    if (plist_get_node_type(item) != PLIST_DICT || plist_dict_get_size(item) != 2 ||
        plist_get_node_type(path) != PLIST_STRING || (digest == nullptr) == (link == nullptr)) {
      failure = "CodeResources is malformed";
      return std::nullopt;
    }
    const std::optional<std::string> key = StringValue(path);
    if (!key) {
      failure = "CodeResources is malformed";
      return std::nullopt;
    }
    SealedEntry entry;
    if (digest != nullptr) {
      if (plist_get_node_type(digest) != PLIST_DATA) {
        failure = "CodeResources is malformed";
        return std::nullopt;
      }
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(digest, &bytes, &length);
      std::unique_ptr<char, void (*)(void*)> owned(bytes, std::free);
      if (bytes == nullptr || length != Sha256Context::kDigestLength) {
        failure = "CodeResources is malformed";
        return std::nullopt;
      }
      Sha256Context::Digest raw;
      std::memcpy(raw.data(), bytes, raw.size());
      entry.value = HexEncode(raw);
    } else {
      if (plist_get_node_type(link) != PLIST_STRING) {
        failure = "CodeResources is malformed";
        return std::nullopt;
      }
      entry.link = true;
      const std::optional<std::string> target = StringValue(link);
      if (!target) {
        failure = "CodeResources is malformed";
        return std::nullopt;
      }
      entry.value = *target;
    }
    if (!sealed.emplace(*key, entry).second) {
      failure = *key + " is listed twice";
      return std::nullopt;
    }
  }
  return sealed;
}

// ---- Reading a code's parts ----------------------------------------------------------

// The parts a signature covers, opened without following links.
struct CodeParts {
  ScopedDescriptor root{-1};
  ScopedDescriptor executable{-1};
  std::string executable_path;         // relative to the root; "" for a single file
  std::string info_plist;              // empty for a single executable
  std::string bundle_identifier;
  std::uint64_t executable_size = 0;
};

bool OpenParts(const StaticCode& code, bool writable, CodeParts& parts, std::string& failure) {
  const int access = writable ? O_RDWR : O_RDONLY;
  if (!code.bundle) {
    parts.executable = ScopedDescriptor(::open(code.path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  } else {
    parts.root = ScopedDescriptor(::open(code.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parts.root.get() < 0) {
      failure = "the bundle cannot be opened";
      return false;
    }
    ScopedDescriptor info(OpenBeneath(parts.root.get(), "Contents/Info.plist", O_RDONLY));
    std::optional<std::string> text = ReadRegularFile(info.get(), kMaxInfoPlistBytes);
    if (!text) {
      failure = "Info.plist is missing, not a regular file or too large";
      return false;
    }
    parts.info_plist = std::move(*text);
    const PropertyListDictionary dict = ParsePropertyListDictionary(parts.info_plist);
    const auto name = dict.find("CFBundleExecutable");
    if (name == dict.end() || !name->second || !SingleElement(*name->second)) {
      failure = "Info.plist names no main executable";
      return false;
    }
    const auto identifier = dict.find("CFBundleIdentifier");
    if (identifier != dict.end() && identifier->second) parts.bundle_identifier = *identifier->second;
    parts.executable_path = "Contents/MacOS/" + *name->second;
    parts.executable = ScopedDescriptor(OpenBeneath(parts.root.get(), parts.executable_path, access));
  }
  struct stat st;
  if (parts.executable.get() < 0 || ::fstat(parts.executable.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    failure = "the main executable is missing or not a regular file";
    return false;
  }
  parts.executable_size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The sealed tree of a bundle as it is now.
bool SealTree(const CodeParts& parts, std::vector<std::pair<std::string, SealedEntry>>& entries,
              std::string& failure) {
  return WalkTree(parts.root.get(), "", 0, {parts.executable_path}, failure,
                  [&](const std::string& path, const SealedEntry& entry) {
                    entries.emplace_back(path, entry);
                    return true;
                  });
}

// The signing identity's chain, verified against the trusted anchor; the
// leaf first. Empty `failure` on success.
std::string VerifyChain(X509* leaf, STACK_OF(X509)* untrusted) {
  Store store(X509_STORE_new());
  CertStack anchors = ReadCertificates(config::kTrustAnchorPem);
  if (sk_X509_num(anchors.get()) == 0) return "no trusted anchor is configured";
  for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
    X509_STORE_add_cert(store.get(), sk_X509_value(anchors.get(), i));
  }
  StoreContext context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, untrusted) != 1) {
    return "cannot set up the chain check";
  }
  if (X509_verify_cert(context.get()) != 1) {
    return std::string("the certificate chain does not end at the trusted anchor: ") +
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
  }
  // Leaf, the intermediate that issued it, the anchor: the markers are asked
  // of exactly those two places.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (sk_X509_num(chain) != 3) return "the certificate chain is not leaf, intermediate, anchor";
  if (!HasExtension(sk_X509_value(chain, 1), kIntermediateMarker)) {
    return "the intermediate certificate lacks the Developer ID marker";
  }
  if (!HasExtension(sk_X509_value(chain, 0), kLeafMarker)) {
    return "the leaf certificate lacks the Developer ID marker";
  }
  return "";
}

// The signature's check: the CMS blob is one well-formed signed-data object
// with one signer over exactly `code_directory`, chained to the anchor. The
// leaf's OU on success, `failure` otherwise.
std::optional<std::string> VerifySignature(const Trailer& trailer, std::string& failure) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(trailer.signature.data());
  const unsigned char* end = cursor + trailer.signature.size();
  Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(trailer.signature.size())));
  if (!cms || cursor != end) {
    ERR_clear_error();
    failure = "the signature is not a CMS object";
    return std::nullopt;
  }
  Bio content = MemoryBio(trailer.code_directory);
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1 ||
      CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    ERR_clear_error();
    failure = "the signature does not verify over the code directory";
    return std::nullopt;
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const int signer_count = sk_X509_num(signers);
  X509* leaf = signer_count == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (leaf == nullptr) {
    failure = "the signature has no single signer";
    return std::nullopt;
  }
  CertStack certificates(CMS_get1_certs(cms.get()));
  failure = VerifyChain(leaf, certificates.get());
  ERR_clear_error();
  if (!failure.empty()) return std::nullopt;
  std::optional<std::string> unit = OrganizationalUnit(leaf);
  if (!unit) failure = "the leaf certificate has no single OU";
  return unit;
}

// Everything but the requirement. On success `cd` holds the verified code
// directory and `team` the leaf's OU.
CodeValidity CheckCode(const StaticCode& code, CodeDirectory& cd, std::string& team) {
  CodeParts parts;
  std::string failure;
  if (!OpenParts(code, false, parts, failure)) return {failure};
  std::optional<Trailer> trailer = ReadTrailer(parts.executable.get(), parts.executable_size);
  if (!trailer) return {"the main executable is not signed"};
  std::optional<CodeDirectory> parsed = ParseCodeDirectory(trailer->code_directory);
  if (!parsed) return {"the code directory is malformed"};
  cd = *parsed;
  std::optional<std::string> unit = VerifySignature(*trailer, failure);
  if (!unit) return {failure};
  team = *unit;
  if (cd.team_identifier != team) return {"the code directory's team is not the signer's"};

  std::optional<std::string> executable = HashPrefix(parts.executable.get(), trailer->content_length);
  if (!executable || *executable != cd.executable_sha256) return {"the main executable was modified"};
  if (!code.bundle) {
    if (cd.info_plist_sha256 != "none" || cd.code_resources_sha256 != "none") {
      return {"a bundle's signature on a single file"};
    }
    return {};
  }
  if (Sha256Hex(parts.info_plist) != cd.info_plist_sha256) return {"Info.plist was modified"};

  ScopedDescriptor resources_file(OpenBeneath(parts.root.get(), kCodeResourcesPath, O_RDONLY));
  std::optional<std::string> resources = ReadRegularFile(resources_file.get(), kMaxCodeResourcesBytes);
  if (!resources) return {"CodeResources is missing, not a regular file or too large"};
  if (Sha256Hex(*resources) != cd.code_resources_sha256) return {"CodeResources was modified"};
  std::optional<std::map<std::string, SealedEntry>> sealed = ParseCodeResources(*resources, failure);
  if (!sealed) return {failure};

  std::size_t seen = 0;
  const bool walked = WalkTree(parts.root.get(), "", 0, {parts.executable_path}, failure,
                               [&](const std::string& path, const SealedEntry& entry) {
                                 const auto found = sealed->find(path);
                                 if (found == sealed->end()) {
                                   failure = path + " is not sealed";
                                   return false;
                                 }
                                 if (!(found->second == entry)) {
                                   failure = path + " was modified";
                                   return false;
                                 }
                                 ++seen;
                                 return true;
                               });
  if (!walked) return {failure};
  if (seen != sealed->size()) return {"a sealed file is missing"};
  return {};
}

std::string SerializeTrailer(const std::string& cd, const std::string& signature) {
  std::string trailer = cd + signature;
  AppendLe32(trailer, static_cast<std::uint32_t>(cd.size()));
  AppendLe32(trailer, static_cast<std::uint32_t>(signature.size()));
  trailer += kTrailerMagic;
  return trailer;
}

bool WriteAll(int fd, std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes CodeResources durably: a temporary file in _CodeSignature, synced,
// renamed over the old one, then the folder synced.
void WriteCodeResources(int root, const std::string& text) {
  ScopedDescriptor contents(OpenBeneath(root, "Contents", O_RDONLY | O_DIRECTORY));
  if (contents.get() < 0) throw SigningError("the bundle has no Contents folder");
  if (::mkdirat(contents.get(), "_CodeSignature", 0755) != 0 && errno != EEXIST) {
    throw SigningError("cannot create _CodeSignature");
  }
  ScopedDescriptor folder(::openat(contents.get(), "_CodeSignature",
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) throw SigningError("cannot open _CodeSignature");
  ::unlinkat(folder.get(), "CodeResources.tmp", 0);
  ScopedDescriptor file(::openat(folder.get(), "CodeResources.tmp",
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0 || ::fchmod(file.get(), 0644) != 0 || !WriteAll(file.get(), 0, text) ||
      ::fsync(file.get()) != 0 ||
      ::renameat(folder.get(), "CodeResources.tmp", folder.get(), "CodeResources") != 0 ||
      ::fsync(folder.get()) != 0) {
    throw SigningError("cannot write CodeResources");
  }
}

}  // namespace

std::optional<StaticCode> StaticCodeCreateWithPath(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return StaticCode{path, true};
  if (S_ISREG(st.st_mode)) return StaticCode{path, false};
  return std::nullopt;
}

std::optional<Requirement> RequirementCreateWithString(const std::string& text) {
  static constexpr std::string_view kPrefix =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
      "leaf[subject.OU] = \"";
  static constexpr std::string_view kMiddle = "\" and identifier \"";
  std::string_view rest = text;
  if (!rest.starts_with(kPrefix) || !rest.ends_with('"')) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  rest.remove_suffix(1);
  const std::size_t middle = rest.find(kMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  Requirement requirement{std::string(rest.substr(0, middle)),
                          std::string(rest.substr(middle + kMiddle.size()))};
  if (!SafeName(requirement.team_identifier) || !SafeName(requirement.identifier)) return std::nullopt;
  return requirement;
}

CodeValidity StaticCodeCheckValidity(const StaticCode& code, const Requirement& requirement) {
  CodeDirectory cd;
  std::string team;
  CodeValidity validity = CheckCode(code, cd, team);
  if (!validity.valid()) return validity;
  if (team != requirement.team_identifier) return {"the signer's team is not the required one"};
  if (cd.identifier != requirement.identifier) return {"the code's identifier is not the required one"};
  return {};
}

std::optional<SigningInformation> StaticCodeCopySigningInformation(const StaticCode& code) {
  CodeParts parts;
  std::string failure;
  if (!OpenParts(code, false, parts, failure)) return std::nullopt;
  std::optional<Trailer> trailer = ReadTrailer(parts.executable.get(), parts.executable_size);
  if (!trailer) return std::nullopt;
  std::optional<CodeDirectory> cd = ParseCodeDirectory(trailer->code_directory);
  if (!cd) return std::nullopt;
  return SigningInformation{cd->identifier, cd->team_identifier, Sha256Raw(trailer->code_directory)};
}

void SignCode(const std::filesystem::path& path, const SigningIdentity& identity,
              const SigningOptions& options) {
  Bio key_bio = MemoryBio(identity.private_key_pem);
  PrivateKey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  CertStack leaf_certs = ReadCertificates(identity.certificate_pem);
  CertStack chain = ReadCertificates(identity.chain_pem);
  if (!key || sk_X509_num(leaf_certs.get()) != 1) throw SigningError("the signing identity is unreadable");
  X509* leaf = sk_X509_value(leaf_certs.get(), 0);
  std::optional<std::string> team = OrganizationalUnit(leaf);
  if (!team || !SafeName(*team)) throw SigningError("the signing certificate has no usable OU");

  std::optional<StaticCode> code = StaticCodeCreateWithPath(path);
  if (!code) throw SigningError("not a bundle or a regular file: " + path.string());
  CodeParts parts;
  std::string failure;
  if (!OpenParts(*code, true, parts, failure)) throw SigningError(failure);

  // An earlier signature is cut off first, so that re-signing seals the
  // same bytes as the first signing did.
  if (std::optional<Trailer> old = ReadTrailer(parts.executable.get(), parts.executable_size)) {
    if (::ftruncate(parts.executable.get(), static_cast<off_t>(old->content_length)) != 0) {
      throw SigningError("cannot remove the old signature");
    }
    parts.executable_size = old->content_length;
  }

  CodeDirectory cd;
  cd.identifier = options.identifier.empty() ? parts.bundle_identifier : options.identifier;
  if (!SafeName(cd.identifier)) throw SigningError("no usable identifier to sign with");
  cd.team_identifier = *team;
  std::optional<std::string> executable = HashPrefix(parts.executable.get(), parts.executable_size);
  if (!executable) throw SigningError("cannot read the main executable");
  cd.executable_sha256 = *executable;
  cd.info_plist_sha256 = "none";
  cd.code_resources_sha256 = "none";
  if (code->bundle) {
    cd.info_plist_sha256 = Sha256Hex(parts.info_plist);
    if (!options.preserve_resources) {
      std::vector<std::pair<std::string, SealedEntry>> entries;
      if (!SealTree(parts, entries, failure)) throw SigningError(failure);
      WriteCodeResources(parts.root.get(), SerializeCodeResources(entries));
    }
    ScopedDescriptor resources_file(OpenBeneath(parts.root.get(), kCodeResourcesPath, O_RDONLY));
    std::optional<std::string> resources = ReadRegularFile(resources_file.get(), kMaxCodeResourcesBytes);
    if (!resources) throw SigningError("CodeResources is unreadable");
    cd.code_resources_sha256 = Sha256Hex(*resources);
  }

  const std::string directory = Serialize(cd);
  Bio content = MemoryBio(directory);
  Cms cms(CMS_sign(leaf, key.get(), chain.get(), content.get(),
                   CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP));
  if (!cms) {
    ERR_clear_error();
    throw SigningError("the signing library refused the identity");
  }
  unsigned char* der = nullptr;
  const int der_length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (der_length <= 0) throw SigningError("cannot encode the signature");
  const std::string signature(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_length));
  OPENSSL_free(der);
  if (!WriteAll(parts.executable.get(), parts.executable_size, SerializeTrailer(directory, signature)) ||
      ::fsync(parts.executable.get()) != 0) {
    throw SigningError("cannot write the signature");
  }
}

}  // namespace installer::platform
