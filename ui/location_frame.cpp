#include "ui/location_frame.h"

#include <wx/bmpbndl.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/region.h>

#include "ui/palette.h"

namespace installer {
namespace {

const char* const kWindowImageStems[kWindowImageCount] = {
    "location-light", "location-brand",  "location-label", "install-button",
    "folder",         "close",           "action-background", "cancel-modal",
    "cancel-close",   "cancel-continue", "cancel-dialog",
};

const wchar_t* const kControlLabels[kControlCount] = {
    L"安装位置", L"选择安装目录", L"安装",     L"关闭",     L"质感磨皮",  L"面部祛瑕疵",
    L"面部塑形", L"智能调色",     L"换背景",   L"重试启动", L"继续安装", L"取消安装",
};

// The toolkit's default directory-dialog style plus "the directory must exist".
constexpr long kDirectoryDialogStyle = wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST;
static_assert(kDirectoryDialogStyle == 0x20001A40);

std::optional<wxString> ChooseDirectoryWithDialog(wxWindow* parent, const wxString& current) {
  wxDirDialog dialog(parent, L"选择安装位置", current, kDirectoryDialogStyle, wxDefaultPosition,
                     wxDefaultSize, "wxDirCtrl");
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetPath();
}

}  // namespace

const char* WindowImageStem(int image) { return kWindowImageStems[image]; }

LocationFrame::LocationFrame(LocationController& controller, const wxString& assets_dir,
                             const wxString& font_name, DirectoryChooser choose_directory,
                             bool screenshot)
    : controller(controller),
      choose_directory(std::move(choose_directory)),
      font_name(font_name),
      assets_dir(assets_dir),
      screenshot(screenshot) {
  if (!this->choose_directory) this->choose_directory = ChooseDirectoryWithDialog;
  slide_timer.SetOwner(this, kSlideTimerId);
  animation_timer.SetOwner(this, kAnimationTimerId);

  // The rounded corners are transparent; the style can only be asked for
  // before the native window exists.
  if (!SetBackgroundStyle(wxBG_STYLE_TRANSPARENT)) {
    images_ok = false;
    return;
  }
  images_ok = Create(nullptr, wxID_ANY, L"澄岚绘境安装器", wxDefaultPosition, wxDefaultSize,
                     wxBORDER_NONE | wxFRAME_SHAPED, "frame");
  // The location page's pictures and the action face first; the exit
  // confirmation's pictures only when those all loaded.
  for (int i = 0; i <= kActionBackgroundImage && images_ok; ++i) {
    images_ok = LoadImagePair(kWindowImageStems[i], ".png", "@2x.png", images[i]);
  }
  for (int i = kCancelModalImage; i < kWindowImageCount && images_ok; ++i) {
    images_ok = LoadImagePair(kWindowImageStems[i], ".png", "@2x.png", images[i]);
  }
  if (!images_ok) return;

  SetClientSize(kWindowWidth, kWindowHeight);
  SetBackgroundColour(*wxWHITE);
  // A window without a font and colours of its own asks the theme for its
  // defaults on every paint and idle pass, a costly style lookup; ours are
  // set once here and inherited by the panel.
  SetFont(PixelFont(14));
  SetForegroundColour(palette::LocationText());
  BuildControls();
  BindEvents();
  LayoutControls();
  OnStateChanged();
  Centre(wxBOTH);
  panel->SetFocus();
}

LocationFrame::~LocationFrame() {
  // The state outlives the window; it must not call back into it.
  controller.state.on_change = nullptr;
  // A window closed while its surface is dragged (Escape, Command-W or the
  // end of the run with the button still down) still holds the mouse; the
  // toolkit would keep the destroyed panel as the capturing window and send
  // the next pointer event to freed memory.
  if (panel != nullptr && panel->HasCapture()) panel->ReleaseMouse();
  // The children are destroyed after this object's members, and the editor
  // losing the keyboard focus on the way out would otherwise re-render the
  // surface from pictures that are already gone.
  if (editor != nullptr) editor->Unbind(wxEVT_KILL_FOCUS, &LocationFrame::OnEditorBlur, this);
  if (panel != nullptr) panel->Unbind(wxEVT_PAINT, &LocationFrame::OnPaint, this);
}

bool LocationFrame::LoadImagePair(const wxString& stem, const wxString& suffix_1x,
                                  const wxString& suffix_2x, ImagePair& pair) const {
  auto load = [&](const wxString& suffix, wxBitmap& out) {
    wxString path = wxFileName(assets_dir, stem + suffix).GetFullPath();
    wxImage image;
    if (!wxFileName::FileExists(path) || !image.LoadFile(path, wxBITMAP_TYPE_PNG)) return false;
    out = wxBitmap(image);
    return out.IsOk();
  };
  return load(suffix_1x, pair.normal) && load(suffix_2x, pair.double_size);
}

void LocationFrame::BuildControls() {
  panel = new FocusPanel();
  panel->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
  panel->Create(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxTAB_TRAVERSAL, "panel");

  for (int i = 0; i < kControlCount; ++i) {
    wxRect rect = ControlRect(i);
    auto* button = new wxBitmapButton(panel, ControlId(i), wxBitmapBundle(), rect.GetPosition(),
                                      rect.GetSize(), wxBORDER_NONE, wxDefaultValidator, "button");
    button->SetName(kControlLabels[i]);
    button->SetToolTip(kControlLabels[i]);
    button->SetCursor(wxCursor(i == kLocationControl ? wxCURSOR_IBEAM : wxCURSOR_HAND));
    button->Bind(wxEVT_SET_FOCUS, [this, i](wxFocusEvent& event) {
      focus_index = i;
      event.Skip();
    });
    controls[i] = button;
  }

  wxRect rect = EditorRect();
  editor = new wxTextCtrl(panel, kEditorId, controller.location, rect.GetPosition(),
                          rect.GetSize(), wxBORDER_NONE | wxTE_PROCESS_ENTER, wxDefaultValidator,
                          "text");
  editor->SetName(L"安装位置");
  editor->SetBackgroundColour(wxColour(247, 248, 250));
  editor->SetForegroundColour(wxColour(51, 51, 51));
  editor->Hide();
}

void LocationFrame::BindEvents() {
  editor->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    controller.location = editor->GetValue();
    controls[kInstallControl]->Enable(controller.CanRequestInstall());
  });
  editor->Bind(wxEVT_KILL_FOCUS, &LocationFrame::OnEditorBlur, this);
  for (int i = 0; i < kControlCount; ++i) {
    controls[i]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { OnControlClicked(i); });
  }
  Bind(wxEVT_CHAR_HOOK, &LocationFrame::OnKey, this);
  Bind(wxEVT_CLOSE_WINDOW, &LocationFrame::OnClose, this);
  Bind(wxEVT_TIMER, &LocationFrame::OnSlideTimer, this, kSlideTimerId);
  Bind(wxEVT_TIMER, &LocationFrame::OnAnimationTimer, this, kAnimationTimerId);
  controller.state.on_change = [this] { OnStateChanged(); };

  panel->Bind(wxEVT_PAINT, &LocationFrame::OnPaint, this);
  panel->Bind(wxEVT_LEFT_DOWN, &LocationFrame::OnMouseDown, this);
  panel->Bind(wxEVT_MOTION, &LocationFrame::OnMouseMove, this);
  panel->Bind(wxEVT_LEFT_UP, &LocationFrame::OnMouseUp, this);
  panel->Bind(wxEVT_MOUSE_CAPTURE_LOST, &LocationFrame::OnCaptureLost, this);
  Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
    event.Skip();
    CallAfter([this] {
      LayoutControls();
      UpdateControls(false, false);
    });
  });
}

