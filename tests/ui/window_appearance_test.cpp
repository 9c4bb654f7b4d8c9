// How the drawn window reads: the close control on light and dark pages, the
// exit panel over different pictures, the strength of the action button,
// every state at double density, and button faces that match the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "app/location_controller.h"
#include "app/program/screenshot_states.h"
#include "ui/location_frame.h"
#include "screenshot_state_names.h"
#include "wx_test_environment.h"

namespace installer {
namespace {

using installer::testing::Pump;
using installer::testing::ScreenshotStateNames;
using installer::testing::TestAssetsDir;

double Luma(const wxImage& image, int x, int y) {
  return 0.299 * image.GetRed(x, y) + 0.587 * image.GetGreen(x, y) + 0.114 * image.GetBlue(x, y);
}

// Mean luma and mean chroma (largest minus smallest channel) over a
// rectangle, leaving out the columns from skip_left to skip_right (a label).
struct Tone {
  double luma = 0;
  double chroma = 0;
};
Tone MeanTone(const wxImage& image, const wxRect& r, int skip_left, int skip_right) {
  Tone tone;
  int n = 0;
  for (int y = r.y; y < r.GetBottom(); ++y) {
    for (int x = r.x; x < r.GetRight(); ++x) {
      if (x >= skip_left && x <= skip_right) continue;
      int red = image.GetRed(x, y), green = image.GetGreen(x, y), blue = image.GetBlue(x, y);
      tone.luma += Luma(image, x, y);
      tone.chroma += std::max({red, green, blue}) - std::min({red, green, blue});
      ++n;
    }
  }
  tone.luma /= n;
  tone.chroma /= n;
  return tone;
}

// Equal within one level per channel: an edge anti-aliased at another
// offset of the same drawing may round the other way.
bool SamePixels(const wxImage& a, const wxImage& b) {
  if (a.GetSize() != b.GetSize() || a.HasAlpha() != b.HasAlpha()) return false;
  size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
  for (size_t i = 0; i < n * 3; ++i) {
    if (std::abs(a.GetData()[i] - b.GetData()[i]) > 1) return false;
  }
  for (size_t i = 0; a.HasAlpha() && i < n; ++i) {
    if (std::abs(a.GetAlpha()[i] - b.GetAlpha()[i]) > 1) return false;
  }
  return true;
}

class WindowAppearanceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (frame != nullptr) frame->Destroy();
    Pump();
  }

  // The window in a fabricated state, as the screenshot builds show it
  // (with the help link the program offers).
  void Open(const char* state_name) {
    controller = std::make_unique<LocationController>();
    controller->location = "/Applications/";
    controller->on_help_requested = [] {};
    ASSERT_TRUE(SetGrabState(controller->state, state_name)) << state_name;
    frame = new LocationFrame(*controller, TestAssetsDir(), installer::testing::kTestFont, {},
                              true);
    ASSERT_TRUE(frame->images_ok);
    frame->Show();
  }

  void Close() {
    frame->Destroy();
    frame = nullptr;
    Pump();
  }

  wxImage Render(double scale = 1.0) { return frame->RenderBitmap(scale).ConvertToImage(); }

  std::unique_ptr<LocationController> controller;
  LocationFrame* frame = nullptr;
};

// The close control is a live control on the light pages and on the dark
// slides alike: a bright disc with a dark cross, never a grey on grey.
TEST_F(WindowAppearanceTest, CloseControlStandsOutOnEveryPage) {
  for (const char* state : {"location", "skin", "blemish", "background", "error", "cancelled"}) {
    SCOPED_TRACE(state);
    Open(state);
    wxImage image = Render();
    double cross = Luma(image, 716, 28);  // where the two strokes meet
    for (wxPoint disc : {wxPoint(716, 20), wxPoint(716, 36), wxPoint(708, 28), wxPoint(724, 28)}) {
      double luma = Luma(image, disc.x, disc.y);
      EXPECT_GE(luma, 225) << "disc at " << disc.x << "," << disc.y;
      EXPECT_GE(luma - cross, 150) << "cross against disc at " << disc.x << "," << disc.y;
    }
    Close();
  }
}

