// One run of the privileged helper, apart from the process around it so
// that tests can drive it: judge the command line, check the tools it will
// run, and install the disk image at the target.
#ifndef INSTALLER_HELPER_HELPER_RUN_H_
#define INSTALLER_HELPER_HELPER_RUN_H_

#include <string>
#include <vector>

namespace installer {

struct HelperOutcome {
  int exit_status = 1;
  // One line: "installed VERSION" on success, else the error's code, a
  // space and its message.
  std::string line;
};

// Runs `arguments` (everything after the program path). Never throws.
HelperOutcome RunHelper(const std::vector<std::string>& arguments);

}  // namespace installer

#endif  // INSTALLER_HELPER_HELPER_RUN_H_
