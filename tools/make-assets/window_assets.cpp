#include "tools/make-assets/window_assets.h"

#include "tools/make-assets/brand_mark.h"
#include "tools/make-assets/canvas.h"

namespace installer::artwork {
namespace {

// The window's corners are rounded with radius 12; the full-size pictures
// leave those corners transparent so the white surface shape shows through.
constexpr double kCornerRadius = 12;

// Positions inside the 310 x 140 confirmation, matching the controls that
// sit on top of it (close 494,201; cancel 364,271; continue 442,271 in the
// window, whose confirmation starts at 217,180).
constexpr double kDialogCloseX = 277, kDialogCloseY = 21;
constexpr double kDialogCancelX = 147, kDialogContinueX = 225;
constexpr double kDialogButtonY = 91, kDialogButtonW = 68, kDialogButtonH = 28;

void DrawCross(wxGraphicsContext& gc, double cx, double cy, double half,
               const wxColour& colour, double width) {
  wxGraphicsPath path = gc.CreatePath();
  path.MoveToPoint(cx - half, cy - half);
  path.AddLineToPoint(cx + half, cy + half);
  path.MoveToPoint(cx + half, cy - half);
  path.AddLineToPoint(cx - half, cy + half);
  StrokePath(gc, path, colour, width);
}

// The panel is fully opaque: the picture behind must not show through it,
// not even as a faint line. A light rim gives it a clear edge on the dark
// slides, where a dark panel alone would melt into the background.
void DrawDialogPanel(wxGraphicsContext& gc) {
  FillRoundRect(gc, 0, 0, 310, 140, 10,
                Linear(gc, 0, 0, 0, 140, {{0, Rgba(42, 45, 55)}, {1, Rgba(28, 30, 37)}}));
  // A faint sheen of the brand gradient along the top edge.
  FillRoundRect(gc, 0, 0, 310, 140, 10,
                Radial(gc, 40, -30, 170, {{0, Rgba(132, 255, 251, 0.10)}, {1, Rgba(132, 255, 251, 0)}}));
  FillRoundRect(gc, 0, 0, 310, 140, 10,
                Radial(gc, 290, -20, 150, {{0, Rgba(213, 166, 236, 0.10)}, {1, Rgba(213, 166, 236, 0)}}));
  wxGraphicsPath border = gc.CreatePath();
  border.AddRoundedRectangle(0.5, 0.5, 309, 139, 9.5);
  StrokeGradient(gc, border, 0, 0, 0, 140,
                 {{0, Rgba(255, 255, 255, 0.34)}, {1, Rgba(255, 255, 255, 0.18)}}, 1);
}

void DrawContinueFace(wxGraphicsContext& gc, double x, double y) {
  FillRoundRect(gc, x, y, kDialogButtonW, kDialogButtonH, 4,
                Linear(gc, x, y, x + kDialogButtonW, y, {{0, Rgba(132, 255, 251)}, {1, Rgba(213, 166, 236)}}));
  FillRoundRect(gc, x, y, kDialogButtonW, kDialogButtonH / 2, 4,
                Linear(gc, 0, y, 0, y + kDialogButtonH / 2,
                       {{0, Rgba(255, 255, 255, 0.28)}, {1, Rgba(255, 255, 255, 0.04)}}));
  SetFont(gc, 12, false, Rgba(34, 34, 34));
  DrawText(gc, U("继续安装"), x + kDialogButtonW / 2, y + 18.5, 0.5);
}

void DrawDialogCloseGlyph(wxGraphicsContext& gc, double x, double y) {
  DrawCross(gc, x + 8, y + 8, 4, Rgba(168, 172, 180), 1.4);
}

}  // namespace

wxImage MakeLocationLight(double scale) {
  wxImage shape = Paint(744, 500, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, 0, 0, 744, 500, kCornerRadius, *wxWHITE);
  });
  wxImage light = Paint(744, 500, scale, [](wxGraphicsContext& gc) {
    gc.SetBrush(Linear(gc, 0, 0, 0, 500, {{0, Rgba(246, 250, 253)},
                                          {0.45, Rgba(255, 255, 255)},
                                          {1, Rgba(248, 249, 253)}}));
    gc.DrawRectangle(0, 0, 744, 500);
    // Two soft pools of light in the brand colours.
    gc.PushState();
    gc.Translate(150, -30);
    gc.Scale(1.6, 1);
    FillCircle(gc, 0, 0, 260, Radial(gc, 0, 0, 260, {{0, Rgba(132, 255, 251, 0.26)},
                                                     {0.6, Rgba(132, 255, 251, 0.08)},
                                                     {1, Rgba(132, 255, 251, 0)}}));
    gc.PopState();
    gc.PushState();
    gc.Translate(640, 10);
    gc.Scale(1.5, 1);
    FillCircle(gc, 0, 0, 240, Radial(gc, 0, 0, 240, {{0, Rgba(213, 166, 236, 0.26)},
                                                     {0.6, Rgba(213, 166, 236, 0.08)},
                                                     {1, Rgba(213, 166, 236, 0)}}));
    gc.PopState();
    // A glow behind the brand mark.
    FillCircle(gc, 372, 178, 120, Radial(gc, 372, 178, 120, {{0, Rgba(255, 255, 255, 0.9)},
                                                             {1, Rgba(255, 255, 255, 0)}}));
    // Distant ridges in the mist along the bottom edge.
    FillPath(gc, RidgePath(gc, {{0, 432}, {90, 408}, {180, 430}, {300, 402}, {420, 426},
                                {540, 398}, {650, 424}, {744, 410}}, 500),
             Linear(gc, 0, 398, 0, 500, {{0, Rgba(186, 214, 236, 0.20)}, {1, Rgba(186, 214, 236, 0.02)}}));
    FillPath(gc, RidgePath(gc, {{0, 452}, {120, 436}, {260, 458}, {380, 440}, {520, 462},
                                {640, 444}, {744, 456}}, 500),
             Linear(gc, 0, 436, 0, 500, {{0, Rgba(200, 186, 236, 0.22)}, {1, Rgba(200, 186, 236, 0.04)}}));
    FillPath(gc, RidgePath(gc, {{0, 478}, {150, 468}, {330, 482}, {500, 470}, {744, 480}}, 500),
             Linear(gc, 0, 468, 0, 500, {{0, Rgba(150, 220, 236, 0.22)}, {1, Rgba(150, 220, 236, 0.10)}}));
  });
  MaskWith(light, shape);
  return light;
}

