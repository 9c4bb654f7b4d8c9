#include "support/event_loop.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

namespace installer::testing {

void InitializeToolkit() {
  // Kept for the life of the process: the toolkit is shut down at exit.
  static wxInitializer* initializer = new wxInitializer();
  (void)initializer;
}

bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  InitializeToolkit();
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    // The base library's own loop: these tests need no display, and the
    // GUI toolkit's loop would need one. It is made active once and never
    // destroyed: a transfer thread that queues an event wakes the active
    // loop, and may do so at any moment, also between two calls here.
    static wxEventLoopBase* const console_loop = [] {
      wxEventLoopBase* created = new wxConsoleEventLoop();
      wxEventLoopBase::SetActive(created);
      return created;
    }();
    loop = console_loop;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    loop->DispatchTimeout(5);
  }
}

void RunEventLoopFor(std::chrono::milliseconds duration) {
  RunEventLoopUntil([] { return false; }, duration);
}

}  // namespace installer::testing
