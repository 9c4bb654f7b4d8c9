// The bounded look at a property list's shape that comes before libplist
// sees it. libplist recurses once per level of nesting, re-reads a binary
// object each time it is referenced, moves the rest of an XML text once per
// entity, and aborts in its string getters on text with an embedded NUL; so
// a document is handed to it only when this look, linear in the input and
// never recursing deeper than the limit, finds it within the limits of any
// real Info.plist. Internal to the property-list reader.
#ifndef INSTALLER_PLATFORM_PROPERTY_LIST_SHAPE_H_
#define INSTALLER_PLATFORM_PROPERTY_LIST_SHAPE_H_

#include <cstdint>
#include <string_view>

namespace installer {

// Containers inside containers (a top-level dictionary is level 1; in XML
// the <plist> element and a leaf element add one level each).
inline constexpr int kMaxPropertyListNesting = 32;
// Values after every binary reference is read as a copy (libplist's view).
inline constexpr std::uint64_t kMaxPropertyListValues = 131072;
// Bytes of text and data after every binary reference is read as a copy.
inline constexpr std::uint64_t kMaxPropertyListPayloadBytes = 8u << 20;
// Bytes moved by entity expansion in XML text (entities times text length).
inline constexpr std::uint64_t kMaxPropertyListEntityWork = 16u << 20;

// "bplist00" documents: the trailer, the offset table and every object
// reachable from the root are inside the document, no reference cycle, no
// string with a U+0000 or a lone UTF-16 surrogate, dictionary keys are
// strings, and the limits above.
bool BinaryPropertyListIsBounded(std::string_view data);

// Anything else is read as XML: no NUL byte, no character reference that is
// not a plain decimal or hexadecimal number from 1 to 0x10FFFF, no markup
// inside comments, declarations or CDATA, and the limits above.
bool XmlPropertyListIsBounded(std::string_view data);

}  // namespace installer

#endif  // INSTALLER_PLATFORM_PROPERTY_LIST_SHAPE_H_
