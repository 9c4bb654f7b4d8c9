// The window in process, under the test display: its controls, keyboard
// rules, stage presentation and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "app/location_controller.h"
#include "ui/location_frame.h"
#include "wx_test_environment.h"

namespace installer {
namespace {

using installer::testing::Pump;
using installer::testing::PixelNear;
using installer::testing::TestAssetsDir;
namespace fs = std::filesystem;

InstallStatus Status(Stage stage, bool retryable = false, const char* code = "") {
  InstallStatus s;
  s.stage = stage;
  s.retryable = retryable;
  s.code = code;
  return s;
}

class LocationFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.on_install_requested = [this](const wxString& where) { requested.push_back(where); };
    controller.state.on_cancel = [this] { ++cancels; };
  }

  void TearDown() override {
    if (frame != nullptr && Alive()) frame->Destroy();
    Pump();
  }

  void Open(bool screenshot = false, const wxString& assets = TestAssetsDir()) {
    frame = new LocationFrame(
        controller, assets, installer::testing::kTestFont,
        [this](wxWindow*, const wxString& current) -> std::optional<wxString> {
          chooser_saw.push_back(current);
          return chooser_answer;
        },
        screenshot);
    ASSERT_TRUE(frame->images_ok);
    frame->Show();
  }

  bool Alive() const { return wxTopLevelWindows.Find(frame) != nullptr; }

  void Key(int code, int modifiers = wxMOD_NONE) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = code;
    event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
    event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
  }

  void Click(int index) {
    wxCommandEvent click(wxEVT_BUTTON, frame->controls[index]->GetId());
    click.SetEventObject(frame->controls[index]);
    frame->controls[index]->HandleWindowEvent(click);
  }

  std::vector<int> Shown() const {
    std::vector<int> shown;
    for (int i = 0; i < kControlCount; ++i) {
      if (frame->controls[i]->IsShown()) shown.push_back(i);
    }
    return shown;
  }

  std::string Name(int index) const {
    return std::string(frame->controls[index]->GetName().utf8_str());
  }

  LocationController controller;
  LocationFrame* frame = nullptr;
  std::vector<wxString> requested;
  std::vector<wxString> chooser_saw;
  std::optional<wxString> chooser_answer;
  int cancels = 0;
};

TEST_F(LocationFrameTest, ControlsTable) {
  Open();
  struct Row {
    int id;
    const char* label;
    wxRect rect;
  };
  const Row rows[kControlCount] = {
      {6000, "安装位置", {162, 296, 386, 40}},  {6001, "选择安装目录", {548, 300, 32, 32}},
      {6002, "安装", {252, 380, 240, 48}},       {6003, "关闭", {704, 16, 24, 24}},
      {6005, "质感磨皮", {342, 422, 20, 22}},    {6006, "面部祛瑕疵", {362, 422, 10, 22}},
      {6007, "面部塑形", {372, 422, 10, 22}},    {6008, "智能调色", {382, 422, 10, 22}},
      {6009, "换背景", {392, 422, 10, 22}},      {6010, "重试启动", {252, 380, 240, 48}},
      {6011, "安装帮助与完整包", {243, 436, 258, 28}}, {6012, "取消安装", {364, 271, 68, 28}},
  };
  for (int i = 0; i < kControlCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame->controls[i]->GetId(), rows[i].id);
    EXPECT_EQ(Name(i), rows[i].label);
    EXPECT_EQ(frame->controls[i]->GetRect(), rows[i].rect);
  }
  EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(frame->editor->GetId(), 6004);
  EXPECT_EQ(frame->editor->GetName(), wxString(L"安装位置"));
  EXPECT_FALSE(frame->editor->IsShown());
  EXPECT_EQ(frame->GetClientSize(), wxSize(744, 500));
  EXPECT_EQ(frame->focus_index, -1);
  EXPECT_EQ(frame->controls[kLocationControl]->GetToolTipText(), wxString("/Applications/"));

  // The dots follow the slide: the current one is 20 wide, the rest 10.
  controller.state.SetStatus(Status(Stage::Downloading));
  controller.state.SelectSlide(2);
  EXPECT_EQ(frame->controls[4]->GetRect(), wxRect(342, 422, 10, 22));
  EXPECT_EQ(frame->controls[6]->GetRect(), wxRect(362, 422, 20, 22));
  EXPECT_EQ(frame->controls[7]->GetRect(), wxRect(382, 422, 10, 22));
  EXPECT_EQ(frame->controls[8]->GetRect(), wxRect(392, 422, 10, 22));
}

