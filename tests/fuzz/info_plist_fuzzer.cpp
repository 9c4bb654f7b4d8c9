// Fuzzes the Info.plist reader with XML and binary documents: it never
// aborts, never takes long, and what it accepts holds no NUL in a key or a
// text and reads back alike when libplist writes it out again in either
// encoding.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/property_list.h"

namespace installer {
namespace {

using fuzz::Check;

std::string Encode(const PropertyListDictionary& dict, bool binary) {
  plist_t root = plist_new_dict();
  for (const auto& [key, value] : dict) {
    plist_dict_set_item(root, key.c_str(),
                        value ? plist_new_string(value->c_str()) : plist_new_bool(1));
  }
  char* out = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &out, &length);
  } else {
    plist_to_xml(root, &out, &length);
  }
  plist_free(root);
  Check(out != nullptr, "libplist writes the dictionary");
  std::string text(out, length);
  std::free(out);
  return text;
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PropertyListDictionary dict = ParsePropertyListDictionary(text);
  if (dict.empty()) return 0;
  for (const auto& [key, value] : dict) {
    Check(key.find('\0') == std::string::npos, "no NUL in a key");
    Check(!value || value->find('\0') == std::string::npos, "no NUL in a text");
  }
  for (bool binary : {false, true}) {
    Check(ParsePropertyListDictionary(Encode(dict, binary)) == dict, "reads back alike");
  }
  return 0;
}
