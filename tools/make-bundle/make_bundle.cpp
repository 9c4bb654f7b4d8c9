// Builds a complete signed product bundle for tests and the demo:
//
//   make-bundle --output DIR/Name.app --program FILE --identity PREFIX
//               --identifier ID [--version 1.2.3] [--release-version]
//               [--build N] [--executable NAME] [--arch arm64|x86_64|universal]
//               [--binary-plist] [--set KEY=VALUE]... [--remove KEY]...
//               [--resource-files N --resource-bytes BYTES] [--unsigned]
//
// Layout: Contents/Info.plist, Contents/MacOS/<executable> (a copy of
// FILE), Contents/Resources (a few files, plus N generated ones of BYTES in
// total), Contents/Frameworks/Core.framework with the relative version
// links a framework has, and Contents/_CodeSignature/CodeResources once
// signed with the identity PREFIX (PREFIX.key, .pem, -chain.pem).
//
// Info.plist: CFBundleIdentifier ID, CFBundleExecutable NAME (default
// "Pelmark"), CFBundleShortVersionString the version's core; with
// --release-version TQReleaseVersion is the version and CFBundleVersion the
// build number (default 1), else CFBundleVersion is the version. --set and
// --remove change members afterwards (strings only).
//
// --arch writes the executable for another machine: an ELF program gets the
// other e_machine (so it no longer runs here, but reads as that
// architecture); "universal" replaces it by a universal Mach-O header with
// an arm64 and an x86_64 slice. Without --arch the program is copied as is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/code_signature.h"

namespace {

namespace fs = std::filesystem;
using installer::platform::SignCode;
using installer::platform::SigningError;
using installer::platform::SigningIdentity;
using installer::platform::SigningOptions;

struct Options {
  fs::path output;
  fs::path program;
  std::string identity;
  std::string identifier;
  std::string version = "1.0.0";
  bool release_version = false;
  std::string build = "1";
  std::string executable = "Pelmark";
  std::string arch;
  bool binary_plist = false;
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;
  std::uint64_t resource_files = 0;
  std::uint64_t resource_bytes = 0;
  bool sign = true;
};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail("cannot write " + path.string());
  fs::permissions(path, mode);
}

Options Parse(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Fail(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--output") options.output = value();
    else if (arg == "--program") options.program = value();
    else if (arg == "--identity") options.identity = value();
    else if (arg == "--identifier") options.identifier = value();
    else if (arg == "--version") options.version = value();
    else if (arg == "--release-version") options.release_version = true;
    else if (arg == "--build") options.build = value();
    else if (arg == "--executable") options.executable = value();
    else if (arg == "--arch") options.arch = value();
    else if (arg == "--binary-plist") options.binary_plist = true;
    else if (arg == "--unsigned") options.sign = false;
    else if (arg == "--resource-files") options.resource_files = std::stoull(value());
    else if (arg == "--resource-bytes") options.resource_bytes = std::stoull(value());
    else if (arg == "--remove") options.remove.push_back(value());
    else if (arg == "--set") {
      const std::string& pair = value();
      const std::size_t equals = pair.find('=');
      if (equals == std::string::npos) Fail("--set needs KEY=VALUE");
      options.set.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    } else {
      Fail("unknown argument " + arg);
    }
  }
  if (options.output.empty() || options.program.empty() || options.identifier.empty() ||
      (options.sign && options.identity.empty())) {
    Fail("--output, --program, --identifier and --identity are required");
  }
  return options;
}

std::string InfoPlist(const Options& options) {
  std::map<std::string, std::string> members = {
      {"CFBundleIdentifier", options.identifier},
      {"CFBundleExecutable", options.executable},
      {"CFBundleName", "Pelmark"},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", options.version.substr(0, options.version.find('-'))},
      {"CFBundleVersion", options.release_version ? options.build : options.version},
  };
  if (options.release_version) members["TQReleaseVersion"] = options.version;
  for (const auto& [key, value] : options.set) members[key] = value;
  for (const std::string& key : options.remove) members.erase(key);

  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : members) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  char* out = nullptr;
  uint32_t length = 0;
  if (options.binary_plist) {
    plist_to_bin(dict, &out, &length);
  } else {
    plist_to_xml(dict, &out, &length);
  }
  std::string text(out, length);
  std::free(out);
  plist_free(dict);
  return text;
}

void PutBigEndian32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

