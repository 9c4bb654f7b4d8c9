// Property lists through libplist, which reads both the XML and the binary
// encoding, as CoreFoundation does on macOS.
#include "platform/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace installer {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

struct MallocDeleter {
  void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, MallocDeleter>;

}  // namespace

PropertyListDictionary ParsePropertyListDictionary(std::string_view data) {
  PropertyListDictionary result;
  // libplist takes a 32-bit length and refuses empty input on its own terms;
  // answer both cases here so that it only ever sees a plausible document.
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return result;

  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  PlistHandle root(raw);
  if (root == nullptr || plist_get_node_type(root.get()) != PLIST_DICT) return result;

  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root.get(), &iter);
  if (iter == nullptr) return result;
  while (true) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iter, &raw_key, &value);
    MallocText key(raw_key);
    if (key == nullptr) break;
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      char* raw_text = nullptr;
      plist_get_string_val(value, &raw_text);
      MallocText text(raw_text);
      result[key.get()] = std::string(text ? text.get() : "");
    } else {
      result[key.get()] = std::nullopt;
    }
  }
  std::free(iter);
  return result;
}

}  // namespace installer
