// Strict JSON reading, shared by every JSON reader of the installer: exactly
// one value, no comments, valid UTF-8, numbers typed by their literal, a size
// and a nesting limit chosen by the caller, and no key twice in one object.
// Each reader maps the fault it gets back to its own error message.
#ifndef INSTALLER_MANIFEST_STRICT_JSON_H_
#define INSTALLER_MANIFEST_STRICT_JSON_H_

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace installer {

struct StrictJsonLimits {
  size_t max_bytes = 0;  // the text must be 1 to max_bytes bytes long
  int max_depth = 0;     // the top-level value has depth 0
};

enum class StrictJsonFault {
  kNone,
  kSize,          // empty, or longer than max_bytes; checked before parsing
  kSyntax,        // not exactly one JSON value, a comment, invalid UTF-8, ...
  kDuplicateKey,  // a key repeated within one object
  kTooDeep,       // a key or value nested deeper than max_depth
};

struct StrictJsonResult {
  StrictJsonFault fault = StrictJsonFault::kNone;
  nlohmann::json value;  // the whole document when fault is kNone
};

// Parses `text` (raw bytes, expected UTF-8). Never throws for anything the
// text contains; the first fault in text order is reported. Integers that
// fit are number_unsigned (non-negative) or number_integer (negative); a
// literal with a fraction or exponent is number_float.
StrictJsonResult ReadStrictJson(std::string_view text, const StrictJsonLimits& limits);

}  // namespace installer

#endif  // INSTALLER_MANIFEST_STRICT_JSON_H_
