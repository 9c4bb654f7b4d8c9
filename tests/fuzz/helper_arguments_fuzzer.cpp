// Fuzzes the privileged helper's command line: the input is split at NUL
// bytes into arguments, as the kernel hands them over. Every command line is
// either refused with the non-retryable "helper-arguments" error, or yields
// a request every value of which keeps the rules the root side relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/preflight_error.h"
#include "helper/helper_arguments.h"
#include "install/system_tool.h"
#include "manifest/release_rules.h"

namespace installer {
namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "helper argument invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckPath(const std::string& path) {
  Check(path.size() >= 2 && path.size() <= 4095 && path[0] == '/', "absolute and bounded");
  Check(IsUtf8(path), "UTF-8");
  Check(path.find("//") == std::string::npos, "no empty element");
  Check(path.back() != '/', "no trailing separator");
  Check(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos &&
            !path.ends_with("/.") && !path.ends_with("/.."),
        "no dot elements");
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte >= 0x20 && byte != 0x7F, "no control characters");
  }
  // The library's own reading of the path agrees that it is plain.
  const std::filesystem::path parsed(path);
  Check(parsed.is_absolute() && parsed.lexically_normal() == parsed, "normal form");
}

void RunOne(std::string_view input) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  HelperRequest request;
  try {
    request = ParseHelperArguments(arguments);
  } catch (const PreflightError& error) {
    Check(error.code == "helper-arguments", "only helper-arguments is thrown");
    Check(!error.retryable, "refusals are not retryable");
    return;
  }
  Check(arguments.size() == 5 && arguments[0] == "install", "the one command form");
  CheckPath(request.image.string());
  CheckPath(request.target.string());
  const std::string bundle = request.target.filename().string();
  Check(bundle == "澄岚绘境.app" || bundle == "VeloraInstallerTest.app", "product bundle");
  Check(ValidSha256(request.sha256), "digest");
  try {
    ValidateVersion(request.version, false);
  } catch (const PreflightError&) {
    Check(false, "version valid");
  }
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  installer::RunOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