TEST_F(LocationFrameTest, ControlsPerStage) {
  Open();
  struct Case {
    const char* name;
    InstallStatus status;
    bool help;
    std::vector<int> shown;
    const char* primary;
  };
  const std::vector<Case> cases = {
      {"downloading", Status(Stage::Downloading), true, {3, 4, 5, 6, 7, 8}, nullptr},
      {"error, no retry", Status(Stage::Error), true, {3, 10}, nullptr},
      {"error, retry", Status(Stage::Error, true), true, {3, 9, 10}, "重试"},
      {"error, no help", Status(Stage::Error, true), false, {3, 9}, "重试"},
      {"cancelled, retry", Status(Stage::Cancelled, true), true, {3, 9}, "重试"},
      {"cancelled", Status(Stage::Cancelled), true, {3, 9}, "关闭"},
      {"launch failed", Status(Stage::Success, false, "launch-failed"), true, {3, 9, 10}, "重试启动"},
      {"success", Status(Stage::Success), true, {3}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.on_help_requested = c.help ? std::function<void()>([] {}) : nullptr;
    controller.state.SetStatus(c.status);
    EXPECT_EQ(Shown(), c.shown);
    if (c.primary != nullptr) {
      EXPECT_EQ(Name(kPrimaryControl), c.primary);
    }
    if (frame->controls[kSecondaryControl]->IsShown()) {
      EXPECT_EQ(Name(kSecondaryControl), "安装帮助与完整包");
    }
  }
}

TEST_F(LocationFrameTest, RebootSuccessShowsNoButtonsAndLoadsNoSlides) {
  Open();
  InstallStatus reboot = Status(Stage::Success);
  reboot.reboot_required = true;
  controller.on_help_requested = [] {};
  controller.state.SetStatus(reboot);
  EXPECT_EQ(Shown(), (std::vector<int>{3}));
  for (const ImagePair& slide : frame->slides) EXPECT_FALSE(slide.normal.IsOk());
}

TEST_F(LocationFrameTest, ExitConfirmationMovesControlsAndFocus) {
  Open();
  controller.state.SetStatus(Status(Stage::Downloading));
  Key(WXK_ESCAPE);  // asks to close; the state refuses while working
  ASSERT_TRUE(Alive());
  ASSERT_TRUE(controller.state.exit_requested);
  EXPECT_EQ(frame->controls[kCloseControl]->GetRect(), wxRect(494, 201, 16, 16));
  EXPECT_EQ(frame->controls[kSecondaryControl]->GetRect(), wxRect(442, 271, 68, 28));
  EXPECT_EQ(Name(kSecondaryControl), "继续安装");
  EXPECT_EQ(Name(kCloseControl), "继续安装");
  EXPECT_EQ(Shown(), (std::vector<int>{3, 10, 11}));
  EXPECT_TRUE(frame->controls[kCancelInstallControl]->IsEnabled());
  EXPECT_EQ(frame->focus_index, kSecondaryControl);

  Key(WXK_ESCAPE);
  EXPECT_FALSE(controller.state.exit_requested);
  EXPECT_EQ(frame->focus_index, -1);
  EXPECT_EQ(frame->controls[kCloseControl]->GetRect(), wxRect(704, 16, 24, 24));
  EXPECT_EQ(Name(kCloseControl), "关闭");

  controller.state.SetStatus(Status(Stage::Installing));
  Key(WXK_ESCAPE);
  EXPECT_TRUE(controller.state.exit_requested);
  EXPECT_TRUE(frame->controls[kCancelInstallControl]->IsShown());
  EXPECT_FALSE(frame->controls[kCancelInstallControl]->IsEnabled());
  Key(WXK_RETURN);  // with the focus on "继续安装": dismiss
  EXPECT_FALSE(controller.state.exit_requested);
}

TEST_F(LocationFrameTest, EscapeAtTheLocationPageClosesTheWindow) {
  Open();
  Key(WXK_ESCAPE);
  Pump();
  EXPECT_FALSE(Alive());
}

TEST_F(LocationFrameTest, CommandWClosesOnlyWhenNotWorking) {
  Open();
  controller.state.SetStatus(Status(Stage::Verifying));
  Key('W', wxMOD_CONTROL);
  Pump();
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(controller.state.exit_requested);
  controller.state.SetStatus(Status(Stage::Error));
  Key('W', wxMOD_CONTROL);
  Pump();
  EXPECT_FALSE(Alive());
}

TEST_F(LocationFrameTest, TabWithoutFocusOpensTheLocationEditor) {
  Open();
  Key(WXK_TAB);
  EXPECT_EQ(frame->focus_index, 0);
  EXPECT_TRUE(frame->editor->IsShown());
  EXPECT_FALSE(frame->controls[kLocationControl]->IsShown());
  Key(WXK_TAB);
  EXPECT_EQ(frame->focus_index, kBrowseControl);
  EXPECT_FALSE(frame->editor->IsShown());
  EXPECT_TRUE(frame->controls[kLocationControl]->IsShown());
  Key(WXK_TAB);
  Key(WXK_TAB);
  EXPECT_EQ(frame->focus_index, kCloseControl);
  Key(WXK_TAB);  // wraps past the hidden controls to the field
  EXPECT_EQ(frame->focus_index, 0);
}

TEST_F(LocationFrameTest, ShiftTabWithoutFocusTakesTheLastUsableControl) {
  Open();
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_EQ(frame->focus_index, kCloseControl) << "11 to 4 are hidden on the location page";

  frame->focus_index = -1;
  controller.on_help_requested = [] {};
  controller.state.SetStatus(Status(Stage::Error, true));
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_EQ(frame->focus_index, kSecondaryControl);

  controller.state.SetStatus(Status(Stage::Downloading));
  controller.state.RequestClose();
  frame->focus_index = -1;
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_EQ(frame->focus_index, kCancelInstallControl);
}

TEST_F(LocationFrameTest, EnterInTheEditorStoresTheTextAndRequestsTheInstall) {
  Open();
  Key(WXK_TAB);
  ASSERT_TRUE(frame->editor->IsShown());
  frame->editor->SetValue(L"/opt/应用");
  EXPECT_EQ(controller.location, wxString(L"/opt/应用"));
  Key(WXK_RETURN);
  EXPECT_FALSE(frame->editor->IsShown());
  EXPECT_EQ(requested, (std::vector<wxString>{L"/opt/应用"}));

  Key(WXK_TAB);
  frame->editor->SetValue("   ");
  EXPECT_FALSE(frame->controls[kInstallControl]->IsEnabled());
  Key(WXK_NUMPAD_ENTER);
  EXPECT_EQ(requested.size(), 1u) << "nothing to install to";
  EXPECT_FALSE(frame->controls[kInstallControl]->IsEnabled());
}

TEST_F(LocationFrameTest, BrowseStoresTheChosenDirectory) {
  Open();
  chooser_answer = wxString(L"/Volumes/外置盘");
  Click(kBrowseControl);
  EXPECT_EQ(chooser_saw, (std::vector<wxString>{"/Applications/"}));
  EXPECT_EQ(controller.location, wxString(L"/Volumes/外置盘"));
  EXPECT_EQ(frame->focus_index, kBrowseControl);
  EXPECT_FALSE(frame->editor->IsShown());

  chooser_answer.reset();  // dismissed: nothing changes
  Key(WXK_RETURN);         // Enter on the focused browse control browses again
  EXPECT_EQ(chooser_saw.size(), 2u);
  EXPECT_EQ(controller.location, wxString(L"/Volumes/外置盘"));
  EXPECT_TRUE(requested.empty());
}

TEST_F(LocationFrameTest, ArrowsChangeSlidesOnlyWhileWorking) {
  Open();
  controller.state.SetStatus(Status(Stage::Success));
  Key(WXK_RIGHT);
  EXPECT_EQ(controller.state.slide, 0);
  controller.state.SetStatus(Status(Stage::Downloading));
  controller.state.SelectSlide(4);
  Key(WXK_RIGHT);
  EXPECT_EQ(controller.state.slide, 0);
  Key(WXK_LEFT);
  EXPECT_EQ(controller.state.slide, 4);
  controller.state.RequestClose();
  Key(WXK_LEFT);
  EXPECT_EQ(controller.state.slide, 4) << "not while the exit question is open";
}

TEST_F(LocationFrameTest, ArrowsAndSpaceReachTheEditorWhileEditing) {
  Open();
  Key(WXK_TAB);
  ASSERT_TRUE(frame->editor->IsShown());
  for (int key : {WXK_LEFT, WXK_RIGHT, WXK_SPACE}) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetEventObject(frame);
    event.Skip(false);
    frame->OnKey(event);
    EXPECT_TRUE(event.GetSkipped()) << "key " << key << " must reach the text field";
  }
}

