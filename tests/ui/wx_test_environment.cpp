#include <gtest/gtest.h>

#include "wx_test_environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/wx.h>

namespace installer::testing {
namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// A failed toolkit assertion fails the running test and is printed, never
// shown in a blocking dialog.
void FailOnAssertion(const wxString& file, int line, const wxString& function,
                     const wxString& condition, const wxString& message) {
  std::fprintf(stderr, "toolkit assertion failed at %s:%d in %s: %s %s\n",
               file.utf8_str().data(), line, function.utf8_str().data(),
               condition.utf8_str().data(), message.utf8_str().data());
  ADD_FAILURE() << "toolkit assertion: " << condition.utf8_str().data() << " "
                << message.utf8_str().data() << " at " << file.utf8_str().data() << ":" << line;
}

// The display server is shared by everything on it: the pointer and its
// grabs, the keyboard focus, the stacking of windows and the clipboard. A
// test that drags (and so grabs the pointer) or synthesizes clicks and keys
// would steer the windows of a test running beside it on the same display,
// so each test program starts an X server of its own. Xvfb picks a free
// display number itself (-displayfd) and writes it once it accepts
// connections; it is told to end when this process ends, even by a crash.
class PrivateDisplay {
 public:
  // False when no X server could be started (the shared display is used).
  bool Start() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      // dup2 onto descriptor 3 clears close-on-exec there; when the pipe
      // already is descriptor 3 it is cleared by hand.
      if (ready[1] == 3) {
        fcntl(3, F_SETFD, 0);
      } else if (dup2(ready[1], 3) != 3) {
        _exit(127);
      }
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      // -ac: programs the tests start as the unprivileged account draw here too.
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-ac", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c;
    for (;;) {
      ssize_t got = read(ready[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!display_.Start()) {
      std::fprintf(stderr, "no X server of its own (Xvfb): the window tests share DISPLAY\n");
    }
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (scripts/test-env)";
    wxApp::SetInstance(new TestApp());
    static int argc = 1;
    static wxChar program[] = wxT("ui_tests");
    static wxChar* argv[] = {program, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit could not start";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxSetAssertHandler(FailOnAssertion);
    delete wxLog::SetActiveTarget(new wxLogStderr());
    wxImage::AddHandler(new wxPNGHandler);
  }
  void TearDown() override {
    Pump();
    wxTheApp->OnExit();
    wxEntryCleanup();
    display_.Stop();
  }

 private:
  PrivateDisplay display_;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment());

}  // namespace

void Pump() {
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
  }
}

wxString TestAssetsDir() { return wxString::FromUTF8(INSTALLER_UI_ASSETS); }

::testing::AssertionResult PixelNear(const wxImage& image, int x, int y, int r, int g, int b,
                                     int tolerance) {
  int pr = image.GetRed(x, y), pg = image.GetGreen(x, y), pb = image.GetBlue(x, y);
  if (std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance &&
      std::abs(pb - b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << pr << ", "
                                       << pg << ", " << pb << "), expected (" << r << ", " << g
                                       << ", " << b << ") within " << tolerance;
}

}  // namespace installer::testing