void LocationFrame::OnControlClicked(int index) {
  InstallerState& state = controller.state;
  switch (index) {
    case kLocationControl:
      StartEditing();
      return;
    case kBrowseControl:
      Browse();
      return;
    case kInstallControl:
      if (controller.CanRequestInstall()) controller.RequestInstall();
      return;
    case kCloseControl:
      if (state.exit_requested) {
        state.DismissExit();
      } else {
        Close(false);
      }
      return;
    case kPrimaryControl: {
      Stage stage = state.status.stage;
      if (stage == Stage::Success) {
        state.Launch();
      } else if (stage == Stage::Error ||
                 (stage == Stage::Cancelled && state.status.retryable)) {
        state.Retry();
      } else {
        Close(false);
      }
      return;
    }
    case kSecondaryControl:
      if (state.exit_requested) {
        state.DismissExit();
      } else if (controller.on_help_requested) {
        controller.on_help_requested();
      }
      return;
    case kCancelInstallControl:
      cancel_clicked = true;
      if (!state.ConfirmExit()) cancel_clicked = false;
      return;
    default:
      state.SelectSlide(index - kFirstDotControl);
      return;
  }
}

void LocationFrame::StartEditing() {
  focus_index = kLocationControl;
  editor->ChangeValue(controller.location);
  controls[kLocationControl]->Hide();
  editor->Show();
  editor->SetFocus();
  editor->SetInsertionPointEnd();
}

