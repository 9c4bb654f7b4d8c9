// The names of the states the screenshot builds picture, for the tests that
// go through every one of them. The list is the one tests/ui/CMakeLists.txt
// makes the builds from, handed over as INSTALLER_UI_SCREENSHOT_STATES
// (names separated by commas), so a state added there is tested here too.
#ifndef INSTALLER_TESTS_UI_SCREENSHOT_STATE_NAMES_H_
#define INSTALLER_TESTS_UI_SCREENSHOT_STATE_NAMES_H_

#include <algorithm>
#include <string>
#include <vector>

namespace installer::testing {

inline const std::vector<std::string>& ScreenshotStateNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> split;
    const std::string list = INSTALLER_UI_SCREENSHOT_STATES;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      split.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
    return split;
  }();
  return names;
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_UI_SCREENSHOT_STATE_NAMES_H_
