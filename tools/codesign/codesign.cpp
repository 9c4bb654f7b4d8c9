// The signature tool: signs bundles and single executables (fixtures, the
// demo package, the privileged helper) and verifies them with the command
// line the privileged script runs:
//
//   codesign --verify --strict -R=REQUIREMENT PATH   exit 0 only when valid
//   codesign --verify --strict -R =REQUIREMENT PATH  (the same)
//   codesign --verify --strict -R =REQUIREMENT PATH  the same
//   codesign --sign --identity PREFIX [--identifier ID] [--preserve-resources] PATH
//   codesign --display PATH                          identifier, team, unique
//
// PREFIX names PREFIX.key, PREFIX.pem and PREFIX-chain.pem (private key, leaf,
// intermediates). The verify form trusts only the anchor compiled into this
// build; it accepts exactly the argument shapes above, so that a changed
// command line fails instead of verifying something weaker.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/sha256.h"

namespace {

using namespace installer::platform;

constexpr int kInvalid = 1;
constexpr int kUsage = 2;

int Usage() {
  std::fputs(
      "usage: codesign --verify --strict -R=REQUIREMENT PATH\n"
      "       codesign --verify --strict -R =REQUIREMENT PATH\n"
      "       codesign --sign --identity PREFIX [--identifier ID] [--preserve-resources] PATH\n"
      "       codesign --display PATH\n",
      stderr);
  return kUsage;
}

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Verify(const std::string& requirement_text, const std::string& path) {
  const std::optional<StaticCode> code = StaticCodeCreateWithPath(path);
  const std::optional<Requirement> requirement = RequirementCreateWithString(requirement_text);
  if (!requirement) {
    std::fprintf(stderr, "%s: the requirement is not understood\n", path.c_str());
    return kInvalid;
  }
  if (!code) {
    std::fprintf(stderr, "%s: not a bundle or a regular file\n", path.c_str());
    return kInvalid;
  }
  const CodeValidity validity = StaticCodeCheckValidity(*code, *requirement);
  if (!validity.valid()) {
    std::fprintf(stderr, "%s: invalid signature (%s)\n", path.c_str(), validity.failure.c_str());
    return kInvalid;
  }
  std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n", path.c_str(),
               path.c_str());
  return 0;
}

int Sign(const std::vector<std::string>& args) {
  std::string prefix;
  SigningOptions options;
  std::string path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--identity" && i + 1 < args.size()) {
      prefix = args[++i];
    } else if (args[i] == "--identifier" && i + 1 < args.size()) {
      options.identifier = args[++i];
    } else if (args[i] == "--preserve-resources") {
      options.preserve_resources = true;
    } else if (path.empty() && !args[i].starts_with("-")) {
      path = args[i];
    } else {
      return Usage();
    }
  }
  if (prefix.empty() || path.empty()) return Usage();
  const std::optional<std::string> key = ReadText(prefix + ".key");
  const std::optional<std::string> certificate = ReadText(prefix + ".pem");
  const std::optional<std::string> chain = ReadText(prefix + "-chain.pem");
  if (!key || !certificate || !chain) {
    std::fprintf(stderr, "cannot read the identity %s\n", prefix.c_str());
    return kInvalid;
  }
  try {
    SignCode(path, SigningIdentity{*key, *certificate, *chain}, options);
  } catch (const SigningError& error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
    return kInvalid;
  }
  return 0;
}

int Display(const std::string& path) {
  const std::optional<StaticCode> code = StaticCodeCreateWithPath(path);
  const std::optional<SigningInformation> info =
      code ? StaticCodeCopySigningInformation(*code) : std::nullopt;
  if (!info) {
    std::fprintf(stderr, "%s: code object is not signed at all\n", path.c_str());
    return kInvalid;
  }
  std::printf("Identifier=%s\nTeamIdentifier=%s\nUnique=%s\n", info->identifier.c_str(),
              info->team_identifier.c_str(), HexEncode(info->unique).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The requirement is the argument of -R, joined ("-R=TEXT") or separate
  // ("-R" "=TEXT"); its leading "=" marks inline text, as a path would
  // otherwise be read from a file.
  if (args.size() == 4 && args[0] == "--verify" && args[1] == "--strict" && args[2].starts_with("-R=")) {
    return Verify(args[2].substr(3), args[3]);
  }
  if (args.size() == 5 && args[0] == "--verify" && args[1] == "--strict" && args[2] == "-R" &&
      args[3].starts_with("=")) {
    return Verify(args[3].substr(1), args[4]);
  }
  // The administrator command line writes the requirement as an argument of
  // its own, "-R" then "=REQUIREMENT", as codesign takes it too.
  if (args.size() == 5 && args[0] == "--verify" && args[1] == "--strict" && args[2] == "-R" &&
      args[3].starts_with("=")) {
    return Verify(args[3].substr(1), args[4]);
  }
  if (!args.empty() && args[0] == "--sign") return Sign(args);
  if (args.size() == 2 && args[0] == "--display") return Display(args[1]);
  return Usage();
}