TEST_F(LocationFrameTest, SpaceClicksTheFocusedButtonButNotTheField) {
  Open();
  controller.state.SetStatus(Status(Stage::Downloading));
  frame->FocusControl(6);
  Key(WXK_SPACE);
  EXPECT_EQ(controller.state.slide, 2);
}

TEST_F(LocationFrameTest, SlidePicturesAreLoadedOnFirstDisplay) {
  Open();
  controller.state.SetStatus(Status(Stage::Downloading));
  EXPECT_TRUE(frame->slides[0].normal.IsOk());
  EXPECT_TRUE(frame->slides[0].double_size.IsOk());
  for (int i = 1; i < kSlideCount; ++i) EXPECT_FALSE(frame->slides[i].normal.IsOk()) << i;
  controller.state.SelectSlide(3);
  EXPECT_TRUE(frame->slides[3].normal.IsOk());
  EXPECT_FALSE(frame->slides[1].normal.IsOk());
  EXPECT_EQ(frame->slides[3].double_size.GetWidth(), 2 * frame->slides[3].normal.GetWidth());
}

class BrokenAssetsTest : public LocationFrameTest {
 protected:
  // A copy of the test pictures without `missing`.
  wxString AssetsWithout(const std::string& missing) {
    dir = fs::path(INSTALLER_BINARY_DIR) / "ui-broken-assets" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(TestAssetsDir().utf8_string())) {
      if (entry.path().filename() != missing) fs::copy(entry.path(), dir / entry.path().filename());
    }
    return wxString::FromUTF8(dir.string());
  }
  void TearDown() override {
    LocationFrameTest::TearDown();
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(BrokenAssetsTest, AMissingSlidePictureBecomesAnError) {
  Open(false, AssetsWithout("slide-blemish@2x.png"));
  controller.state.SetStatus(Status(Stage::Downloading));
  EXPECT_EQ(controller.state.status.stage, Stage::Downloading);
  controller.state.SelectSlide(1);
  EXPECT_EQ(controller.state.status.stage, Stage::Error);
  EXPECT_EQ(controller.state.status.message, wxString(L"安装器宣传资源损坏，请重新下载安装器。"));
  EXPECT_FALSE(controller.state.status.retryable);
  EXPECT_TRUE(controller.state.status.code.empty());
  EXPECT_FALSE(frame->images_ok);
}

TEST_F(BrokenAssetsTest, AMissingWindowPictureFailsConstruction) {
  for (const char* missing : {"location-light.png", "cancel-dialog@2x.png"}) {
    SCOPED_TRACE(missing);
    auto* broken = new LocationFrame(controller, AssetsWithout(missing),
                                     installer::testing::kTestFont, {}, false);
    EXPECT_FALSE(broken->images_ok);
    broken->Destroy();
    Pump();
  }
}

TEST_F(LocationFrameTest, RetryDropsTheBarAtOnce) {
  Open();
  InstallStatus downloading = Status(Stage::Downloading);
  downloading.done_bytes = 80;
  downloading.total_bytes = 100;
  controller.state.SetStatus(downloading);
  frame->shown_fraction = controller.state.DisplayFraction();  // as if animated there
  controller.state.SetStatus(Status(Stage::Error, true));
  EXPECT_GT(frame->shown_fraction, 0.5);
  controller.state.Retry();
  EXPECT_EQ(frame->shown_fraction, 0.0);
}

TEST_F(LocationFrameTest, TimersRunWhileWorkingAndTheBarAnimates) {
  Open();
  InstallStatus downloading = Status(Stage::Downloading);
  downloading.done_bytes = 50;
  downloading.total_bytes = 100;
  controller.state.SetStatus(downloading);
  EXPECT_TRUE(frame->slide_timer.IsRunning());
  EXPECT_TRUE(frame->animation_timer.IsRunning());
  EXPECT_EQ(frame->shown_fraction, 0.0) << "moves there by animation, not at once";
  wxMilliSleep(50);
  wxTimerEvent tick(frame->animation_timer);
  frame->OnAnimationTimer(tick);
  EXPECT_GT(frame->shown_fraction, 0.0);
  EXPECT_LT(frame->shown_fraction, 0.37);
  controller.state.RequestClose();
  EXPECT_FALSE(frame->slide_timer.IsRunning());
  EXPECT_TRUE(frame->animation_timer.IsRunning());
  controller.state.SetStatus(Status(Stage::Error));
  EXPECT_FALSE(frame->animation_timer.IsRunning());
}

// The animation wakes when the bar's end is due to cross into the next
// pixel, not sixty times a second: after a tick, the timer is set for the
// first millisecond at which the easing has moved the bar a whole pixel
// past what was painted (never sooner than the 16 ms frame), so no pixel
// step is drawn late and no wake finds nothing to draw.
TEST_F(LocationFrameTest, BarAnimationWakesWhenTheNextPixelIsDue) {
  Open();
  const double pixel = 1.0 / 744;
  auto tick = [&] {
    wxTimerEvent event(frame->animation_timer);
    frame->OnAnimationTimer(event);
  };
  struct Case {
    uint64_t done;  // of 1000 bytes
    const char* what;
  };
  for (Case c : {Case{1, "a fraction of a pixel to go"}, Case{4, "about two pixels"},
                 Case{60, "about fifty pixels"}, Case{900, "most of the bar"}}) {
    SCOPED_TRACE(c.what);
    controller.state.SetStatus(Status(Stage::Location));
    InstallStatus downloading = Status(Stage::Downloading);
    downloading.total_bytes = 1000;
    downloading.done_bytes = 0;
    controller.state.SetStatus(downloading);
    frame->shown_fraction = controller.state.DisplayFraction();
    downloading.done_bytes = c.done;
    controller.state.SetStatus(downloading);  // painted where it was; the target moves on
    double painted = frame->shown_fraction;
    ASSERT_TRUE(frame->animation_timer.IsRunning());
    EXPECT_EQ(frame->animation_timer.GetInterval(), 16) << "a new target is taken up at once";

    tick();
    ASSERT_TRUE(frame->animation_timer.IsRunning());
    double shown = frame->shown_fraction, target = controller.state.DisplayFraction();
    int wait_ms = frame->animation_timer.GetInterval();
    EXPECT_GE(wait_ms, 16);
    double due = std::min(painted + pixel, target);
    if (wait_ms > 16) {
      EXPECT_LT(SmoothProgress(shown, target, (wait_ms - 2) / 1000.0), due) << "wakes too late";
    }
    if (wait_ms < 500 && SmoothProgress(shown, target, 0.016) < due) {  // below the rest cap
      EXPECT_GE(SmoothProgress(shown, target, wait_ms / 1000.0), due) << "wakes to no change";
    }
  }

  // At rest, nothing moves until the next status: the wake is slow.
  frame->shown_fraction = controller.state.DisplayFraction();
  tick();
  EXPECT_GE(frame->animation_timer.GetInterval(), 250);
  // While a step estimates its own progress the bar creeps: every frame.
  InstallStatus verifying = Status(Stage::Verifying);
  controller.state.SetStatus(verifying);
  tick();
  EXPECT_EQ(frame->animation_timer.GetInterval(), 16);
}

TEST_F(LocationFrameTest, ScreenshotModeHasNoTimersAndNoSmoothing) {
  Open(true);
  InstallStatus downloading = Status(Stage::Downloading);
  downloading.done_bytes = 50;
  downloading.total_bytes = 100;
  controller.state.SetStatus(downloading);
  EXPECT_FALSE(frame->slide_timer.IsRunning());
  EXPECT_FALSE(frame->animation_timer.IsRunning());
  EXPECT_DOUBLE_EQ(frame->shown_fraction, controller.state.DisplayFraction());
}

TEST_F(LocationFrameTest, ConfirmedCancellationClosesTheWindowOnceCancelled) {
  Open();
  controller.state.SetStatus(Status(Stage::Downloading));
  Key(WXK_ESCAPE);
  Click(kCancelInstallControl);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(frame->cancel_clicked);
  EXPECT_TRUE(controller.state.cancelling);
  controller.state.SetStatus(Status(Stage::Cancelled, true));
  Pump();
  EXPECT_FALSE(Alive());
}

TEST_F(LocationFrameTest, ACancellationEndingInAnErrorKeepsTheWindow) {
  Open();
  controller.state.SetStatus(Status(Stage::Downloading));
  Key(WXK_ESCAPE);
  Click(kCancelInstallControl);
  controller.state.SetStatus(Status(Stage::Error, true));
  EXPECT_FALSE(frame->cancel_clicked);
  controller.state.SetStatus(Status(Stage::Cancelled, true));  // a later, unrelated cancel
  Pump();
  EXPECT_TRUE(Alive());
}

TEST_F(LocationFrameTest, PrimaryButtonRoutesByStage) {
  Open();
  int retries = 0, launches = 0;
  controller.state.on_retry = [&] { ++retries; };
  controller.state.on_launch = [&] { ++launches; };
  controller.state.SetStatus(Status(Stage::Error, true, "download-hash"));
  Key(WXK_RETURN);  // no focus: the primary control
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(controller.state.status.stage, Stage::Preparing);
  controller.state.SetStatus(Status(Stage::Success, false, "launch-failed"));
  Click(kPrimaryControl);
  EXPECT_EQ(launches, 1);
  controller.state.SetStatus(Status(Stage::Cancelled));
  Click(kPrimaryControl);
  Pump();
  EXPECT_FALSE(Alive()) << "\"关闭\" closes the window";
}

TEST_F(LocationFrameTest, DraggingTheSurfaceMovesTheWindow) {
  Open();
  frame->FocusControl(kInstallControl);
  wxPoint start = frame->GetPosition();
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(wxPoint(100, 100));
  down.SetEventObject(frame->panel);
  frame->panel->HandleWindowEvent(down);
  EXPECT_TRUE(frame->dragging);
  EXPECT_EQ(frame->focus_index, -1) << "a click on the surface clears the focus ring";

  wxMouseEvent move(wxEVT_MOTION);
  move.SetPosition(wxPoint(150, 130));
  move.m_leftDown = true;
  move.SetEventObject(frame->panel);
  frame->panel->HandleWindowEvent(move);
  EXPECT_EQ(frame->GetPosition(), start + wxPoint(50, 30));

  wxMouseEvent up(wxEVT_LEFT_UP);
  up.SetEventObject(frame->panel);
  frame->panel->HandleWindowEvent(up);
  EXPECT_FALSE(frame->dragging);
  EXPECT_FALSE(frame->panel->HasCapture());
}

// Closed in the middle of a drag, with the button still down: the window
// gives the mouse back, so no pointer event is sent to it once it is gone.
TEST_F(LocationFrameTest, ClosingWhileDraggingReleasesTheMouse) {
  Open();
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(wxPoint(100, 100));
  down.SetEventObject(frame->panel);
  frame->panel->HandleWindowEvent(down);
  ASSERT_TRUE(frame->panel->HasCapture());
  Key(WXK_ESCAPE);
  Pump();
  EXPECT_FALSE(Alive());
  frame = nullptr;
  EXPECT_EQ(wxWindow::GetCapture(), nullptr);
}

TEST_F(LocationFrameTest, ADisplayScaleChangeLaysTheControlsOutAgain) {
  Open();
  frame->controls[kBrowseControl]->SetSize(wxRect(0, 0, 5, 5));
  frame->SetClientSize(300, 200);
  wxDPIChangedEvent changed(wxSize(96, 96), wxSize(192, 192));
  changed.SetEventObject(frame);
  frame->HandleWindowEvent(changed);
  Pump();
  EXPECT_EQ(frame->controls[kBrowseControl]->GetRect(), wxRect(548, 300, 32, 32));
  EXPECT_EQ(frame->GetClientSize(), wxSize(744, 500));
}

// Drawing.

TEST_F(LocationFrameTest, RenderSizesAtEachScale) {
  Open();
  struct Case {
    double scale;
    int width, height;
  };
  for (Case c : {Case{1.0, 744, 500}, Case{2.0, 1488, 1000}, Case{1.5, 1116, 750}}) {
    wxBitmap bitmap = frame->RenderBitmap(c.scale);
    EXPECT_EQ(bitmap.GetWidth(), c.width) << c.scale;
    EXPECT_EQ(bitmap.GetHeight(), c.height) << c.scale;
  }
}

TEST_F(BrokenAssetsTest, ScalesAboveOneDrawTheDoubleSizePictures) {
  wxString assets = AssetsWithout("none");
  auto paint = [&](const char* file, unsigned char r, unsigned char g, unsigned char b) {
    wxString path = assets + "/" + file;
    wxImage image(path, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(image.IsOk());
    image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), r, g, b);
    ASSERT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
  };
  paint("close.png", 200, 0, 0);
  paint("close@2x.png", 0, 200, 0);
  Open(false, assets);
  struct Case {
    double scale;
    int r, g;
  };
  for (Case c : {Case{1.0, 200, 0}, Case{1.5, 0, 200}, Case{2.0, 0, 200}}) {
    wxImage image = frame->RenderBitmap(c.scale).ConvertToImage();
    int x = static_cast<int>(716 * c.scale), y = static_cast<int>(28 * c.scale);
    EXPECT_TRUE(PixelNear(image, x, y, c.r, c.g, 0, 2)) << c.scale;
  }
}