wxImage MakeLocationBrand(double scale) {
  return Paint(112, 118, scale, [scale](wxGraphicsContext& gc) {
    DrawBrandSymbol(gc, 12, 0, 88, scale);
    SetFont(gc, 19, true, Rgba(36, 40, 48));
    DrawText(gc, U("澄岚绘境"), 56, 114, 0.5, 4);
  });
}

wxImage MakeLocationLabel(double scale) {
  return Paint(48, 13, scale, [](wxGraphicsContext& gc) {
    SetFont(gc, 12, false, Rgba(85, 88, 92));
    DrawText(gc, U("安装位置"), 0, 11, 0);
  });
}

wxImage MakeInstallButton(double scale) {
  return Paint(240, 48, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, 0, 0, 240, 48, 24,
                  Linear(gc, 0, 0, 240, 0, {{0, Rgba(30, 180, 198)},
                                            {0.5, Rgba(82, 138, 222)},
                                            {1, Rgba(142, 98, 216)}}));
    FillRoundRect(gc, 0, 0, 240, 48, 24,
                  Linear(gc, 0, 0, 0, 48, {{0, Rgba(255, 255, 255, 0.22)},
                                           {0.5, Rgba(255, 255, 255, 0.02)},
                                           {1, Rgba(0, 0, 0, 0.06)}}));
    wxGraphicsPath rim = gc.CreatePath();
    rim.AddRoundedRectangle(0.5, 0.5, 239, 47, 23.5);
    StrokeGradient(gc, rim, 0, 0, 0, 48, {{0, Rgba(255, 255, 255, 0.40)}, {0.5, Rgba(255, 255, 255, 0.0)}}, 1);
    SetFont(gc, 17, true, Rgba(10, 40, 90, 0.22));
    DrawText(gc, U("立即安装"), 120, 31.5, 0.5, 3);
    SetFont(gc, 17, true, Rgba(255, 255, 255));
    DrawText(gc, U("立即安装"), 120, 30.5, 0.5, 3);
  });
}

