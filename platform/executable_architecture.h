// The architectures an executable file holds code for: the stand-in for
// macOS's Mach-O slice enumeration (macho_for_each_slice with
// macho_arch_name_for_mach_header). Reads Mach-O files, thin or universal
// ("fat", 32- or 64-bit table, either byte order), and ELF files.
//
// The header is outside input: every offset and count in it is checked
// against the file's real size before it is used, reads are bounded
// (a few kilobytes whatever the file claims), and a truncated or
// contradictory header is a failure with a reason, never a crash.
#ifndef INSTALLER_PLATFORM_EXECUTABLE_ARCHITECTURE_H_
#define INSTALLER_PLATFORM_EXECUTABLE_ARCHITECTURE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace installer::platform {

struct ExecutableArchitectureList {
  // One name per slice, in file order: "arm64", "x86_64", "arm64e",
  // "x86_64h", "i386", "arm" and so on as macOS names them; a CPU type this
  // reader does not know gives an empty name, which matches no wanted one.
  std::vector<std::string> architectures;
  // Empty when the file was read; otherwise why it was refused (for logs
  // and tests, never shown to the user). `architectures` is then empty.
  std::string failure;

  bool ok() const { return failure.empty(); }
};

// Reads the executable at `path`. The file is opened without following a
// final symbolic link and must be a regular file.
ExecutableArchitectureList ExecutableArchitectures(const std::filesystem::path& path);

// Reads an open file; `fd` must refer to a regular file and is left open.
// Only positioned reads are used, so the file offset does not matter.
ExecutableArchitectureList ExecutableArchitecturesOfDescriptor(int fd);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_EXECUTABLE_ARCHITECTURE_H_
