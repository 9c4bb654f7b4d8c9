#include "install/durable_sync.h"

#include <unistd.h>

#include "app/preflight_error.h"

namespace installer {

void DurableSync(int fd) {
  // Linux has no separate full-sync request: fsync already asks the device
  // to write its cache through, which is what the full sync adds elsewhere.
  Require(::fsync(fd) == 0, "install-sync", "同步安装记录失败。");
}

}  // namespace installer
