// The window's whole appearance, drawn in 744 x 500 logical pixels. The same
// drawing paints the window, renders the button faces at 1x and 2x, and
// produces screenshots; it reads the state and never changes anything.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "ui/location_frame.h"
#include "ui/palette.h"

namespace installer {
namespace {

// Draws `text` with its baseline at `baseline`.
void DrawAtBaseline(wxGraphicsContext& gc, const wxString& text, double x, double baseline) {
  double w = 0, h = 0, descent = 0, leading = 0;
  gc.GetTextExtent(text, &w, &h, &descent, &leading);
  gc.DrawText(text, x, baseline - (h - descent) + leading);
}

void DrawCentred(wxGraphicsContext& gc, const wxString& text, const wxRect2DDouble& r) {
  double w = 0, h = 0;
  gc.GetTextExtent(text, &w, &h);
  gc.DrawText(text, r.m_x + (r.m_width - w) * 0.5, r.m_y + (r.m_height - h) * 0.5);
}

const wxRect kWholeWindow(0, 0, kWindowWidth, kWindowHeight);
const wxRect kSlideArea(0, 0, 744, 435);
const wxRect kFooterArea(0, 435, 744, 57);
const wxRect kBarArea(0, 492, 744, 8);
const wxRect kStatusLineArea(0, 444, 744, 48);  // both 15-pixel texts with their descent
const wxRect kDotsArea(344, 430, 56, 6);

void FillRoundedWindow(wxGraphicsContext& gc, const wxBrush& brush) {
  gc.SetBrush(brush);
  gc.DrawRoundedRectangle(0, 0, kWindowWidth, kWindowHeight, 12);
}

wxString ResultMessage(const InstallStatus& status) {
  if (!status.message.empty()) return status.message;
  if (status.stage == Stage::Error) return L"操作未完成，请检查后重试。";
  if (status.stage == Stage::Success) {
    if (status.reboot_required) {
      return L"Microsoft Visual C++ 运行库的更新需要重启电脑后生效，请重启后再启动澄岚绘境。";
    }
    if (status.cleanup_deferred) {
      return L"澄岚绘境已准备就绪。安装程序的临时文件未能清理，下次安装或卸载时会自动清理。";
    }
    return L"澄岚绘境已准备就绪。";
  }
  return L"您可以关闭窗口，稍后重新运行安装器。";
}

}  // namespace

const wxGraphicsBitmap& ImagePair::GraphicsForScale(double scale) const {
  const wxBitmap& bitmap = ForScale(scale);
  wxGraphicsBitmap& converted = scale > 1 ? graphics_double_ : graphics_normal_;
  if (converted.IsNull() && bitmap.IsOk()) {
    converted = wxGraphicsRenderer::GetDefaultRenderer()->CreateBitmap(bitmap);
  }
  return converted;
}

// A text size in pixels is the em square: an ideograph is that many pixels
// wide, as in the artwork's own texts. The toolkit's pixel-height fonts fit
// the whole line box into the size instead and come out about a third
// smaller, so the points per pixel are measured once on ideographs.
wxFont LocationFrame::PixelFont(int pixels) const {
  auto known = pixel_fonts.find(pixels);
  if (known != pixel_fonts.end()) return known->second;
  if (points_per_pixel <= 0) {
    constexpr double kReferencePoints = 100;
    const wxString ideographs = L"安装位置安装位置安装位置安装位置";
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create());
    double w = 0, h = 0;
    if (gc) {
      gc->SetFont(wxFont(wxFontInfo(kReferencePoints).FaceName(font_name)), *wxBLACK);
      gc->GetTextExtent(ideographs, &w, &h);
    }
    points_per_pixel = w > 0 ? kReferencePoints * ideographs.length() / w : 0.75;
  }
  wxFont font(wxFontInfo(pixels * points_per_pixel)
                  .FaceName(font_name)
                  .Family(wxFONTFAMILY_DEFAULT)
                  .Weight(wxFONTWEIGHT_NORMAL));
  pixel_fonts.emplace(pixels, font);
  return font;
}

// Made once per size and colour: creating a graphics font asks the context
// for its resolution, which costs round trips to the display server on
// every repaint. The text layout ignores that resolution here (it follows
// the context's own scale), so one font serves every context.
wxGraphicsFont LocationFrame::Font(wxGraphicsContext& gc, int pixels,
                                   const wxColour& colour) const {
  auto key = std::make_pair(pixels, colour.GetRGBA());
  auto known = graphics_fonts.find(key);
  if (known != graphics_fonts.end()) return known->second;
  wxGraphicsFont font = gc.CreateFont(PixelFont(pixels), colour);
  graphics_fonts.emplace(key, font);
  return font;
}

