// The toolkit set up once per test program, under the display the test
// environment provides, with its assertion failures turned into test failures.
#ifndef INSTALLER_TESTS_UI_WX_TEST_ENVIRONMENT_H_
#define INSTALLER_TESTS_UI_WX_TEST_ENVIRONMENT_H_

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/string.h>

namespace installer::testing {

// Runs the toolkit's pending events, idle processing and delayed deletions.
void Pump();

// The directory with a picture for every asset name (stand-ins where the
// source tree has no artwork yet).
wxString TestAssetsDir();

inline constexpr const char* kTestFont = "Noto Sans CJK SC";

// True when pixel (x, y) of `image` is within `tolerance` of the colour in
// each channel; prints the pixel otherwise.
::testing::AssertionResult PixelNear(const wxImage& image, int x, int y, int r, int g, int b,
                                     int tolerance = 3);

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_UI_WX_TEST_ENVIRONMENT_H_
