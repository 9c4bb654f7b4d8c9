// The help link of the real window and the dialogs behind it, driven by
// input synthesized through the display server (mouse moves, clicks and
// keys), as a user would: the link opens the help dialog, whose choices copy
// the diagnostics or open the full package; the next-step choice answers
// what was picked, and nothing when it is dismissed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "app/location_controller.h"
#include "app/program/help_dialogs.h"
#include "ui/location_frame.h"
#include "wx_test_environment.h"

namespace installer {
namespace {

using installer::testing::Pump;
using installer::testing::TestAssetsDir;

// The modal dialog open now, if any.
wxDialog* OpenDialog() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog != nullptr && dialog->IsShown() && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// Acts on the next modal dialog from inside its own event loop: waits for
// it to show and settle, then runs `act` (which synthesizes input). On a
// busy machine input can land before the dialog is really there, so a
// dialog still open a second later is answered again, up to three times;
// one still open after that is cancelled and the test fails, so that a lost
// click never hangs the test program.
class ModalDriver : public wxTimer {
 public:
  explicit ModalDriver(std::function<void(wxDialog&)> act) : act_(std::move(act)) {
    Start(50);
  }
  ~ModalDriver() override { Stop(); }

  bool acted() const { return acts_ > 0; }
  wxString caption() const { return caption_; }
  wxString message() const { return message_; }
  bool timed_out() const { return timed_out_; }

  void Notify() override {
    wxDialog* dialog = OpenDialog();
    ++ticks_;
    if (dialog == nullptr) {
      seen_ = 0;
      if (ticks_ > 400) Stop();  // never came: the caller's check fails
      return;
    }
    if (++seen_ < 4) return;  // shown for a moment: mapped and placed
    if (acts_ == 0) {
      caption_ = dialog->GetTitle();
      // The choice dialog shows its message one static text per line.
      for (wxWindow* child : dialog->GetChildren()) {
        auto* label = dynamic_cast<wxStaticText*>(child);
        if (label == nullptr) continue;
        if (!message_.empty()) message_ << '\n';
        message_ << label->GetLabel();
      }
    } else if (ticks_ - acted_at_ < 20) {
      return;
    }
    if (acts_ == 3) {
      timed_out_ = true;
      dialog->EndModal(wxID_CANCEL);
      Stop();
      return;
    }
    ++acts_;
    act_(*dialog);
    acted_at_ = ticks_;
  }

 private:
  std::function<void(wxDialog&)> act_;
  int acts_ = 0;
  bool timed_out_ = false;
  int ticks_ = 0;
  int seen_ = 0;
  int acted_at_ = 0;
  wxString caption_;
  wxString message_;
};

// Where choice `row` of `list` shows, in screen coordinates, scrolled into
// view as a user would first do when it is not.
std::optional<wxPoint> RowOnScreen(wxListBox& list, int row) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    wxSize client = list.GetClientSize();
    for (int y = 1; y < client.y; ++y) {
      if (list.HitTest(wxPoint(12, y)) == row) {
        int last = y;
        while (last + 1 < client.y && list.HitTest(wxPoint(12, last + 1)) == row) ++last;
        return list.ClientToScreen(wxPoint(12, (y + last) / 2));
      }
    }
    list.EnsureVisible(row);
    for (int i = 0; i < 10; ++i) wxYield();
  }
  return std::nullopt;
}

// A user's answer to a choice dialog, with the mouse alone (the keyboard
// focus of a display without a window manager belongs to whoever took it
// last, possibly a test running beside this one): a click on choice `row`
// of its list, then on OK; or, with `row` -1, on Cancel.
void Answer(wxDialog& dialog, int row) {
  wxUIActionSimulator input;
  wxListBox* list = nullptr;
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* found = dynamic_cast<wxListBox*>(child)) list = found;
  }
  ASSERT_NE(list, nullptr) << "no list of choices";
  ASSERT_EQ(list->GetCount(), 3u);
  if (row >= 0) {
    std::optional<wxPoint> at = RowOnScreen(*list, row);
    ASSERT_TRUE(at) << "choice " << row << " cannot be found on the screen";
    input.MouseMove(*at);
    wxYield();
    input.MouseClick();
    // The selection follows the click before the dialog is ended.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (list->GetSelection() != row && std::chrono::steady_clock::now() < until) {
      wxYield();
      wxMilliSleep(10);
    }
    if (list->GetSelection() != row) return;  // answered again by the driver
  }
  wxWindow* button = dialog.FindWindow(row >= 0 ? wxID_OK : wxID_CANCEL);
  ASSERT_NE(button, nullptr);
  wxRect r = button->GetScreenRect();
  input.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  wxYield();
  input.MouseClick();
  wxYield();
}

void ClickAt(const wxPoint& screen) {
  wxUIActionSimulator input;
  input.MouseMove(screen);
  wxYield();
  input.MouseClick();
}

// Runs the event loop until `done` holds or about ten seconds have passed.
bool RunUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    wxYield();
    wxMilliSleep(10);
  }
  return done();
}

wxString ClipboardText() {
  wxString text;
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText();
    wxTheClipboard->Close();
  }
  return text;
}

void ClearClipboard() {
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject("empty"));
    wxTheClipboard->Close();
  }
}