void PutLittleEndian32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A universal Mach-O file: the fat header with two slices, each a 64-bit
// Mach-O header with no load commands, at page-aligned offsets.
std::string UniversalMachO() {
  constexpr std::uint32_t kSliceOffset = 4096;
  constexpr std::uint32_t kSliceSize = 32;
  const std::uint32_t cpu_types[] = {0x01000007 /* x86_64 */, 0x0100000c /* arm64 */};
  const std::uint32_t cpu_subtypes[] = {3, 0};
  std::string file(kSliceOffset * 3, '\0');
  PutBigEndian32(file, 0, 0xcafebabe);
  PutBigEndian32(file, 4, 2);
  for (int i = 0; i < 2; ++i) {
    const std::size_t entry = 8 + 20 * i;
    const std::uint32_t offset = kSliceOffset * (i + 1);
    PutBigEndian32(file, entry, cpu_types[i]);
    PutBigEndian32(file, entry + 4, cpu_subtypes[i]);
    PutBigEndian32(file, entry + 8, offset);
    PutBigEndian32(file, entry + 12, kSliceSize);
    PutBigEndian32(file, entry + 16, 12);
    PutLittleEndian32(file, offset, 0xfeedfacf);
    PutLittleEndian32(file, offset + 4, cpu_types[i]);
    PutLittleEndian32(file, offset + 8, cpu_subtypes[i]);
    PutLittleEndian32(file, offset + 12, 2 /* MH_EXECUTE */);
  }
  return file;
}

// The program's bytes for the requested architecture.
std::string Executable(const Options& options) {
  std::string bytes = ReadWhole(options.program);
  if (options.arch.empty()) return bytes;
  if (options.arch == "universal") return UniversalMachO();
  std::uint16_t machine = 0;
  if (options.arch == "x86_64") machine = 62;        // EM_X86_64
  else if (options.arch == "arm64") machine = 183;   // EM_AARCH64
  else Fail("unknown architecture " + options.arch);
  if (bytes.size() < 20 || bytes.compare(0, 4, "\x7f" "ELF") != 0) Fail("--arch needs an ELF program");
  const bool little_endian = bytes[5] == 1;
  bytes[18] = static_cast<char>(little_endian ? machine & 0xff : machine >> 8);
  bytes[19] = static_cast<char>(little_endian ? machine >> 8 : machine & 0xff);
  return bytes;
}

// `count` files of `total` bytes in all, of deterministic pseudo-random
// content, written in blocks so that a large bundle needs no large buffer.
void GeneratedResources(const fs::path& folder, std::uint64_t count, std::uint64_t total) {
  if (count == 0) return;
  fs::create_directories(folder);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::string block(65536, '\0');
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t size = total / count + (i < total % count ? 1 : 0);
    char name[32];
    std::snprintf(name, sizeof name, "blob-%05llu.bin", static_cast<unsigned long long>(i));
    const fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < size;) {
      for (std::size_t j = 0; j < block.size(); j += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (int k = 0; k < 8; ++k) block[j + k] = static_cast<char>(state >> (8 * k));
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
      out.write(block.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    out.close();
    if (!out) Fail("cannot write " + path.string());
    fs::permissions(path, fs::perms(0644));
  }
}

void MakeBundle(const Options& options) {
  if (fs::exists(fs::symlink_status(options.output))) Fail(options.output.string() + " already exists");
  const fs::path contents = options.output / "Contents";
  constexpr fs::perms kFile = fs::perms(0644);
  constexpr fs::perms kProgram = fs::perms(0755);

  WriteWhole(contents / "Info.plist", InfoPlist(options), kFile);
  WriteWhole(contents / "PkgInfo", "APPL????", kFile);
  WriteWhole(contents / "MacOS" / options.executable, Executable(options), kProgram);
  const fs::path resources = contents / "Resources";
  WriteWhole(resources / "AppIcon.icns", std::string(4096, '\x5a'), kFile);
  WriteWhole(resources / "zh-Hans.lproj" / "Localizable.strings", "\"title\" = \"澄岚绘境\";\n", kFile);
  WriteWhole(resources / "Presets" / "default.json", "{\"exposure\": 0.0}\n", kFile);
  GeneratedResources(resources / "Generated", options.resource_files, options.resource_bytes);

  // A framework's usual layout: the real files under Versions/A, reached
  // through relative links that stay inside the bundle.
  const fs::path framework = contents / "Frameworks" / "Core.framework";
  WriteWhole(framework / "Versions" / "A" / "Core", "core library\n", kProgram);
  WriteWhole(framework / "Versions" / "A" / "Resources" / "Info.plist", "<plist/>\n", kFile);
  fs::create_directory_symlink("A", framework / "Versions" / "Current");
  fs::create_symlink("Versions/Current/Core", framework / "Core");
  fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources");

  for (const auto& entry : fs::recursive_directory_iterator(options.output)) {
    if (entry.symlink_status().type() == fs::file_type::directory) fs::permissions(entry.path(), fs::perms(0755));
  }
  fs::permissions(options.output, fs::perms(0755));

  if (options.sign) {
    SigningIdentity identity{ReadWhole(options.identity + ".key"), ReadWhole(options.identity + ".pem"),
                             ReadWhole(options.identity + "-chain.pem")};
    SignCode(options.output, identity, SigningOptions{});
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    MakeBundle(Parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-bundle: %s\n", error.what());
    return 1;
  }
  return 0;
}
