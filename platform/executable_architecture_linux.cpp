#include "platform/executable_architecture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/scoped_descriptor.h"

namespace installer::platform {
namespace {

// Mach-O and universal-file magic numbers as the first four bytes read in
// big-endian order.
constexpr std::uint32_t kMachO32Big = 0xfeedface;
constexpr std::uint32_t kMachO32Little = 0xcefaedfe;
constexpr std::uint32_t kMachO64Big = 0xfeedfacf;
constexpr std::uint32_t kMachO64Little = 0xcffaedfe;
constexpr std::uint32_t kFat32Big = 0xcafebabe;
constexpr std::uint32_t kFat32Little = 0xbebafeca;
constexpr std::uint32_t kFat64Big = 0xcafebabf;
constexpr std::uint32_t kFat64Little = 0xbfbafeca;
constexpr std::uint32_t kElf = 0x7f454c46;

constexpr std::uint32_t kMachHeader32Size = 28;
constexpr std::uint32_t kMachHeader64Size = 32;
constexpr std::uint32_t kFatHeaderSize = 8;
constexpr std::uint32_t kFatArch32Size = 20;
constexpr std::uint32_t kFatArch64Size = 32;

// Real universal files hold a handful of slices. The cap also keeps a Java
// class file (same magic, its version where the count would be) from being
// taken for a table, and bounds what a hostile count can make us read.
constexpr std::uint32_t kMaxSlices = 32;

constexpr std::int32_t kCpuArchAbi64 = 0x01000000;
constexpr std::int32_t kCpuArchAbi64_32 = 0x02000000;
constexpr std::int32_t kCpuTypeX86 = 7;
constexpr std::int32_t kCpuTypeArm = 12;
constexpr std::int32_t kCpuTypePowerPc = 18;
constexpr std::uint32_t kCpuSubtypeMask = 0xff000000;
constexpr std::uint32_t kCpuSubtypeX86_64H = 8;
constexpr std::uint32_t kCpuSubtypeArm64E = 2;

constexpr std::uint16_t kElfMachine386 = 3;
constexpr std::uint16_t kElfMachineArm = 40;
constexpr std::uint16_t kElfMachineX86_64 = 62;
constexpr std::uint16_t kElfMachineAarch64 = 183;

struct Failure {
  std::string reason;
};

// The file, read only through bounded positioned reads that must be
// satisfied in full: a short read means the header lies beyond the end.
class HeaderReader {
 public:
  HeaderReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }

  template <std::size_t N>
  std::array<unsigned char, N> Read(std::uint64_t offset, const char* what) const {
    std::array<unsigned char, N> bytes{};
    if (offset > size_ || N > size_ - offset) throw Failure{std::string("truncated ") + what};
    std::size_t done = 0;
    while (done < N) {
      const ssize_t n =
          ::pread(fd_, bytes.data() + done, N - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure{std::string("cannot read ") + what + ": " + std::strerror(errno)};
      if (n == 0) throw Failure{std::string("truncated ") + what};
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Integer fields in the byte order the header declared.
struct Fields {
  const unsigned char* bytes;
  bool big_endian;

  std::uint16_t U16(std::size_t at) const {
    return big_endian ? static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1])
                      : static_cast<std::uint16_t>(bytes[at + 1] << 8 | bytes[at]);
  }
  std::uint32_t U32(std::size_t at) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t index = big_endian ? at + i : at + 3 - i;
      value = value << 8 | bytes[index];
    }
    return value;
  }
  std::uint64_t U64(std::size_t at) const {
    const std::uint64_t first = U32(at);
    const std::uint64_t second = U32(at + 4);
    return big_endian ? first << 32 | second : second << 32 | first;
  }
};

std::uint32_t BigEndianMagic(const unsigned char* bytes) { return Fields{bytes, true}.U32(0); }

std::string MachOArchitectureName(std::int32_t cpu_type, std::uint32_t cpu_subtype) {
  const std::uint32_t subtype = cpu_subtype & ~kCpuSubtypeMask;
  switch (cpu_type) {
    case kCpuTypeX86 | kCpuArchAbi64:
      return subtype == kCpuSubtypeX86_64H ? "x86_64h" : "x86_64";
    case kCpuTypeArm | kCpuArchAbi64:
      return subtype == kCpuSubtypeArm64E ? "arm64e" : "arm64";
    case kCpuTypeArm | kCpuArchAbi64_32:
      return "arm64_32";
    case kCpuTypeX86:
      return "i386";
    case kCpuTypeArm:
      return "arm";
    case kCpuTypePowerPc:
      return "ppc";
    case kCpuTypePowerPc | kCpuArchAbi64:
      return "ppc64";
    default:
      return "";
  }
}

std::string ElfArchitectureName(std::uint16_t machine) {
  switch (machine) {
    case kElfMachineAarch64:
      return "arm64";
    case kElfMachineX86_64:
      return "x86_64";
    case kElfMachine386:
      return "i386";
    case kElfMachineArm:
      return "arm";
    default:
      return "";
  }
}

// A thin Mach-O header at `offset` whose image may occupy `length` bytes.
// Returns its CPU type and name; the load commands must fit in the image.
std::pair<std::int32_t, std::string> ReadThinMachO(const HeaderReader& file, std::uint64_t offset,
                                                   std::uint64_t length) {
  // The fields read here lie in the first 28 bytes, common to both header
  // sizes; the full header size is covered by the load-command check.
  const auto header = file.Read<kMachHeader32Size>(offset, "Mach-O header");
  const std::uint32_t magic = BigEndianMagic(header.data());
  const bool big_endian = magic == kMachO32Big || magic == kMachO64Big;
  const bool is64 = magic == kMachO64Big || magic == kMachO64Little;
  if (!big_endian && magic != kMachO32Little && magic != kMachO64Little) {
    throw Failure{"slice is not a Mach-O image"};
  }
  const std::uint64_t header_size = is64 ? kMachHeader64Size : kMachHeader32Size;
  const Fields fields{header.data(), big_endian};
  const auto cpu_type = static_cast<std::int32_t>(fields.U32(4));
  const std::uint32_t cpu_subtype = fields.U32(8);
  const std::uint64_t commands_size = fields.U32(20);
  // Both terms are below 2^33, so the sum cannot wrap.
  if (header_size + commands_size > length) throw Failure{"truncated Mach-O load commands"};
  return {cpu_type, MachOArchitectureName(cpu_type, cpu_subtype)};
}

std::vector<std::string> ReadFat(const HeaderReader& file, bool is64, bool big_endian) {
  const auto header = file.Read<kFatHeaderSize>(0, "universal header");
  const std::uint32_t count = Fields{header.data(), big_endian}.U32(4);
  if (count == 0) throw Failure{"universal file without slices"};
  if (count > kMaxSlices) throw Failure{"universal file claims too many slices"};
  const std::uint64_t entry_size = is64 ? kFatArch64Size : kFatArch32Size;
  const std::uint64_t table_end = kFatHeaderSize + count * entry_size;

  struct Slice {
    std::int32_t cpu_type;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Slice> slices;
  slices.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = kFatHeaderSize + i * entry_size;
    Slice slice{};
    if (is64) {
      const auto entry = file.Read<kFatArch64Size>(at, "universal slice table");
      const Fields fields{entry.data(), big_endian};
      slice = {static_cast<std::int32_t>(fields.U32(0)), fields.U64(8), fields.U64(16)};
    } else {
      const auto entry = file.Read<kFatArch32Size>(at, "universal slice table");
      const Fields fields{entry.data(), big_endian};
      slice = {static_cast<std::int32_t>(fields.U32(0)), fields.U32(8), fields.U32(12)};
    }
    if (slice.offset < table_end) throw Failure{"slice overlaps the universal header"};
    if (slice.offset > file.size() || slice.size > file.size() - slice.offset) {
      throw Failure{"slice lies beyond the end of the file"};
    }
    slices.push_back(slice);
  }

  std::vector<Slice> by_offset = slices;
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    if (by_offset[i - 1].offset + by_offset[i - 1].size > by_offset[i].offset) {
      throw Failure{"slices overlap"};
    }
  }

