#include <gtest/gtest.h>

#include "wx_test_environment.h"

#include <cstdio>
#include <cstdlib>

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

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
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
  }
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