void LocationFrame::EndEditing() {
  if (editor == nullptr || !editor->IsShown()) return;
  controller.location = editor->GetValue();
  // Hidden before the panel takes the focus, so the editor's own focus loss
  // finds it hidden and does not end the edit a second time.
  editor->Hide();
  panel->SetFocus();
  controls[kLocationControl]->Show();
  UpdateControls(false, false);
}

void LocationFrame::OnEditorBlur(wxFocusEvent& event) {
  EndEditing();
  event.Skip();
}

void LocationFrame::FocusControl(int index) {
  EndEditing();
  focus_index = index;
  if (index == kLocationControl && controller.state.status.stage == Stage::Location) {
    StartEditing();
  } else {
    panel->SetFocus();
    controls[index]->SetFocus();
  }
  UpdateControls(false, false);
}

void LocationFrame::Browse() {
  EndEditing();
  std::optional<wxString> chosen = choose_directory(this, controller.location);
  if (chosen) {
    controller.location = *chosen;
    editor->ChangeValue(*chosen);
    UpdateControls(false, false);
  }
  EndEditing();
  focus_index = kBrowseControl;
  panel->SetFocus();
  controls[kBrowseControl]->SetFocus();
  UpdateControls(false, false);
}

bool LocationFrame::ControlUsable(int index) const {
  return index >= 0 && index < kControlCount && controls[index]->IsShown() &&
         controls[index]->IsEnabled();
}

void LocationFrame::ClickControl(int index) {
  wxCommandEvent click(wxEVT_BUTTON, ControlId(index));
  click.SetEventObject(controls[index]);
  controls[index]->HandleWindowEvent(click);
}

void LocationFrame::CloseLater() {
  CallAfter([this] { Close(false); });
}

void LocationFrame::OnKey(wxKeyEvent& event) {
  InstallerState& state = controller.state;
  int key = event.GetKeyCode();
  int modifiers = event.GetModifiers();

  if (key == WXK_ESCAPE) {
    if (state.exit_requested) {
      state.DismissExit();
    } else {
      Close(false);
    }
    return;
  }
  if (modifiers == wxMOD_CMD && (key == 'W' || key == 'w')) {
    Close(false);
    return;
  }
  if (key == WXK_TAB) {
    bool backwards = event.ShiftDown();
    int step = backwards ? kControlCount - 1 : 1;
    int index = focus_index >= 0 ? focus_index : (backwards ? 0 : kControlCount - 1);
    for (int tries = 0; tries < kControlCount; ++tries) {
      index = (index + step) % kControlCount;
      if (ControlUsable(index)) {
        FocusControl(index);
        return;
      }
    }
    return;
  }
  if ((key == WXK_LEFT || key == WXK_RIGHT) && state.status.stage != Stage::Location &&
      !state.exit_requested && state.IsWorking()) {
    int next = (state.slide + (key == WXK_LEFT ? kSlideCount - 1 : 1)) % kSlideCount;
    state.SelectSlide(next);
    return;
  }
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    if (state.status.stage == Stage::Location) {
      if (focus_index == kCloseControl) {
        Close(false);
      } else if (focus_index == kBrowseControl) {
        Browse();
      } else {
        EndEditing();
        controller.RequestInstall();
      }
      return;
    }
    int target = focus_index >= 0 ? focus_index
                                  : (state.exit_requested ? kSecondaryControl : kPrimaryControl);
    if (ControlUsable(target)) ClickControl(target);
    return;
  }
  if (key == WXK_SPACE && focus_index >= 1 && ControlUsable(focus_index)) {
    ClickControl(focus_index);
    return;
  }
  event.Skip();
}