  std::vector<std::string> names;
  names.reserve(count);
  for (const Slice& slice : slices) {
    auto [cpu_type, name] = ReadThinMachO(file, slice.offset, slice.size);
    if (cpu_type != slice.cpu_type) throw Failure{"slice CPU type contradicts the table"};
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> ReadElf(const HeaderReader& file) {
  // e_ident (16 bytes), e_type, e_machine: the class and byte order come
  // first, the machine sits at the same offset in both classes.
  const auto ident = file.Read<20>(0, "ELF header");
  const unsigned char elf_class = ident[4];
  const unsigned char data = ident[5];
  if (elf_class != 1 && elf_class != 2) throw Failure{"unknown ELF class"};
  if (data != 1 && data != 2) throw Failure{"unknown ELF byte order"};
  if (ident[6] != 1) throw Failure{"unknown ELF version"};
  // The whole file header (52 or 64 bytes) must be present.
  if (elf_class == 1) {
    file.Read<52>(0, "ELF header");
  } else {
    file.Read<64>(0, "ELF header");
  }
  return {ElfArchitectureName(Fields{ident.data(), data == 2}.U16(18))};
}

std::vector<std::string> ReadArchitectures(const HeaderReader& file) {
  const auto head = file.Read<4>(0, "file magic");
  switch (BigEndianMagic(head.data())) {
    case kMachO32Big:
    case kMachO32Little:
    case kMachO64Big:
    case kMachO64Little:
      return {ReadThinMachO(file, 0, file.size()).second};
    case kFat32Big:
      return ReadFat(file, false, true);
    case kFat32Little:
      return ReadFat(file, false, false);
    case kFat64Big:
      return ReadFat(file, true, true);
    case kFat64Little:
      return ReadFat(file, true, false);
    case kElf:
      return ReadElf(file);
    default:
      throw Failure{"not a Mach-O or ELF executable"};
  }
}

}  // namespace

ExecutableArchitectureList ExecutableArchitecturesOfDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {{}, std::string("cannot stat: ") + std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return {{}, "not a regular file"};
  try {
    return {ReadArchitectures(HeaderReader(fd, static_cast<std::uint64_t>(status.st_size))), ""};
  } catch (const Failure& failure) {
    return {{}, failure.reason};
  }
}

ExecutableArchitectureList ExecutableArchitectures(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO planted in place of the executable from
  // blocking the open; the descriptor is then judged by fstat.
  ScopedDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return {{}, std::string("cannot open: ") + std::strerror(errno)};
  return ExecutableArchitecturesOfDescriptor(fd.get());
}

}  // namespace installer::platform
