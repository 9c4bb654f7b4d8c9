// The cancellation point of the preflight worker.
#ifndef INSTALLER_PREFLIGHT_CANCEL_CHECK_H_
#define INSTALLER_PREFLIGHT_CANCEL_CHECK_H_

#include <atomic>

namespace installer {

// Throws "cancelled" when `cancel` is set.
void CheckCancel(const std::atomic<bool>& cancel);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_CANCEL_CHECK_H_
