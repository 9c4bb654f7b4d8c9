// How the window follows the state: which controls exist in each stage, the
// slide and progress timers, and closing after a confirmed cancellation.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/location_frame.h"

namespace installer {
namespace {

const char* const kSlideStems[kSlideCount] = {"skin", "blemish", "reshape", "color",
                                              "background"};
const wchar_t* const kSlideLabels[kSlideCount] = {L"质感磨皮", L"面部祛瑕疵", L"面部塑形",
                                                  L"智能调色", L"换背景"};

constexpr int kSlideIntervalMs = 5000;
constexpr int kAnimationIntervalMs = 16;

// The footer strip with the status line and the bar: the only part of the
// surface that moves with the download numbers.
const wxRect kFooterStrip(0, 444, kWindowWidth, 56);
// Its bottom 8 pixels: the bar alone, all the animation moves.
const wxRect kBarStrip(0, 492, kWindowWidth, 8);

// Applied only when it differs: a new tooltip costs the toolkit real work,
// and status reports arrive ten times a second.
void ApplyLabel(wxWindow* control, const wxString& label) {
  if (control->GetName() == label) return;
  control->SetName(label);
  control->SetToolTip(label);
}

double SecondsSince(std::chrono::steady_clock::time_point then,
                    std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count() / 1e9;
}

}  // namespace

const char* SlideStem(int slide) { return kSlideStems[slide]; }
const wchar_t* SlideLabel(int slide) { return kSlideLabels[slide]; }

bool LocationFrame::EnsureSlideLoaded(int slide) {
  if (slides[slide].normal.IsOk()) return true;
  return LoadImagePair(wxString("slide-") + kSlideStems[slide], ".png", "@2x.png",
                       slides[slide]);
}

// Everything the button faces are drawn from except the transfer numbers,
// which only reach the footer strip where no control sits. Status reports
// every 100 ms during a download thus repaint the strip instead of
// re-rendering the whole surface twice.
wxString LocationFrame::PresentationKey() const {
  const InstallerState& state = controller.state;
  const InstallStatus& s = state.status;
  wxString key;
  key << static_cast<int>(s.stage) << '|' << state.slide << '|' << state.exit_requested << '|'
      << state.cancelling << '|' << focus_index << '|' << s.retryable << '|'
      << s.cleanup_deferred << '|' << s.reboot_required << '|' << (s.progress < 0) << '|'
      << bool(controller.on_help_requested) << '|' << wxString::FromUTF8(s.code) << '|'
      << s.message << '|' << controller.location << '|';
  for (wxBitmapButton* control : controls) key << control->IsShown() << control->IsEnabled();
  return key;
}

void LocationFrame::OnStateChanged() {
  InstallerState& state = controller.state;
  const InstallStatus& status = state.status;
  Stage stage = status.stage;

  // A long wait was planned for the bar's old target: bring the easing up
  // to this moment toward that target first, as a tick would have done.
  if (animation_timer.IsRunning() && animation_timer.GetInterval() > kAnimationIntervalMs) {
    auto now = std::chrono::steady_clock::now();
    shown_fraction = SmoothProgress(shown_fraction, eased_target, SecondsSince(last_tick, now));
    last_tick = now;
  }

  // The bar never animates backwards; it jumps down at once.
  double display = state.DisplayFraction();
  if (screenshot || stage == Stage::Success) {
    shown_fraction = display;
  } else if (shown_fraction > display) {
    shown_fraction = display;
  }

  // A new stage or a new exit question moves the keyboard focus below.
  bool changed = static_cast<int>(stage) != seen_stage || state.exit_requested != seen_exit_requested;
  seen_stage = static_cast<int>(stage);
  seen_slide = state.slide;
  seen_exit_requested = state.exit_requested;

  // Slide pictures are loaded the first time their slide is shown.
  bool plain_success = stage == Stage::Success && !status.cleanup_deferred &&
                       !status.reboot_required && status.code.empty();
  bool slide_page = state.IsWorking() || plain_success;
  if (slide_page && !EnsureSlideLoaded(state.slide)) {
    images_ok = false;
    InstallStatus broken;
    broken.stage = Stage::Error;
    broken.message = L"安装器宣传资源损坏，请重新下载安装器。";
    state.SetStatus(std::move(broken));  // presents itself through on_change
    return;
  }

  // Leaving the location page ends an edit in progress.
  if (editor->IsShown() && stage != Stage::Location) EndEditing();

  // Opening the exit question puts the keyboard on "继续安装".
  if (changed) focus_index = state.exit_requested ? kSecondaryControl : -1;

  // Which controls exist, and what they are called.
  bool at_location = stage == Stage::Location;
  for (int i = kLocationControl; i <= kInstallControl; ++i) controls[i]->Show(at_location);
  if (editor->IsShown()) controls[kLocationControl]->Hide();
  ApplyLabel(controls[kCloseControl], state.exit_requested ? L"继续安装" : L"关闭");
  for (int i = kFirstDotControl; i <= kLastDotControl; ++i) {
    controls[i]->Show(state.IsWorking() && !state.exit_requested);
  }
  bool launch_failed = stage == Stage::Success && status.code == "launch-failed";
  bool primary = launch_failed || (stage == Stage::Error && status.retryable) ||
                 stage == Stage::Cancelled;
  controls[kPrimaryControl]->Show(primary);
  if (stage == Stage::Error || (stage == Stage::Cancelled && status.retryable)) {
    ApplyLabel(controls[kPrimaryControl], L"重试");
  } else if (stage == Stage::Cancelled) {
    ApplyLabel(controls[kPrimaryControl], L"关闭");
  } else {
    ApplyLabel(controls[kPrimaryControl], L"重试启动");
  }
  bool help = controller.on_help_requested && (stage == Stage::Error || launch_failed);
  controls[kSecondaryControl]->Show(state.exit_requested || help);
  ApplyLabel(controls[kSecondaryControl], state.exit_requested ? L"继续安装" : L"安装帮助与完整包");
  controls[kCancelInstallControl]->Show(state.exit_requested);
  controls[kCancelInstallControl]->Enable(state.CanCancel());

  // Screenshots are still pictures: no timers.
  if (!screenshot && state.CanRotate()) {
    if (!slide_timer.IsRunning()) slide_timer.Start(kSlideIntervalMs);
  } else {
    slide_timer.Stop();
  }
  if (!screenshot && state.IsWorking()) {
    if (!animation_timer.IsRunning()) {
      last_tick = std::chrono::steady_clock::now();
      animation_timer.Start(kAnimationIntervalMs, wxTIMER_ONE_SHOT);
    } else if (animation_timer.GetInterval() > kAnimationIntervalMs) {
      // A new status may have moved the target: the next tick comes at the
      // normal interval, not at the moment planned for the old target.
      animation_timer.Start(kAnimationIntervalMs, wxTIMER_ONE_SHOT);
    }
  } else {
    animation_timer.Stop();
  }

  // The close and "继续安装" controls move into the exit question; the dots follow the slide.
  for (int i = 0; i < kControlCount; ++i) {
    wxRect rect = ControlRect(i);
    if (controls[i]->GetRect() != rect) controls[i]->SetSize(rect);
  }

  if (status.message.empty()) {
    if (panel->GetToolTip() != nullptr) panel->UnsetToolTip();
  } else if (panel->GetToolTipText() != status.message) {
    panel->SetToolTip(status.message);
  }

  if (PresentationKey() == faces_key) {
    UpdateControls(true, true);
    panel->RefreshRect(kFooterStrip, false);
  } else {
    UpdateControls(false, false);
  }
  painted_fraction = shown_fraction;

  if (changed) panel->SetFocus();

  // A cancellation the user confirmed here ends with the window.
  if (stage == Stage::Cancelled && cancel_clicked) {
    cancel_clicked = false;
    CloseLater();
  }
  if (stage == Stage::Error) cancel_clicked = false;
}

void LocationFrame::OnSlideTimer(wxTimerEvent&) { controller.state.AdvanceSlide(); }

void LocationFrame::OnAnimationTimer(wxTimerEvent&) {
  auto now = std::chrono::steady_clock::now();
  double seconds = SecondsSince(last_tick, now);
  last_tick = now;
  InstallerState& state = controller.state;
  state.AdvanceDisplayProgress(seconds);
  double next = SmoothProgress(shown_fraction, state.DisplayFraction(), seconds);
  // Repaint only when the bar's end has moved by a whole device pixel (or
  // arrived), not for every sub-pixel easing step: a repaint costs most of
  // a millisecond, and the easing would ask for sixty a second.
  double pixels = kWindowWidth * panel->GetContentScaleFactor();
  if (next != shown_fraction) {
    shown_fraction = next;
    if (std::fabs(next - painted_fraction) * pixels >= 1.0 || next == state.DisplayFraction()) {
      painted_fraction = next;
      // The texts stand still between status reports: only the bar is repainted.
      panel->RefreshRect(kBarStrip, false);
    }
  }
  ScheduleAnimationTick(pixels);
}

// The timer is a one-shot set for the next moment the picture changes: the
// easing toward a fixed target is known in advance, so instead of waking
// sixty times a second to find the end still inside the same pixel, the
// window wakes when it crosses into the next one (never sooner than the
// 16 ms frame interval). Each pixel step is thus drawn at the same moment as
// before, to the millisecond; only the idle wake-ups between steps are gone.
// A new status re-arms the timer at the frame interval (OnStateChanged).
void LocationFrame::ScheduleAnimationTick(double pixels) {
  if (!controller.state.IsWorking() || screenshot) return;
  InstallerState& state = controller.state;
  int delay = kAnimationIntervalMs;
  if (!state.DisplayCreeps()) {
    double target = state.DisplayFraction();
    eased_target = target;
    // At rest there is nothing to draw until the next status; a slow wake
    // stays only as a safety net.
    constexpr double kRestSeconds = 0.5;
    double seconds = kRestSeconds;
    if (shown_fraction < target) {
      double reach = std::min(painted_fraction + 1.0 / pixels, target);
      seconds = std::min(SmoothProgressSeconds(shown_fraction, target, reach), kRestSeconds);
    }
    delay = std::max(kAnimationIntervalMs, static_cast<int>(std::ceil(seconds * 1000)) + 1);
  }
  animation_timer.Start(delay, wxTIMER_ONE_SHOT);
}

}  // namespace installer
