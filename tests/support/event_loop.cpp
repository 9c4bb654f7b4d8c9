#include "support/event_loop.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <memory>

namespace installer::testing {

void InitializeToolkit() {
  // Kept for the life of the process: the toolkit is shut down at exit.
  static wxInitializer* initializer = new wxInitializer();
  (void)initializer;
}

bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  InitializeToolkit();
  std::unique_ptr<wxEventLoopBase> own;
  std::unique_ptr<wxEventLoopActivator> activator;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    // The base library's own loop: these tests need no display, and the
    // GUI toolkit's loop would need one.
    own = std::make_unique<wxConsoleEventLoop>();
    activator = std::make_unique<wxEventLoopActivator>(own.get());
    loop = own.get();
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
