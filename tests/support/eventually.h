// Polling for a condition another process or thread brings about, for tests
// that have no event to wait on (a process appearing in /proc, a child
// finishing its launch).
#ifndef INSTALLER_TESTS_SUPPORT_EVENTUALLY_H_
#define INSTALLER_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <thread>

namespace installer::testing {

// True once `done` holds, polling every 5 ms for at most `timeout`; false
// when the time ran out, so that the test fails instead of hanging.
template <typename Condition>
bool Eventually(Condition done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_EVENTUALLY_H_
