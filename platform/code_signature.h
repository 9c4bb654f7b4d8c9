// Code signatures: the stand-in for the Security framework's static code,
// requirement, validity check and signing information, plus the signing side
// that the fixture maker and the signature tool use.
//
// A signed bundle carries "Contents/_CodeSignature/CodeResources", a property
// list with the digest of every other file (symbolic links by their target
// text), and its main executable ends in a signature trailer: a canonical
// code directory (identifier, team identifier, digests of the executable
// without the trailer, of Info.plist and of CodeResources) and a detached
// CMS signature over it. A single executable (the privileged helper) is
// signed the same way with no Info.plist and no resources.
//
// Trust boundary: every file is opened without following links, one path
// element at a time from the code's root, and judged on its descriptor; a
// bundle whose entries are links out of the tree, special files or oversized
// control files is invalid, never followed. The trusted anchor is the
// compiled-in build setting, as the system's trust store is on macOS.
#ifndef INSTALLER_PLATFORM_CODE_SIGNATURE_H_
#define INSTALLER_PLATFORM_CODE_SIGNATURE_H_

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace installer::platform {

// A bundle directory or a single executable file on disk. Creating one only
// records the path and what kind of code it is; nothing is trusted yet.
struct StaticCode {
  std::filesystem::path path;
  bool bundle = false;
};

// nullopt when `path` (not followed) is neither a directory nor a regular
// file.
std::optional<StaticCode> StaticCodeCreateWithPath(const std::filesystem::path& path);

// A parsed requirement. Only one form is understood:
//   anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6]
//   exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and
//   certificate leaf[subject.OU] = "TEAM" and identifier "ID"
// with single spaces, TEAM and ID non-empty and free of quotes, backslashes
// and control characters.
struct Requirement {
  std::string team_identifier;
  std::string identifier;
};

// nullopt for any text that is not exactly the form above.
std::optional<Requirement> RequirementCreateWithString(const std::string& text);

// The outcome of a validity check: empty `failure` means valid; otherwise
// it says in English which rule broke (for the signature tool's output and
// for test messages, never shown to the user).
struct CodeValidity {
  std::string failure;
  bool valid() const { return failure.empty(); }
};

// The strict check of every architecture and all nested code: the signature
// verifies and chains to the trusted anchor with both certificate markers,
// the code directory matches the executable, Info.plist and CodeResources,
// every sealed file exists with its digest and nothing outside
// _CodeSignature is unsealed; then `requirement` holds (team identifier in
// the leaf's OU, identifier in the code directory).
CodeValidity StaticCodeCheckValidity(const StaticCode& code, const Requirement& requirement);

// kSecCSSigningInformation: the signed identity of the code. `unique` holds
// the 32 raw bytes of the code directory's SHA-256 (kSecCodeInfoUnique).
struct SigningInformation {
  std::string identifier;
  std::string team_identifier;
  std::string unique;
};

// nullopt when the code carries no readable signature. The signature is
// read, not validated: callers check validity first.
std::optional<SigningInformation> StaticCodeCopySigningInformation(const StaticCode& code);

// The key and certificates that sign: PEM texts of the private key, the leaf
// certificate (its OU is the team identifier) and the intermediates.
struct SigningIdentity {
  std::string private_key_pem;
  std::string certificate_pem;
  std::string chain_pem;
};

// Thrown by SignCode when the code or the identity is unusable.
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SigningOptions {
  // The code directory's identifier; empty takes a bundle's
  // CFBundleIdentifier (a single executable must name one).
  std::string identifier;
  // Keep the bundle's CodeResources as it is instead of sealing the tree
  // anew (to sign a deliberately broken seal in tests).
  bool preserve_resources = false;
};

// Signs `path` (a bundle or a single executable) in place: an earlier
// signature trailer is replaced, a bundle's CodeResources is rewritten from
// its current tree. Throws SigningError.
void SignCode(const std::filesystem::path& path, const SigningIdentity& identity,
              const SigningOptions& options);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_CODE_SIGNATURE_H_