void LocationFrame::DrawImage(wxGraphicsContext& gc, const ImagePair& image, double scale,
                              double x, double y, double w, double h) const {
  const wxGraphicsBitmap& bitmap = image.GraphicsForScale(scale);
  if (!bitmap.IsNull()) gc.DrawBitmap(bitmap, x, y, w, h);
}

void LocationFrame::DrawFocusRing(wxGraphicsContext& gc, int index, double radius) const {
  wxRect r = ControlRect(index);
  double w = r.width - 2, h = r.height - 2;
  // A radius beyond half the ring's height (the buttons' 19 on the 28-pixel
  // help link) would make the straight sides run backwards and stick out
  // past the rounded ends; such a ring is simply fully rounded.
  radius = std::min(radius, std::min(w, h) / 2);
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  gc.SetPen(wxPen(palette::FocusRing(), 2));
  gc.DrawRoundedRectangle(r.x + 1, r.y + 1, w, h, radius);
  gc.SetPen(*wxTRANSPARENT_PEN);
}

void LocationFrame::Draw(wxGraphicsContext& gc, double scale) const {
  DrawArea(gc, scale, kWholeWindow);
}

void LocationFrame::DrawArea(wxGraphicsContext& gc, double scale, const wxRect& area) const {
  gc.DisableOffset();
  gc.SetInterpolationQuality(scale == 1.0 || scale == 2.0 ? wxINTERPOLATION_NONE
                                                          : wxINTERPOLATION_BEST);
  gc.SetPen(*wxTRANSPARENT_PEN);
  if (controller.state.status.stage != Stage::Location) {
    DrawProgressArea(gc, scale, area);
    return;
  }
  DrawLocationPage(gc, scale);
}

void LocationFrame::DrawLocationPage(wxGraphicsContext& gc, double scale) const {
  FillRoundedWindow(gc, *wxWHITE_BRUSH);
  DrawImage(gc, images[kLocationLightImage], scale, 0, 0, 744, 500);
  DrawImage(gc, images[kLocationBrandImage], scale, 316, 132, 112, 118);
  DrawImage(gc, images[kLocationLabelImage], scale, 162, 275, 48, 13);
  DrawImage(gc, images[kInstallButtonImage], scale, 252, 380, 240, 48);
  DrawImage(gc, images[kCloseImage], scale, 704, 16, 24, 24);

  gc.SetPen(wxPen(palette::FieldBorder(), 1));
  gc.SetBrush(wxBrush(palette::FieldFill()));
  gc.DrawRoundedRectangle(162.5, 296.5, 419, 39, 3.5);
  DrawImage(gc, images[kFolderImage], scale, 556, 308, 16, 16);
  gc.SetPen(*wxTRANSPARENT_PEN);

  // A path longer than the field is cut off on the right.
  gc.PushState();
  gc.Clip(172, 302, 368, 28);
  gc.SetFont(Font(gc, 14, palette::LocationText()));
  DrawAtBaseline(gc, controller.location, 172, 321);
  gc.PopState();

  if (focus_index >= kBrowseControl && focus_index <= kCloseControl) {
    DrawFocusRing(gc, focus_index, focus_index == kInstallControl ? 23 : 3);
  }
}

void LocationFrame::DrawProgress(wxGraphicsContext& gc, double scale) const {
  DrawProgressArea(gc, scale, kWholeWindow);
}

void LocationFrame::DrawProgressArea(wxGraphicsContext& gc, double scale,
                                     const wxRect& area) const {
  const InstallerState& state = controller.state;
  const InstallStatus& status = state.status;
  gc.SetPen(*wxTRANSPARENT_PEN);
  bool plain_success = status.stage == Stage::Success && !status.cleanup_deferred &&
                       !status.reboot_required && status.code.empty();
  if (state.IsWorking() || plain_success) {
    DrawSlidePage(gc, scale, area);
  } else {
    DrawResultPage(gc, scale);
  }

  DrawImage(gc, images[kCloseImage], scale, 704, 16, 24, 24);
  if (state.exit_requested) DrawExitConfirmation(gc, scale);
  if (focus_index >= 0 && !screenshot) {
    double radius = state.exit_requested || focus_index < kPrimaryControl ? 3 : 19;
    DrawFocusRing(gc, focus_index, radius);
  }
}

