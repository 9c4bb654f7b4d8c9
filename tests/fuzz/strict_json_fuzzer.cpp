// Fuzzes the strict JSON reader under limits taken from the input: what it
// accepts is one JSON value that nlohmann reads alike, lies within the
// depth limit, holds no key twice, and reads back unchanged from its own
// compact text; the size fault is exactly the size rule.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "manifest/strict_json.h"

namespace installer {
namespace {

using fuzz::Check;

// The deepest key or value below `value`, the value itself at `depth`.
int Depth(const nlohmann::json& value, int depth) {
  int deepest = depth;
  if (value.is_structured()) {
    for (const nlohmann::json& child : value) deepest = std::max(deepest, Depth(child, depth + 1));
  }
  return deepest;
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  fuzz::Input input(data, size);
  const int max_depth = input.Byte() % 40;
  const size_t max_bytes = 1 + input.Number(2);
  const std::string_view text = input.Rest();

  const StrictJsonResult result = ReadStrictJson(text, {max_bytes, max_depth});
  const bool size_ok = !text.empty() && text.size() <= max_bytes;
  Check((result.fault == StrictJsonFault::kSize) == !size_ok, "size fault is the size rule");
  if (result.fault != StrictJsonFault::kNone) {
    Check(result.value.is_null(), "no value with a fault");
    return 0;
  }
  // nlohmann alone (no comments) reads the same document.
  const nlohmann::json plain = nlohmann::json::parse(text, nullptr, false, false);
  Check(!plain.is_discarded(), "accepted text is JSON");
  Check(plain == result.value, "same value as nlohmann");
  Check(Depth(result.value, 0) <= max_depth, "within the depth limit");

  // Its own compact text reads back to the same value (a duplicate key
  // would have lost a member and changed the size of an object).
  const std::string again = result.value.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::strict);
  const StrictJsonResult reread = ReadStrictJson(again, {again.size(), max_depth});
  Check(reread.fault == StrictJsonFault::kNone, "compact text accepted");
  Check(reread.value == result.value, "compact text reads back");
  return 0;
}
