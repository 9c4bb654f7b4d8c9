#include "preflight/cancel_check.h"

#include "app/preflight_error.h"

namespace installer {

void CheckCancel(const std::atomic<bool>& cancel) {
  if (cancel.load()) throw PreflightError("cancelled", "已取消预检。", false);
}

}  // namespace installer
