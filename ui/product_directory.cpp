#include "ui/product_directory.h"

#include <system_error>

namespace installer {
namespace {

const char kProductFolder[] = "澄岚绘境";
const char kInstallMarker[] = ".velora-cindral-pelmark-install.json";

std::filesystem::path FromUtf8(const char* text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text)));
}

}  // namespace

std::filesystem::path ProductDirectory(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path n = path.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();  // drop a trailing separator

  if (n == n.root_path() && !n.empty()) return n / FromUtf8(kProductFolder);
  if (n.filename() == FromUtf8(kProductFolder)) return path;

  std::error_code ec;
  if (!fs::is_directory(n, ec)) return path;
  fs::directory_iterator it(n, ec);
  if (ec || it == fs::directory_iterator()) return path;  // unreadable or empty
  fs::file_type marker = fs::symlink_status(n / kInstallMarker, ec).type();
  if (marker != fs::file_type::not_found) return path;  // our install, or unknown
  return n / FromUtf8(kProductFolder);
}

}  // namespace installer