TEST_F(LocationFrameTest, BarIsTrackAtZeroAndGradientAtOne) {
  Open(true);
  controller.state.SetStatus(Status(Stage::Downloading));
  frame->shown_fraction = 0.0;
  wxImage empty = frame->RenderBitmap(1.0).ConvertToImage();
  for (int x : {20, 372, 720}) EXPECT_TRUE(PixelNear(empty, x, 496, 80, 81, 84)) << x;
  frame->shown_fraction = 1.0;
  wxImage full = frame->RenderBitmap(1.0).ConvertToImage();
  EXPECT_TRUE(PixelNear(full, 20, 496, 134, 254, 251, 4));
  EXPECT_TRUE(PixelNear(full, 738, 496, 212, 167, 236, 4));
  for (int x = 12; x < 732; x += 8) {
    EXPECT_FALSE(PixelNear(full, x, 496, 80, 81, 84, 6)) << "track colour left at " << x;
  }
}

TEST_F(LocationFrameTest, FocusRingOnBothPages) {
  Open();
  frame->FocusControl(kInstallControl);
  wxImage location = frame->RenderBitmap(1.0).ConvertToImage();
  EXPECT_TRUE(PixelNear(location, 372, 381, 13, 170, 255));
  EXPECT_TRUE(PixelNear(location, 253, 404, 13, 170, 255));

  controller.on_help_requested = [] {};
  controller.state.SetStatus(Status(Stage::Error, true));
  frame->FocusControl(kSecondaryControl);
  wxImage error = frame->RenderBitmap(1.0).ConvertToImage();
  EXPECT_TRUE(PixelNear(error, 372, 437, 13, 170, 255));
  EXPECT_FALSE(PixelNear(error, 372, 381, 13, 170, 255, 40));
  // The 28-pixel help link's ring is fully rounded: nothing of it sticks out
  // straight at its left end above or below the middle.
  for (int y : {444, 456}) {
    EXPECT_FALSE(PixelNear(error, 243, y, 13, 170, 255, 60)) << y;
  }
}

