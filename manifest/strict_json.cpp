#include "manifest/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace installer {
namespace {

// Thrown from the parser callback to stop the parse at the offending event;
// returning false there would only drop the value and carry on.
struct FilterAbort {
  StrictJsonFault fault;
};

// Sees every parse event with its depth: refuses events nested deeper than
// the limit and keys repeated within their object. Keeps every value.
class StrictFilter {
 public:
  explicit StrictFilter(int max_depth) : max_depth_(max_depth) {}

  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (depth > max_depth_) throw FilterAbort{StrictJsonFault::kTooDeep};
    switch (event) {
      case Event::object_start:
        key_sets_.emplace_back();
        break;
      case Event::object_end:
        key_sets_.pop_back();
        break;
      case Event::key:
        // Keys arrive unescaped, so "a" and "\u0061" are the same key.
        if (!key_sets_.back().insert(parsed.get_ref<const std::string&>()).second) {
          throw FilterAbort{StrictJsonFault::kDuplicateKey};
        }
        break;
      default:
        break;
    }
    return true;
  }

 private:
  const int max_depth_;
  std::vector<std::set<std::string>> key_sets_;
};

}  // namespace

StrictJsonResult ReadStrictJson(std::string_view text, const StrictJsonLimits& limits) {
  StrictJsonResult result;
  if (text.empty() || text.size() > limits.max_bytes) {
    result.fault = StrictJsonFault::kSize;
    return result;
  }
  // The JSON library reads a NUL byte as the end of the input (so trailing
  // bytes after one would be ignored) and skips a leading byte-order mark.
  // Neither belongs in a document of exactly one value.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    result.fault = StrictJsonFault::kSyntax;
    return result;
  }
  StrictFilter filter(limits.max_depth);
  try {
    result.value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&filter](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          return filter(depth, event, parsed);
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const FilterAbort& abort) {
    result.fault = abort.fault;
    result.value = nullptr;
  } catch (const nlohmann::json::exception&) {
    result.fault = StrictJsonFault::kSyntax;
    result.value = nullptr;
  }
  return result;
}

}  // namespace installer
