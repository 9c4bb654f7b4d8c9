// Property lists through libplist, which reads both the XML and the binary
// encoding, as CoreFoundation does on macOS. libplist is only trusted with
// documents whose shape has been checked first (property_list_shape.h), and
// text is read with its length: its C-string getters assert on a U+0000.
#include "platform/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/property_list_shape.h"
#include "platform/unicode.h"

namespace installer {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

struct MallocDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocText = std::unique_ptr<char, MallocDeleter>;

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kMaxPropertyListBytes = 1 << 20;

PlistHandle Parse(std::string_view data) {
  plist_t raw = nullptr;
  if (data.starts_with(kBinaryMagic)) {
    if (!BinaryPropertyListIsBounded(data)) return nullptr;
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &raw);
  } else {
    if (!XmlPropertyListIsBounded(data)) return nullptr;
    plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &raw);
  }
  return PlistHandle(raw);
}

}  // namespace

PropertyListDictionary ParsePropertyListDictionary(std::string_view data) {
  // Info.plist is read whole and is never larger; the bound also keeps the
  // length within libplist's 32-bit size.
  if (data.empty() || data.size() > kMaxPropertyListBytes) return {};
  const PlistHandle root = Parse(data);
  if (root == nullptr || plist_get_node_type(root.get()) != PLIST_DICT) return {};

  PropertyListDictionary result;
  std::unique_ptr<void, MallocDeleter> iter;
  {
    plist_dict_iter raw_iter = nullptr;
    plist_dict_new_iter(root.get(), &raw_iter);
    iter.reset(raw_iter);
  }
  if (iter == nullptr) return {};
  while (true) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    // The shape check refused every key with a U+0000, so the key getter's
    // own assertion holds.
    plist_dict_next_item(root.get(), iter.get(), &raw_key, &value);
    MallocText key(raw_key);
    if (key == nullptr || value == nullptr) break;
    // Text is UTF-8 on the way out; bytes that are not (raw in XML, or
    // high bytes in a binary ASCII string) would be read differently by
    // every other reader, so the file is refused instead.
    if (!platform::IsUtf8(key.get())) return {};
    std::optional<std::string> text;
    if (plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* bytes = plist_get_string_ptr(value, &length);
      // A value cut at a NUL would pass for another text: refuse the file.
      if (bytes == nullptr || std::memchr(bytes, 0, length) != nullptr) return {};
      text.emplace(bytes, length);
      if (!platform::IsUtf8(*text)) return {};
    }
    // Two readers that disagree on which of two equal keys counts must not
    // both be able to read this file: refuse it.
    if (!result.emplace(key.get(), std::move(text)).second) return {};
  }
  return result;
}

}  // namespace installer
