// The two members of an application bundle that starting and finding a
// running application look at: Contents/Info.plist and the main executable
// (a real fixture program). Signed product bundles come from the bundle
// maker; these tests need no signature.
#ifndef INSTALLER_TESTS_PLATFORM_APP_BUNDLE_LAYOUT_H_
#define INSTALLER_TESTS_PLATFORM_APP_BUNDLE_LAYOUT_H_

#include <plist/plist.h>

#include <filesystem>
#include <string>

#include "support/property_list_encoding.h"
#include "support/temp_dir.h"

namespace installer::testing {

inline std::filesystem::path LayOutAppBundle(const std::filesystem::path& bundle,
                                             const std::string& identifier,
                                             const std::filesystem::path& program,
                                             const std::string& executable = "app") {
  plist_t info = plist_new_dict();
  plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
  plist_dict_set_item(info, "CFBundleExecutable", plist_new_string(executable.c_str()));
  WriteFile(bundle / "Contents" / "Info.plist", EncodePropertyList(info, false));
  plist_free(info);
  const std::filesystem::path target = bundle / "Contents" / "MacOS" / executable;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(program, target);
  std::filesystem::permissions(target, std::filesystem::perms(0755));
  return target;
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_PLATFORM_APP_BUNDLE_LAYOUT_H_
