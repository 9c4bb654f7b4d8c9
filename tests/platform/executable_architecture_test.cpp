#include "platform/executable_architecture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace installer::platform {
namespace {

namespace fs = std::filesystem;
using ::installer::testing::TempDir;
using ::installer::testing::WriteFile;

constexpr std::uint32_t kX86_64 = 0x01000007;
constexpr std::uint32_t kArm64 = 0x0100000c;
constexpr std::uint32_t kI386 = 7;
constexpr std::uint32_t kPowerPc = 18;

void Put32(std::string& out, std::size_t at, std::uint32_t value, bool big_endian) {
  if (out.size() < at + 4) out.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    out[at + i] = static_cast<char>(value >> shift & 0xff);
  }
}

void Put64(std::string& out, std::size_t at, std::uint64_t value, bool big_endian) {
  const auto high = static_cast<std::uint32_t>(value >> 32);
  const auto low = static_cast<std::uint32_t>(value);
  Put32(out, at, big_endian ? high : low, big_endian);
  Put32(out, at + 4, big_endian ? low : high, big_endian);
}

struct Thin {
  std::uint32_t cpu_type;
  std::uint32_t cpu_subtype = 3;
  bool is64 = true;
  bool big_endian = false;
  std::uint32_t commands_size = 64;
};

// A Mach-O image: header, then `commands_size` bytes standing for the load
// commands (at most 4 KiB of them: a larger size claims more than is
// there), then a little code.
std::string MachO(const Thin& thin) {
  std::string out;
  Put32(out, 0, thin.is64 ? 0xfeedfacf : 0xfeedface, thin.big_endian);
  Put32(out, 4, thin.cpu_type, thin.big_endian);
  Put32(out, 8, thin.cpu_subtype, thin.big_endian);
  Put32(out, 12, 2, thin.big_endian);  // MH_EXECUTE
  Put32(out, 16, 1, thin.big_endian);
  Put32(out, 20, thin.commands_size, thin.big_endian);
  Put32(out, 24, 0, thin.big_endian);
  out.resize(thin.is64 ? 32 : 28, '\0');
  out.append(std::min<std::uint32_t>(thin.commands_size, 4096) + 100, '\x90');
  return out;
}

struct Entry {
  Thin thin;
  // Overrides of what the table says about the slice.
  std::optional<std::uint32_t> table_cpu_type = std::nullopt;
  std::optional<std::uint64_t> offset = std::nullopt;
  std::optional<std::uint64_t> size = std::nullopt;
};

// A universal file: the slices laid out on 4 KiB boundaries after the
// table, unless an entry overrides its offset or size.
std::string Fat(const std::vector<Entry>& entries, bool is64, bool big_endian,
                std::optional<std::uint32_t> count = std::nullopt) {
  const std::size_t entry_size = is64 ? 32 : 20;
  std::string out;
  Put32(out, 0, is64 ? 0xcafebabf : 0xcafebabe, big_endian);
  Put32(out, 4, count.value_or(static_cast<std::uint32_t>(entries.size())), big_endian);
  std::uint64_t next = 4096;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const std::string image = MachO(entry.thin);
    const std::size_t at = 8 + i * entry_size;
    const std::uint64_t offset = entry.offset.value_or(next);
    const std::uint64_t size = entry.size.value_or(image.size());
    Put32(out, at, entry.table_cpu_type.value_or(entry.thin.cpu_type), big_endian);
    Put32(out, at + 4, entry.thin.cpu_subtype, big_endian);
    if (is64) {
      Put64(out, at + 8, offset, big_endian);
      Put64(out, at + 16, size, big_endian);
      Put32(out, at + 24, 12, big_endian);
      Put32(out, at + 28, 0, big_endian);
    } else {
      Put32(out, at + 8, static_cast<std::uint32_t>(offset), big_endian);
      Put32(out, at + 12, static_cast<std::uint32_t>(size), big_endian);
      Put32(out, at + 16, 12, big_endian);
    }
    if (!entry.offset) {
      out.resize(next, '\0');
      out += image;
      next = (out.size() + 4095) / 4096 * 4096;
    }
  }
  return out;
}

