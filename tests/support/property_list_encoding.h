// Property lists written by a real writer (libplist), so tests read back
// both encodings as macOS would produce them rather than text typed by hand.
#ifndef INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_
#define INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace installer::testing {

// `dict` as a binary ("bplist00") or XML property list. The caller keeps
// ownership of `dict`.
inline std::string EncodePropertyList(plist_t dict, bool binary) {
  char* out = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(dict, &out, &length);
  } else {
    plist_to_xml(dict, &out, &length);
  }
  std::string text(out, length);
  std::free(out);
  return text;
}

// Binary property lists built object by object, for shapes no real writer
// makes (a NUL inside a string, cycles, deep or shared nesting). Offsets and
// references are four bytes wide.
class BinaryPropertyList {
 public:
  // Adds an encoded object (see the makers below) and returns its index.
  std::uint32_t Add(std::string object) {
    objects_.push_back(std::move(object));
    return static_cast<std::uint32_t>(objects_.size() - 1);
  }
  // Replaces an object, so that a container can refer to itself.
  void Set(std::uint32_t index, std::string object) { objects_[index] = std::move(object); }

  static std::string Ascii(std::string_view text) {
    return Marker(0x5, text.size()) + std::string(text);
  }
  // Big-endian UTF-16 code units.
  static std::string Utf16(const std::u16string& text) {
    std::string object = Marker(0x6, text.size());
    for (char16_t unit : text) {
      object += static_cast<char>(unit >> 8);
      object += static_cast<char>(unit & 0xFF);
    }
    return object;
  }
  static std::string Array(const std::vector<std::uint32_t>& items) {
    return Marker(0xA, items.size()) + References(items);
  }
  static std::string Dictionary(const std::vector<std::uint32_t>& keys,
                                const std::vector<std::uint32_t>& values) {
    return Marker(0xD, keys.size()) + References(keys) + References(values);
  }

  std::string Encode(std::uint32_t root) const {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : objects_) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      out += object;
    }
    const std::uint64_t table = out.size();
    for (std::uint32_t offset : offsets) out += BigEndian(offset, 4);
    out += std::string(6, '\0') + '\x04' + '\x04';
    out += BigEndian(objects_.size(), 8) + BigEndian(root, 8) + BigEndian(table, 8);
    return out;
  }

 private:
  static std::string BigEndian(std::uint64_t value, int width) {
    std::string out;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
  }
  static std::string Marker(unsigned type, std::size_t count) {
    if (count < 15) return std::string(1, static_cast<char>((type << 4) | count));
    return std::string(1, static_cast<char>((type << 4) | 0xF)) + '\x12' + BigEndian(count, 4);
  }
  static std::string References(const std::vector<std::uint32_t>& items) {
    std::string out;
    for (std::uint32_t item : items) out += BigEndian(item, 4);
    return out;
  }

  std::vector<std::string> objects_;
};

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_