void LocationFrame::DrawSlidePage(wxGraphicsContext& gc, double scale, const wxRect& area) const {
  const InstallerState& state = controller.state;
  int slide = state.slide >= 0 && state.slide < kSlideCount ? state.slide : 0;
  if (area.Intersects(kSlideArea)) DrawImage(gc, slides[slide], scale, 0, 0, 744, 435);

  // Footer: only the clipped bottom of a rounded window, giving round corners.
  if (area.Intersects(kFooterArea)) {
    gc.PushState();
    gc.Clip(0, 435, 744, 57);
    FillRoundedWindow(gc, wxBrush(palette::FooterBackground()));
    gc.PopState();
  }

  if (area.Intersects(kBarArea)) {
    gc.PushState();
    gc.Clip(0, 492, 744, 8);
    double f = shown_fraction;
    if (f > 0) {
      wxGraphicsGradientStops stops(palette::GradientStart(),
                                    f < 1 ? palette::ProgressTrack() : palette::GradientEnd());
      if (f < 1) {
        stops.Add(palette::GradientEnd(), f);
        stops.Add(palette::ProgressTrack(), f);
      }
      gc.SetBrush(gc.CreateLinearGradientBrush(0.425781, 496, 744.425781, 496, stops));
    } else {
      gc.SetBrush(wxBrush(palette::ProgressTrack()));
    }
    gc.DrawRoundedRectangle(0, 0, kWindowWidth, kWindowHeight, 12);
    gc.PopState();
  }

  // Laying out text is the dearest part of a footer repaint; the animation
  // repaints only the bar and skips it.
  if (area.Intersects(kStatusLineArea)) {
    gc.SetFont(Font(gc, 15, *wxWHITE));
    DrawFooterLine(gc, scale, state.StatusText(), 18);
    wxString speed = state.SpeedText();
    if (!speed.empty()) DrawFooterText(gc, scale, speed, 723, 1);
  }

  if (!area.Intersects(kDotsArea)) return;
  double x = 344;
  for (int i = 0; i < kSlideCount; ++i) {
    double width = i == slide ? 16 : 6;
    if (i == slide) {
      gc.SetBrush(gc.CreateLinearGradientBrush(x, 433, x + 16, 433, palette::GradientStart(),
                                               palette::GradientEnd()));
    } else {
      gc.SetBrush(wxBrush(palette::UnselectedDot()));
    }
    gc.DrawRoundedRectangle(x, 430, width, 6, 3);
    x += width + 4;
  }
}

// The footer's texts are measured once per text and scale: the speed and
// most status lines repeat from one report to the next, and measuring lays
// the text out as drawing does.
void LocationFrame::DrawFooterText(wxGraphicsContext& gc, double scale, const wxString& text,
                                   double x, double align) const {
  auto key = std::make_pair(scale, text);
  auto known = footer_extents.find(key);
  if (known == footer_extents.end()) {
    if (footer_extents.size() >= 64) footer_extents.clear();
    TextExtent extent;
    gc.GetTextExtent(text, &extent.width, &extent.height, &extent.descent, &extent.leading);
    known = footer_extents.emplace(key, extent).first;
  }
  const TextExtent& e = known->second;
  gc.DrawText(text, x - e.width * align, 471 - (e.height - e.descent) + e.leading);
}

// The status line changes with every report, but only its width does: the
// height, descent and leading of one line of the footer's face stay, so a
// text drawn from the left needs no measuring of its own.
void LocationFrame::DrawFooterLine(wxGraphicsContext& gc, double scale, const wxString& text,
                                   double x) const {
  auto known = footer_line_metrics.find(scale);
  if (known == footer_line_metrics.end()) {
    TextExtent extent;
    gc.GetTextExtent(L"下载中，请稍后...0123456789%", &extent.width, &extent.height,
                     &extent.descent, &extent.leading);
    known = footer_line_metrics.emplace(scale, extent).first;
  }
  const TextExtent& e = known->second;
  gc.DrawText(text, x, 471 - (e.height - e.descent) + e.leading);
}