// A minimal ELF file header for `machine`.
std::string Elf(std::uint16_t machine, bool is64, bool big_endian) {
  std::string out(is64 ? 64 : 52, '\0');
  out[0] = 0x7f;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = is64 ? 2 : 1;
  out[5] = big_endian ? 2 : 1;
  out[6] = 1;
  out[16] = big_endian ? 0 : 2;  // ET_EXEC
  out[17] = big_endian ? 2 : 0;
  out[18] = static_cast<char>(big_endian ? machine >> 8 : machine & 0xff);
  out[19] = static_cast<char>(big_endian ? machine & 0xff : machine >> 8);
  return out;
}

class ExecutableArchitectureTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& bytes) {
    const fs::path path = temp_ / ("exe-" + std::to_string(counter_++));
    WriteFile(path, bytes);
    return path;
  }

  TempDir temp_;
  int counter_ = 0;
};

TEST_F(ExecutableArchitectureTest, ReadsEveryHeaderForm) {
  const Thin x86{kX86_64};
  const Thin arm{kArm64, 0};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> architectures;
  } cases[] = {
      {"thin x86_64", MachO(x86), {"x86_64"}},
      {"thin arm64", MachO(arm), {"arm64"}},
      {"thin arm64e", MachO({kArm64, 2}), {"arm64e"}},
      {"thin x86_64h", MachO({kX86_64, 8}), {"x86_64h"}},
      {"thin 32-bit big-endian", MachO({kPowerPc, 0, false, true}), {"ppc"}},
      {"thin 32-bit i386", MachO({kI386, 3, false}), {"i386"}},
      {"thin 64-bit big-endian", MachO({kArm64, 0, true, true}), {"arm64"}},
      {"thin unknown CPU", MachO({0x0100abcd}), {""}},
      {"fat 32-bit big-endian", Fat({{x86}, {arm}}, false, true), {"x86_64", "arm64"}},
      {"fat 32-bit little-endian", Fat({{arm}, {x86}}, false, false), {"arm64", "x86_64"}},
      {"fat 64-bit big-endian", Fat({{x86}, {arm}}, true, true), {"x86_64", "arm64"}},
      {"fat 64-bit little-endian", Fat({{arm}}, true, false), {"arm64"}},
      {"fat of mixed-endian slices",
       Fat({{{kPowerPc, 0, false, true}}, {x86}}, false, true),
       {"ppc", "x86_64"}},
      {"ELF 64 x86_64", Elf(62, true, false), {"x86_64"}},
      {"ELF 64 aarch64", Elf(183, true, false), {"arm64"}},
      {"ELF 64 big-endian aarch64", Elf(183, true, true), {"arm64"}},
      {"ELF 32 arm", Elf(40, false, false), {"arm"}},
      {"ELF unknown machine", Elf(243, true, false), {""}},
  };
  for (const Case& c : cases) {
    const ExecutableArchitectureList list = ExecutableArchitectures(Write(c.bytes));
    EXPECT_TRUE(list.ok()) << c.name << ": " << list.failure;
    EXPECT_EQ(list.architectures, c.architectures) << c.name;
  }
}