wxImage MakeFolder(double scale) {
  return Paint(16, 16, scale, [](wxGraphicsContext& gc) {
    // Back panel with its tab, then the front panel tilted open.
    wxGraphicsPath back = gc.CreatePath();
    back.MoveToPoint(1.5, 4);
    back.AddQuadCurveToPoint(1.5, 2.5, 3, 2.5);
    back.AddLineToPoint(6, 2.5);
    back.AddLineToPoint(7.6, 4.2);
    back.AddLineToPoint(13, 4.2);
    back.AddQuadCurveToPoint(14.5, 4.2, 14.5, 5.7);
    back.AddLineToPoint(14.5, 12);
    back.AddQuadCurveToPoint(14.5, 13.5, 13, 13.5);
    back.AddLineToPoint(3, 13.5);
    back.AddQuadCurveToPoint(1.5, 13.5, 1.5, 12);
    back.CloseSubpath();
    FillPath(gc, back, Linear(gc, 0, 2, 0, 14, {{0, Rgba(56, 156, 198)}, {1, Rgba(98, 108, 204)}}));
    FillRoundRect(gc, 1.5, 6, 13, 7.5, 1.5,
                  Linear(gc, 1.5, 6, 14.5, 13.5, {{0, Rgba(92, 204, 226)}, {1, Rgba(156, 126, 228)}}));
    FillRoundRect(gc, 1.5, 6, 13, 1.2, 0.6, Rgba(255, 255, 255, 0.45));
  });
}

// The close control sits on light pages and on dark slides alike: a nearly
// opaque white disc with a dark cross reads as a live control on both, and
// its thin dark rim keeps the disc's edge visible on white.
wxImage MakeClose(double scale) {
  return Paint(24, 24, scale, [](wxGraphicsContext& gc) {
    FillCircle(gc, 12, 12, 12, Rgba(0, 0, 0, 0.16));
    FillCircle(gc, 12, 12, 11, Rgba(255, 255, 255, 0.96));
    DrawCross(gc, 12, 12, 4, Rgba(40, 44, 54), 1.8);
  });
}

// The result pages' action button: the same depth and rim as the install
// button, in a slightly lighter run of the brand colours so that its dark
// label keeps a contrast of at least 4.5 to 1 everywhere. Its corners follow the focus ring drawn around it (radius 19).
wxImage MakeActionBackground(double scale) {
  return Paint(240, 48, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, 0, 0, 240, 48, 20,
                  Linear(gc, 0, 0, 240, 0, {{0, Rgba(40, 196, 214)},
                                            {0.5, Rgba(104, 160, 236)},
                                            {1, Rgba(164, 118, 232)}}));
    FillRoundRect(gc, 0, 0, 240, 48, 20,
                  Linear(gc, 0, 0, 0, 48, {{0, Rgba(255, 255, 255, 0.26)},
                                           {0.5, Rgba(255, 255, 255, 0.02)},
                                           {1, Rgba(0, 0, 0, 0.06)}}));
    wxGraphicsPath rim = gc.CreatePath();
    rim.AddRoundedRectangle(0.5, 0.5, 239, 47, 19.5);
    StrokeGradient(gc, rim, 0, 0, 0, 48, {{0, Rgba(255, 255, 255, 0.45)}, {0.5, Rgba(255, 255, 255, 0.0)}}, 1);
  });
}

wxImage MakeCancelModal(double scale) {
  return Paint(310, 140, scale, [](wxGraphicsContext& gc) { DrawDialogPanel(gc); });
}

wxImage MakeCancelClose(double scale) {
  return Paint(16, 16, scale, [](wxGraphicsContext& gc) { DrawDialogCloseGlyph(gc, 0, 0); });
}

wxImage MakeCancelContinue(double scale) {
  return Paint(68, 28, scale, [](wxGraphicsContext& gc) { DrawContinueFace(gc, 0, 0); });
}

wxImage MakeCancelDialog(double scale) {
  return Paint(310, 140, scale, [](wxGraphicsContext& gc) {
    DrawDialogPanel(gc);
    SetFont(gc, 14, false, Rgba(255, 255, 255));
    DrawText(gc, U("确定要取消安装吗？"), 17, 34);
    SetFont(gc, 12, false, Rgba(197, 201, 208));
    DrawText(gc, U("已下载的数据会保留，下次安装时可继续使用。"), 17, 65);
    DrawDialogCloseGlyph(gc, kDialogCloseX, kDialogCloseY);
    FillRoundRect(gc, kDialogCancelX, kDialogButtonY, kDialogButtonW, kDialogButtonH, 4,
                  Rgba(66, 70, 80));
    wxGraphicsPath rim = gc.CreatePath();
    rim.AddRoundedRectangle(kDialogCancelX + 0.5, kDialogButtonY + 0.5, kDialogButtonW - 1,
                            kDialogButtonH - 1, 3.5);
    StrokePath(gc, rim, Rgba(255, 255, 255, 0.08), 1);
    SetFont(gc, 12, false, Rgba(232, 234, 238));
    DrawText(gc, U("取消安装"), kDialogCancelX + kDialogButtonW / 2, kDialogButtonY + 18.5, 0.5);
    DrawContinueFace(gc, kDialogContinueX, kDialogButtonY);
  });
}

}  // namespace installer::artwork
