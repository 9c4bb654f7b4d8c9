// Property lists written by a real writer (libplist), so tests read back
// both encodings as macOS would produce them rather than text typed by hand.
#ifndef INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_
#define INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_PROPERTY_LIST_ENCODING_H_
