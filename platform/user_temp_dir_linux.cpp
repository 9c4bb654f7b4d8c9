#include "platform/user_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace installer::platform {

std::string UserTempDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat status;
  if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &status) == 0 &&
      S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
      (status.st_mode & 07777) == 0700) {
    return runtime;
  }
  return "/tmp";
}

}  // namespace installer::platform