TEST_F(LocationFrameTest, LongLocationIsCutAtTheFieldsEnd) {
  Open();
  wxString path = "/";
  for (int i = 0; i < 40; ++i) path += L"很长的目录名/";
  controller.location = path;
  frame->UpdateControls(false, false);
  wxImage image = frame->RenderBitmap(1.0).ConvertToImage();
  int dark_inside = 0;
  for (int y = 305; y < 328; ++y) {
    for (int x = 172; x < 540; ++x) dark_inside += image.GetRed(x, y) < 150;
    for (int x = 541; x < 548; ++x) {
      ASSERT_TRUE(PixelNear(image, x, y, 247, 248, 250)) << "text beyond the clip";
    }
  }
  EXPECT_GT(dark_inside, 500);
}

// Text sizes are em sizes in pixels: an ideograph of the 22-pixel title is
// 22 pixels wide, and the 14-pixel message breaks after 30 ideographs (420 / 14).
TEST_F(LocationFrameTest, TextSizesAreEmSizesInPixels) {
  Open(true);
  InstallStatus error = Status(Stage::Error);
  controller.state.SetStatus(error);
  wxImage image = frame->RenderBitmap(1.0).ConvertToImage();
  // The title "安装未完成" (five ideographs) centred in 162, 270, 420, 32.
  int left = 744, right = -1;
  for (int y = 270; y < 302; ++y) {
    for (int x = 162; x < 582; ++x) {
      if (image.GetRed(x, y) < 150) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, left) << "no title drawn";
  int ink = right - left + 1;
  EXPECT_GT(ink, 5 * 22 - 12) << "title ink " << left << " to " << right;
  EXPECT_LE(ink, 5 * 22);

  // Thirty 14-pixel ideographs fill the 420-pixel line; the thirty-first
  // goes to the second line.
  auto second_line_inked = [&](int count) {
    InstallStatus s = Status(Stage::Error);
    for (int i = 0; i < count; ++i) s.message += L"长";
    controller.state.SetStatus(s);
    wxImage shot = frame->RenderBitmap(1.0).ConvertToImage();
    for (int y = 334; y < 352; ++y) {
      for (int x = 162; x < 582; ++x) {
        if (shot.GetRed(x, y) < 180) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(second_line_inked(30));
  EXPECT_TRUE(second_line_inked(31));
}

// The editor takes the place of the drawn location text, so its 14 pixels
// are the same em size: editing must not shrink the text.
TEST_F(LocationFrameTest, EditorTextHasTheDrawnTextsSize) {
  Open();
  wxSize extent = frame->editor->GetTextExtent(L"安装位置安装位置安装位置安装位置");
  EXPECT_NEAR(extent.x, 16 * 14, 8);
}

TEST_F(LocationFrameTest, MessageLinesBreakAtLineFeedsAndStopAtThree) {
  Open(true);
  auto render = [&](const wchar_t* message) {
    InstallStatus error = Status(Stage::Error);
    error.message = message;
    controller.state.SetStatus(error);
    return frame->RenderBitmap(1.0).ConvertToImage();
  };
  auto same = [](const wxImage& a, const wxImage& b) {
    return memcmp(a.GetData(), b.GetData(), a.GetWidth() * a.GetHeight() * 3) == 0;
  };
  EXPECT_TRUE(same(render(L"一\n二\n三\n四"), render(L"一\n二\n三")));
  EXPECT_FALSE(same(render(L"一\n二"), render(L"一二")));
  wxString long_line;
  for (int i = 0; i < 120; ++i) long_line += L"长";
  EXPECT_FALSE(same(render(long_line.wc_str()), render(L"长"))) << "a long line wraps";
}

}  // namespace
}  // namespace installer