void LocationFrame::OnClose(wxCloseEvent& event) {
  if (controller.state.RequestClose() || !event.CanVeto()) {
    event.Skip();
  } else {
    event.Veto();
  }
}

wxRect LocationFrame::ControlRect(int index) const {
  return ControlRectFor(index, controller.state.slide, controller.state.exit_requested);
}

void LocationFrame::LayoutControls() {
  SetShape(wxRegion());
  SetClientSize(kWindowWidth, kWindowHeight);
  panel->SetSize(GetClientSize());
  if (images_ok) {
    wxSize client = GetClientSize();
    images_ok = SetShape(wxRegion(0, 0, client.x, client.y));
  }
  for (int i = 0; i < kControlCount; ++i) controls[i]->SetSize(ControlRect(i));
  // The same size as the drawn location text it stands in for.
  editor->SetFont(PixelFont(14));
  editor->SetSize(EditorRect());
}

void LocationFrame::UpdateControls(bool skip_faces, bool skip_refresh) {
  if (!skip_faces) {
    // Each face is rendered on its own rather than cut from two renders of
    // the whole surface: the same pixels for a fraction of the work, which
    // matters at every slide change of a download. The 2x face is made only
    // where the display can show it; a move to a denser display lays the
    // controls out again and renders the faces anew at its scale.
    const bool dense = GetContentScaleFactor() > 1;
    for (int i = 0; i < kControlCount; ++i) {
      if (!controls[i]->IsShown()) continue;
      wxRect rect = ControlRect(i);
      wxBitmapBundle face =
          dense ? wxBitmapBundle::FromBitmaps(RenderArea(rect, 1.0), RenderArea(rect, 2.0))
                : wxBitmapBundle::FromBitmap(RenderArea(rect, 1.0));
      controls[i]->SetBitmapLabel(face);
      controls[i]->SetBitmapPressed(face);
      controls[i]->SetBitmapPosition(wxLEFT);
    }
    faces_key = PresentationKey();
  }
  if (!skip_refresh) panel->Refresh(true);
  if (controls[kLocationControl]->GetToolTipText() != controller.location) {
    controls[kLocationControl]->SetToolTip(controller.location);
  }
  controls[kInstallControl]->Enable(controller.CanRequestInstall());
}

void LocationFrame::OnMouseDown(wxMouseEvent& event) {
  panel->SetFocus();
  focus_index = -1;
  if (controller.state.status.stage == Stage::Location) EndEditing();
  UpdateControls(false, false);
  dragging = true;
  drag_offset = panel->ClientToScreen(event.GetPosition()) - GetPosition();
  if (!panel->HasCapture()) panel->CaptureMouse();
}

void LocationFrame::OnMouseMove(wxMouseEvent& event) {
  if (!dragging || !event.LeftIsDown()) return;
  Move(panel->ClientToScreen(event.GetPosition()) - drag_offset);
}

void LocationFrame::OnMouseUp(wxMouseEvent&) {
  dragging = false;
  if (panel->HasCapture()) panel->ReleaseMouse();
}

void LocationFrame::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging = false; }

}  // namespace installer