// Nothing of the picture behind shows through the exit panel: over two
// different slides its inside is the same, pixel for pixel, in both forms
// (cancellable and not); and a rim sets it off from the dark slide.
TEST_F(WindowAppearanceTest, ExitPanelIsOpaqueWithAClearEdge) {
  const wxRect inside(217 + 4, 180 + 4, 310 - 8, 140 - 8);  // clear of the rounded corners
  for (const char* state : {"exit", "exit-installing"}) {
    SCOPED_TRACE(state);
    Open(state);
    wxImage first = Render().GetSubImage(inside);
    controller->state.SelectSlide(3);
    wxImage other = Render().GetSubImage(inside);
    EXPECT_TRUE(SamePixels(first, other)) << "the slide shows through the panel";

    wxImage image = Render();
    EXPECT_GE(Luma(image, 300, 180) - Luma(image, 300, 178), 30) << "top edge on the dark slide";
    EXPECT_GE(Luma(image, 217, 250) - Luma(image, 215, 250), 30) << "left edge on the dark slide";
    Close();
  }
}

// The result pages' action button has the install button's strength: as
// colourful, and not much lighter, against the same white page.
TEST_F(WindowAppearanceTest, ActionButtonIsAsStrongAsTheInstallButton) {
  const wxRect face(252 + 24, 380 + 8, 240 - 48, 48 - 16);  // inside the rounded ends
  Open("location");
  Tone install = MeanTone(Render(), face, 300, 444);  // without "立即安装"
  Close();
  for (const char* state : {"error", "cancelled", "launch-error"}) {
    SCOPED_TRACE(state);
    Open(state);
    Tone action = MeanTone(Render(), face, 300, 444);  // without the label
    EXPECT_GE(action.chroma, 0.85 * install.chroma) << action.chroma << " vs " << install.chroma;
    EXPECT_LE(action.luma, install.luma + 45) << action.luma << " vs " << install.luma;
    Close();
  }
}

// Every state drawn at double density (written beside the 1x screenshots for
// a person to look at) is the 1x picture in finer detail: halved, it agrees
// with the 1x render everywhere but at glyph and edge anti-aliasing.
TEST_F(WindowAppearanceTest, EveryStateAtDoubleDensityMatchesItsSingleDensityPicture) {
  for (const std::string& state : ScreenshotStateNames()) {
    SCOPED_TRACE(state);
    Open(state.c_str());
    wxImage single = Render(1.0);
    wxImage twice = Render(2.0);
    ASSERT_EQ(twice.GetSize(), wxSize(1488, 1000));
    std::string path = std::string(INSTALLER_UI_SCREENSHOT_DIR) + "/" + state + "@2x.png";
    EXPECT_TRUE(twice.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;

    wxImage halved = twice.Scale(744, 500, wxIMAGE_QUALITY_BOX_AVERAGE);
    double difference = 0;
    int far_off = 0;
    for (int y = 0; y < 500; ++y) {
      for (int x = 0; x < 744; ++x) {
        double d = std::abs(Luma(halved, x, y) - Luma(single, x, y));
        difference += d;
        far_off += d > 60;
      }
    }
    EXPECT_LT(difference / (744 * 500), 2.5);
    EXPECT_LT(far_off, 744 * 500 / 50) << "pixels that disagree strongly";
    Close();
  }
}

// A button face is the surface under the button: rendered on its own it has
// exactly the pixels a render of the whole surface has there, at 1x and 2x.
TEST_F(WindowAppearanceTest, ButtonFacesAreTheSurfaceUnderThem) {
  for (const char* state : {"location", "skin", "error", "exit", "exit-installing", "launch-error"}) {
    SCOPED_TRACE(state);
    Open(state);
    frame->screenshot = false;  // with the focus ring, which faces carry too
    frame->FocusControl(frame->controls[kPrimaryControl]->IsShown() ? kPrimaryControl
                                                                     : kCloseControl);
    wxImage whole = Render(1.0);
    wxImage whole_2x = Render(2.0);
    int compared = 0;
    for (int i = 0; i < kControlCount; ++i) {
      if (!frame->controls[i]->IsShown()) continue;
      SCOPED_TRACE(i);
      wxRect rect = frame->ControlRect(i);
      wxRect rect_2x(rect.x * 2, rect.y * 2, rect.width * 2, rect.height * 2);
      EXPECT_TRUE(SamePixels(frame->RenderArea(rect, 1.0).ConvertToImage(), whole.GetSubImage(rect)));
      EXPECT_TRUE(
          SamePixels(frame->RenderArea(rect, 2.0).ConvertToImage(), whole_2x.GetSubImage(rect_2x)));
      EXPECT_TRUE(SamePixels(frame->controls[i]->GetBitmapLabel().ConvertToImage(),
                             whole.GetSubImage(rect)))
          << "the face shown at this display's scale";
      ++compared;
    }
    EXPECT_GE(compared, 2);
    Close();
  }
}

}  // namespace
}  // namespace installer
