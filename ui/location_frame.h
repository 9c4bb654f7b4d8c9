// The installer's only window: a borderless 744 x 500 frame whose content is
// drawn by the program. Real controls exist only to take clicks, focus and
// keys; each bitmap button shows the piece of the drawn surface beneath it.
#ifndef INSTALLER_UI_LOCATION_FRAME_H_
#define INSTALLER_UI_LOCATION_FRAME_H_

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <wx/wx.h>
#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/installer_state.h"
#include "app/location_controller.h"
#include "ui/focus_panel.h"
#include "ui/window_geometry.h"

namespace installer {

// A picture at 1x and at 2x; the 2x one is drawn whenever the scale is above 1.
struct ImagePair {
  wxBitmap normal;
  wxBitmap double_size;

  const wxBitmap& ForScale(double scale) const { return scale > 1 ? double_size : normal; }

  // The picture converted once for the graphics renderer: drawing a plain
  // bitmap converts all its pixels on every call, which for the full-window
  // pictures would dominate each animation frame.
  const wxGraphicsBitmap& GraphicsForScale(double scale) const;

 private:
  mutable wxGraphicsBitmap graphics_normal_;
  mutable wxGraphicsBitmap graphics_double_;
};

// The window's pictures, in the order they are loaded.
enum WindowImage {
  kLocationLightImage,
  kLocationBrandImage,
  kLocationLabelImage,
  kInstallButtonImage,
  kFolderImage,
  kCloseImage,
  kActionBackgroundImage,
  kCancelModalImage,
  kCancelCloseImage,
  kCancelContinueImage,
  kCancelDialogImage,
  kWindowImageCount,
};

class LocationFrame : public wxFrame {
 public:
  using DirectoryChooser = std::function<std::optional<wxString>(wxWindow*, const wxString&)>;

  LocationFrame(LocationController& controller, const wxString& assets_dir,
                const wxString& font_name, DirectoryChooser choose_directory, bool screenshot);
  ~LocationFrame() override;

  LocationFrame(const LocationFrame&) = delete;
  LocationFrame& operator=(const LocationFrame&) = delete;

  // Location page.
  void Browse();
  void FocusControl(int index);
  void EndEditing();
  wxRect ControlRect(int index) const;
  void LayoutControls();
  // Re-renders the button faces (unless skip_faces) and refreshes the
  // surface (unless skip_refresh).
  void UpdateControls(bool skip_faces, bool skip_refresh);
  void OnKey(wxKeyEvent& event);
  void OnEditorBlur(wxFocusEvent& event);
  void OnClose(wxCloseEvent& event);

  // State presentation: the state's observer and the two timer handlers.
  void OnStateChanged();
  void OnSlideTimer(wxTimerEvent& event);
  void OnAnimationTimer(wxTimerEvent& event);

  // Rendering.
  void Draw(wxGraphicsContext& gc, double scale) const;
  void DrawProgress(wxGraphicsContext& gc, double scale) const;
  wxBitmap RenderBitmap(double scale) const;
  void RenderSurface(wxBitmap& bitmap, double scale, int unused) const;
  // The surface under `area` (logical pixels) alone, exactly as if cut from
  // RenderBitmap(scale); what the button faces are made of.
  wxBitmap RenderArea(const wxRect& area, double scale) const;

  LocationController& controller;
  DirectoryChooser choose_directory;
  std::array<ImagePair, kWindowImageCount> images;
  bool images_ok = true;
  wxString font_name;
  wxString assets_dir;
  FocusPanel* panel = nullptr;
  wxTextCtrl* editor = nullptr;
  std::array<wxBitmapButton*, kControlCount> controls{};
  wxTimer slide_timer;
  wxTimer animation_timer;
  std::chrono::steady_clock::time_point last_tick{};
  double shown_fraction = 0.0;
  bool screenshot = false;
  int seen_stage = static_cast<int>(Stage::Location);
  int seen_slide = -1;
  bool seen_exit_requested = false;
  bool cancel_clicked = false;
  int focus_index = -1;
  bool dragging = false;
  wxPoint drag_offset;
  std::array<ImagePair, kSlideCount> slides;  // loaded on first display

 private:
  // What the button faces were last rendered from (see PresentationKey).
  wxString faces_key;
  // The bar fraction of the last footer repaint requested by the animation.
  double painted_fraction = -1.0;
  // The display fraction the animation last eased toward.
  double eased_target = 0.0;
  // Font points per pixel of em, measured on first use (see PixelFont).
  mutable double points_per_pixel = 0.0;
  // The faces by em size, made once: every footer repaint needs two.
  mutable std::map<int, wxFont> pixel_fonts;
  mutable std::map<std::pair<int, wxUint32>, wxGraphicsFont> graphics_fonts;
  struct TextExtent {
    double width = 0, height = 0, descent = 0, leading = 0;
  };
  mutable std::map<std::pair<double, wxString>, TextExtent> footer_extents;
  mutable std::map<double, TextExtent> footer_line_metrics;

  // Everything that lies in `area` (logical pixels) of the surface; parts
  // wholly outside it are skipped, not merely clipped, so that a repaint of
  // the bar strip does not lay out the footer's text.
  void DrawArea(wxGraphicsContext& gc, double scale, const wxRect& area) const;

  bool LoadImagePair(const wxString& stem, const wxString& suffix_1x, const wxString& suffix_2x,
                     ImagePair& pair) const;
  void BuildControls();
  void BindEvents();
  void StartEditing();
  void ClickControl(int index);
  void OnControlClicked(int index);
  bool ControlUsable(int index) const;
  bool EnsureSlideLoaded(int slide);
  void ScheduleAnimationTick(double pixels);
  void CloseLater();
  wxString PresentationKey() const;

  void OnPaint(wxPaintEvent& event);
  void OnMouseDown(wxMouseEvent& event);
  void OnMouseMove(wxMouseEvent& event);
  void OnMouseUp(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);

  // The interface face with an em of `pixels` logical pixels.
  wxFont PixelFont(int pixels) const;

  // Drawing helpers.
  wxGraphicsFont Font(wxGraphicsContext& gc, int pixels, const wxColour& colour) const;
  void DrawImage(wxGraphicsContext& gc, const ImagePair& image, double scale, double x, double y,
                 double w, double h) const;
  void DrawLocationPage(wxGraphicsContext& gc, double scale) const;
  void DrawProgressArea(wxGraphicsContext& gc, double scale, const wxRect& area) const;
  void DrawSlidePage(wxGraphicsContext& gc, double scale, const wxRect& area) const;
  // One of the footer's 15-pixel texts on its baseline, from `x` (align 0)
  // or ending there (align 1).
  void DrawFooterText(wxGraphicsContext& gc, double scale, const wxString& text, double x,
                      double align) const;
  // A footer text drawn from `x`, placed by the face's line metrics alone.
  void DrawFooterLine(wxGraphicsContext& gc, double scale, const wxString& text, double x) const;
  void DrawResultPage(wxGraphicsContext& gc, double scale) const;
  void DrawExitConfirmation(wxGraphicsContext& gc, double scale) const;
  void DrawFocusRing(wxGraphicsContext& gc, int index, double radius) const;
};

// The asset file stem of a window picture ("location-light", ...).
const char* WindowImageStem(int image);

// The slide picture stem ("skin", "blemish", ...) and its dot label.
const char* SlideStem(int slide);
const wchar_t* SlideLabel(int slide);

}  // namespace installer

#endif  // INSTALLER_UI_LOCATION_FRAME_H_
