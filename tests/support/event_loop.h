// Event-loop helpers for tests of event-driven code (services, the HTTP
// layer): the toolkit's base library and a console event loop, no display.
#ifndef INSTALLER_TESTS_SUPPORT_EVENT_LOOP_H_
#define INSTALLER_TESTS_SUPPORT_EVENT_LOOP_H_

#include <chrono>
#include <functional>

namespace installer::testing {

// Initialises the toolkit's base library once for the whole test program
// (idempotent; the running loop functions call it themselves).
void InitializeToolkit();

// Runs a console event loop (pending events, thread events, timers) until
// `done` returns true or `timeout` has passed. Returns the last `done()`.
bool RunEventLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the event loop for `duration`, e.g. to see that nothing more arrives.
void RunEventLoopFor(std::chrono::milliseconds duration);

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_EVENT_LOOP_H_