void LocationFrame::DrawResultPage(wxGraphicsContext& gc, double scale) const {
  const InstallerState& state = controller.state;
  const InstallStatus& status = state.status;
  FillRoundedWindow(gc, *wxWHITE_BRUSH);
  DrawImage(gc, images[kLocationLightImage], scale, 0, 0, 744, 500);
  DrawImage(gc, images[kLocationBrandImage], scale, 316, 132, 112, 118);

  gc.SetFont(Font(gc, 22, palette::TitleText()));
  DrawCentred(gc, state.StatusText(), wxRect2DDouble(162, 270, 420, 32));

  // The message, broken character by character at 420 pixels; the clip
  // leaves room for three lines.
  wxString message = ResultMessage(status);
  gc.SetFont(Font(gc, 14, palette::MessageText()));
  gc.PushState();
  gc.Clip(162, 310, 420, 66);
  int lines = 0;
  auto draw_line = [&](const wxString& line) {
    DrawCentred(gc, line, wxRect2DDouble(162, 310 + 22 * lines, 420, 22));
    ++lines;
  };
  wxString line;
  for (wxUniChar c : message) {
    wxString candidate = line + c;
    double w = 0, h = 0;
    gc.GetTextExtent(candidate, &w, &h);
    if (c == '\n' || w > 420) {
      draw_line(line);
      line.clear();
      if (c != '\n') line += c;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) draw_line(line);
  gc.PopState();

  bool launch_failed = status.stage == Stage::Success && status.code == "launch-failed";
  if (controller.on_help_requested && (status.stage == Stage::Error || launch_failed)) {
    gc.SetFont(Font(gc, 14, palette::HelpLink()));
    DrawCentred(gc, L"安装帮助与完整包", wxRect2DDouble(243, 436, 258, 28));
  }

  bool retry = status.stage == Stage::Error ||
               (status.stage == Stage::Cancelled && status.retryable);
  if ((status.stage == Stage::Error && status.retryable) || status.stage == Stage::Cancelled ||
      launch_failed) {
    DrawImage(gc, images[kActionBackgroundImage], scale, 252, 380, 240, 48);
    wxString label = retry ? L"重试" : status.stage == Stage::Cancelled ? L"关闭" : L"重试启动";
    gc.SetFont(Font(gc, 15, palette::TitleText()));
    DrawCentred(gc, label, wxRect2DDouble(252, 380, 240, 48));
  }
}

void LocationFrame::DrawExitConfirmation(wxGraphicsContext& gc, double scale) const {
  const InstallerState& state = controller.state;
  if (state.CanCancel()) {
    // The artwork carries the question and both buttons.
    DrawImage(gc, images[kCancelDialogImage], scale, 217, 180, 310, 140);
    return;
  }
  DrawImage(gc, images[kCancelModalImage], scale, 217, 180, 310, 140);
  gc.SetFont(Font(gc, 14, *wxWHITE));
  DrawAtBaseline(gc, state.cancelling ? L"正在取消安装" : L"请等待安装完成", 234, 214);
  gc.SetFont(Font(gc, 12, palette::SecondaryText()));
  DrawAtBaseline(gc,
                 state.cancelling ? L"正在安全停止任务，请稍后…"
                                  : L"当前正在授权、安装或启动，暂时不能退出。",
                 234, 245);
  DrawImage(gc, images[kCancelCloseImage], scale, 494, 201, 16, 16);
  gc.SetBrush(wxBrush(palette::DisabledButtonFill()));
  gc.DrawRoundedRectangle(364, 271, 68, 28, 4);
  gc.SetFont(Font(gc, 12, palette::DisabledButtonText()));
  DrawCentred(gc, L"取消安装", wxRect2DDouble(364, 271, 68, 28));
  DrawImage(gc, images[kCancelContinueImage], scale, 442, 271, 68, 28);
}

wxBitmap LocationFrame::RenderBitmap(double scale) const {
  int width = static_cast<int>(std::lround(kWindowWidth * scale));
  int height = static_cast<int>(std::lround(kWindowHeight * scale));
  wxImage image(width, height, true);
  image.InitAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(width) * height);  // fully transparent
  wxBitmap bitmap(image);
  RenderSurface(bitmap, scale, 0);
  return bitmap;
}

void LocationFrame::RenderSurface(wxBitmap& bitmap, double scale, int) const {
  wxMemoryDC dc(bitmap);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) {
      gc->Scale(scale, scale);
      Draw(*gc, scale);
    }
  }
  dc.SelectObject(wxNullBitmap);
}

// The area is moved to the bitmap's origin by whole device pixels, so every
// pixel comes out exactly as in a render of the whole surface.
wxBitmap LocationFrame::RenderArea(const wxRect& area, double scale) const {
  int width = static_cast<int>(std::lround(area.width * scale));
  int height = static_cast<int>(std::lround(area.height * scale));
  wxImage image(width, height, true);
  image.InitAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(width) * height);  // fully transparent
  wxBitmap bitmap(image);
  wxMemoryDC dc(bitmap);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) {
      gc->Scale(scale, scale);
      gc->Translate(-area.x, -area.y);
      DrawArea(*gc, scale, area);
    }
  }
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

void LocationFrame::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(panel);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  gc->Scale(1, 1);
  DrawArea(*gc, GetContentScaleFactor(), panel->GetUpdateRegion().GetBox());
}

}  // namespace installer