// The display's pointer is shared by every test program running on it: the
// tests that move it take turns, across processes.
class PointerTurn {
 public:
  PointerTurn() {
    std::string path = std::string(INSTALLER_UI_SCREENSHOT_DIR) + "/.pointer-lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PointerTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  PointerTurn(const PointerTurn&) = delete;
  PointerTurn& operator=(const PointerTurn&) = delete;

 private:
  int fd_;
};

const wchar_t kDiagnostics[] =
    L"小安装器 0.4.0  ·  错误 network-error\n下载连接已中断。\nmacos arm64 14.5";

class HelpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.on_help_requested = [this] {
      ShowHelpDialog(frame, kDiagnostics, "https://api.example.com/installer/v1/full/macos/arm64",
                     "https://www.example.com/download/",
                     [this](const wxString& url) { opened.push_back(url); });
      ++helps_done;
    };
    frame = new LocationFrame(controller, TestAssetsDir(), installer::testing::kTestFont, {}, false);
    ASSERT_TRUE(frame->images_ok);
    frame->Show();
    // Away from the centre of the screen, where the windows of tests
    // running beside this one appear: the synthesized pointer and keys must
    // reach this window and its dialogs, not one lying over them.
    frame->Move(840, 680);
    frame->Raise();
    Pump();
  }
  void TearDown() override {
    frame->Destroy();
    Pump();
  }

  void Fail(const char* code, bool retryable, Stage stage = Stage::Error) {
    InstallStatus status;
    status.stage = stage;
    status.code = code;
    status.retryable = retryable;
    if (stage == Stage::Success) status.message = L"安装已完成，但应用启动失败。";
    controller.state.SetStatus(status);
    Pump();
  }

  // Clicks the window's help link with the mouse and lets `act` answer the
  // dialog it opens.
  void UseHelpLink(std::function<void(wxDialog&)> act) {
    ASSERT_TRUE(frame->controls[kSecondaryControl]->IsShown());
    ModalDriver driver(std::move(act));
    int before = helps_done;
    wxWindow* link = frame->controls[kSecondaryControl];
    ClickAt(link->GetScreenRect().GetPosition() + link->GetSize() / 2);
    ASSERT_TRUE(RunUntil([&] { return helps_done > before; })) << "the link did not answer";
    EXPECT_TRUE(driver.acted()) << "no dialog came";
    EXPECT_FALSE(driver.timed_out()) << "the dialog ignored the input";
    EXPECT_EQ(driver.caption(), wxString(L"安装帮助"));
    EXPECT_EQ(driver.message(), wxString(kDiagnostics));
  }

  PointerTurn turn;  // first, so that it is held until the window is gone
  LocationController controller;
  LocationFrame* frame = nullptr;
  std::vector<wxString> opened;
  int helps_done = 0;
};

TEST_F(HelpDialogTest, TheLinkCopiesTheDiagnostics) {
  Fail("network-error", true);
  ClearClipboard();
  UseHelpLink([](wxDialog& dialog) { Answer(dialog, 0); });
  EXPECT_EQ(ClipboardText(), wxString(kDiagnostics));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(controller.state.status.stage, Stage::Error) << "help changes nothing";
}

TEST_F(HelpDialogTest, TheLinkOpensTheFullPackageOrTheDownloadPage) {
  struct Case {
    int row;
    const char* url;
  };
  const Case cases[] = {
      {1, "https://api.example.com/installer/v1/full/macos/arm64"},
      {2, "https://www.example.com/download/"},
  };
  // Offered after a failed launch as after an error, not without a failure.
  Fail("launch-failed", false, Stage::Success);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    UseHelpLink([&c](wxDialog& dialog) { Answer(dialog, c.row); });
    EXPECT_EQ(opened, std::vector<wxString>{wxString(c.url)});
  }
}

TEST_F(HelpDialogTest, DismissingTheHelpDoesNothing) {
  Fail("disk-write", false);
  ClearClipboard();
  UseHelpLink([](wxDialog& dialog) { Answer(dialog, -1); });
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ClipboardText(), wxString("empty"));
}

TEST_F(HelpDialogTest, NextStepChoiceAnswersWhatWasPicked) {
  struct Case {
    int row;
    std::optional<NextStep> step;
  };
  const Case cases[] = {
      {0, NextStep::kChangeCacheDirectory},
      {1, NextStep::kChangeInstallDirectory},
      {2, NextStep::kRetryInPlace},
      {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    ModalDriver driver([&c](wxDialog& dialog) { Answer(dialog, c.row); });
    std::optional<NextStep> step = AskNextStep(frame, L"磁盘空间不足。");
    EXPECT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timed_out());
    EXPECT_EQ(driver.caption(), wxString(L"选择下一步"));
    EXPECT_EQ(step, c.step) << "row " << c.row;
  }
}

// With the keyboard really on the location editor, closing the window takes
// the focus from it while the window is coming apart: that must end quietly.
TEST_F(HelpDialogTest, ClosingWhileEditingTheLocationEndsQuietly) {
  frame->FocusControl(kLocationControl);
  ASSERT_TRUE(frame->editor->IsShown());
  wxUIActionSimulator input;
  input.MouseMove(frame->editor->GetScreenRect().GetPosition() + wxPoint(20, 10));
  input.MouseClick();
  RunUntil([&] { return wxWindow::FindFocus() == frame->editor; });
  ASSERT_EQ(wxWindow::FindFocus(), frame->editor) << "the editor has no keyboard focus";
  frame->Destroy();
  Pump();
  frame = new LocationFrame(controller, TestAssetsDir(), installer::testing::kTestFont, {}, false);
  ASSERT_TRUE(frame->images_ok);  // for TearDown
}

TEST_F(HelpDialogTest, NoLinkWithoutAFailureOrWithoutHelp) {
  Fail("network-error", false, Stage::Cancelled);
  EXPECT_FALSE(frame->controls[kSecondaryControl]->IsShown());
  controller.on_help_requested = nullptr;
  Fail("network-error", true);
  EXPECT_FALSE(frame->controls[kSecondaryControl]->IsShown());
}

}  // namespace
}  // namespace installer