TEST_F(ExecutableArchitectureTest, RefusesTruncatedAndHostileHeaders) {
  const Thin x86{kX86_64};
  const Thin arm{kArm64, 0};
  std::string truncated_slice = Fat({{x86}, {arm}}, false, true);
  truncated_slice.resize(truncated_slice.size() - 50);
  std::string nested = Fat({{x86}}, false, true);
  nested.replace(4096, 8, Fat({{x86}}, false, true).substr(0, 8));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty file", "", "truncated file magic"},
      {"three bytes", "\xcf\xfa\xed", "truncated file magic"},
      {"text", "#!/bin/sh\necho hello\n", "not a Mach-O or ELF"},
      {"thin header cut short", MachO(x86).substr(0, 20), "truncated Mach-O header"},
      {"load commands beyond the end", MachO({kX86_64, 3, true, false, 0x7fffffff}),
       "truncated Mach-O load commands"},
      {"load commands of 4 GiB", MachO({kX86_64, 3, true, false, 0xffffffff}),
       "truncated Mach-O load commands"},
      {"fat without slices", Fat({}, false, true), "without slices"},
      {"fat count of 2^32-1", Fat({{x86}}, false, true, 0xffffffff), "too many slices"},
      {"fat count just over the cap", Fat({{x86}}, true, false, 33), "too many slices"},
      {"fat count larger than the table", Fat({{x86}}, false, true, 30),
       "overlaps the universal header"},
      {"fat header cut short", Fat({{x86}}, false, true).substr(0, 6),
       "truncated universal header"},
      {"slice beyond the end", Fat({{x86, {}, 1u << 30}}, false, true), "beyond the end"},
      {"slice size beyond the end", Fat({{x86, {}, {}, 1u << 30}}, false, true), "beyond the end"},
      {"slice offset plus size wraps", Fat({{x86, {}, 0xffffffffffffff00ull, 0x200}}, true, true),
       "beyond the end"},
      {"slice over the table", Fat({{x86, {}, 0, 200}}, false, true),
       "overlaps the universal header"},
      {"slices overlap", Fat({{x86}, {arm, {}, 4096 + 64, 100}}, true, false), "slices overlap"},
      {"slice cut short", truncated_slice, "beyond the end"},
      {"slice is another universal file", nested, "not a Mach-O image"},
      {"slice contradicts the table", Fat({{x86, kArm64}}, false, true), "contradicts the table"},
      {"ELF header cut short", Elf(62, true, false).substr(0, 40), "truncated ELF header"},
      {"ELF of unknown class",
       [] {
         std::string elf = Elf(62, true, false);
         elf[4] = 7;
         return elf;
       }(),
       "unknown ELF class"},
  };
  for (const Case& c : cases) {
    const ExecutableArchitectureList list = ExecutableArchitectures(Write(c.bytes));
    EXPECT_FALSE(list.ok()) << c.name;
    EXPECT_NE(list.failure.find(c.reason), std::string::npos) << c.name << ": " << list.failure;
    EXPECT_TRUE(list.architectures.empty()) << c.name;
  }
}

TEST_F(ExecutableArchitectureTest, ReadsThisRealProgram) {
  utsname host{};
  ASSERT_EQ(::uname(&host), 0);
  const std::string machine = host.machine;
  const std::string expected = machine == "aarch64" ? "arm64" : machine;
  const ExecutableArchitectureList list =
      ExecutableArchitectures(fs::read_symlink("/proc/self/exe"));
  ASSERT_TRUE(list.ok()) << list.failure;
  EXPECT_EQ(list.architectures, std::vector<std::string>{expected});
}

TEST_F(ExecutableArchitectureTest, RefusesWhatIsNotARegularFile) {
  const fs::path real = Write(MachO({kX86_64}));
  const fs::path link = temp_ / "link";
  fs::create_symlink(real, link);
  const fs::path fifo = temp_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no writer: an open that blocked would hang the test.
  for (const fs::path& path : {link, fifo, temp_.path(), temp_ / "missing"}) {
    const ExecutableArchitectureList list = ExecutableArchitectures(path);
    EXPECT_FALSE(list.ok()) << path;
  }
  EXPECT_TRUE(ExecutableArchitectures(real).ok());
}

TEST_F(ExecutableArchitectureTest, ReadsThroughADescriptorWhateverItsOffset) {
  const fs::path path = Write(Fat({{Thin{kX86_64}}, {Thin{kArm64, 0}}}, true, true));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5000, SEEK_SET), 5000);
  const ExecutableArchitectureList list = ExecutableArchitecturesOfDescriptor(fd);
  ::close(fd);
  EXPECT_EQ(list.architectures, (std::vector<std::string>{"x86_64", "arm64"})) << list.failure;
}

}  // namespace
}  // namespace installer::platform
