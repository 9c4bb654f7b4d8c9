// Property lists (an application's Info.plist), in either of the two
// encodings the system writes: XML and binary.
#ifndef INSTALLER_PLATFORM_PROPERTY_LIST_H_
#define INSTALLER_PLATFORM_PROPERTY_LIST_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The top-level members of a property-list dictionary. A member whose value
// is a string maps to that string (UTF-8); a member of any other type maps to
// nullopt, so a caller can tell "absent" from "present but not a string".
using PropertyListDictionary = std::map<std::string, std::optional<std::string>>;

// Parses `data` as a property list in XML or binary form. Anything that is
// not a well-formed property list whose top-level value is a dictionary
// yields an empty dictionary: callers treat an unreadable file like one that
// lacks the keys they need. So does a document no real Info.plist looks
// like: larger than 1 MiB, nested more than 32 containers deep, expanding to
// more than 131072 values, a text or key with a U+0000 in it or that is not
// well-formed UTF-8, or a key twice.
// Time and memory stay bounded for any input. Never throws for malformed
// input.
PropertyListDictionary ParsePropertyListDictionary(std::string_view data);

}  // namespace installer

#endif  // INSTALLER_PLATFORM_PROPERTY_LIST_H_
