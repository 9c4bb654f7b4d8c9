/*
 * Paints backdrop scenes into a w by h context from farthest to nearest, so each fill covers the
 * ones before it, with positions taken as fractions of w and h plus fixed offsets. Random elements
 * use fixed seeds, so every run repeats. UngradeColours changes an image's colours in place
 * through MapColours, lowering both saturation and contrast.
 */
#include "tools/make-assets/scenes.h"

#include <cmath>
#include <random>

#include "tools/make-assets/canvas.h"

namespace installer::artwork {

namespace {

// The sun's path on the water: short ripples, widening and fading towards
// the viewer, with a little irregularity.
void SunPathOnWater(wxGraphicsContext& gc, double sx, double top, int count) {
  // Each call restarts seed 5, so the lake's 12 ripples and the coast's 10 share their first 10
  // jitters.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-6, 6);
  double y = top;
  for (int i = 0; i < count; ++i) {
    // Half-widths grow by 2.2 per ripple with up to ±4.8 of jitter, and centres shift by up to ±6.
    // Alpha drops by 0.05 per ripple, from 0.72 to 0.17 at the twelfth, and stays positive only
    // while count is 15 or less.
    const double half = 8 + i * 2.2 + jitter(rng) * 0.8;
    const double x = sx + jitter(rng);
    FillRoundRect(gc, x - half, y, half * 2, 1.6 + i * 0.08, 0.9, Rgba(255, 232, 196, 0.72 - i * 0.05));
    // Gaps widen by 1.1 each step, so 12 ripples reach about 120 units below top.
    y += 4 + i * 1.1;
  }
}

}  // namespace

void DrawLakeScene(wxGraphicsContext& gc, double w, double h) {
  const double horizon = h * 0.60;
  gc.SetBrush(Linear(gc, 0, 0, 0, horizon, {{0, Rgba(40, 56, 120)},
                                            {0.45, Rgba(150, 110, 168)},
                                            {0.8, Rgba(246, 150, 140)},
                                            {1, Rgba(255, 206, 150)}}));
  // Drawing one row past the horizon leaves no gap above the lake, which starts at horizon.
  gc.DrawRectangle(0, 0, w, horizon + 1);
  // The sun sits 86 units above the horizon at 70% of the width; its glow of radius 120 is drawn
  // before the solid disc of radius 17.
  const double sx = w * 0.70, sy = horizon - 86;
  FillCircle(gc, sx, sy, 120, Radial(gc, sx, sy, 120, {{0, Rgba(255, 226, 170, 0.75)},
                                                       {0.4, Rgba(255, 190, 150, 0.25)},
                                                       {1, Rgba(255, 170, 140, 0)}}));
  FillCircle(gc, sx, sy, 17, Rgba(255, 244, 214));
  // Soft streaks of cloud lit from below.
  for (auto [cx, cy, rw] : {std::tuple{w * 0.24, h * 0.17, 110.0}, {w * 0.86, h * 0.10, 80.0},
                            {w * 0.50, h * 0.30, 70.0}}) {
    // Scaling x by rw / 8 turns the circle of radius 8 into a streak of half-width rw; for rw 110
    // the factor is 13.75.
    gc.PushState();
    gc.Translate(cx, cy);
    gc.Scale(rw / 8, 1);
    FillCircle(gc, 0, 0, 8, Radial(gc, 0, 0, 8, {{0, Rgba(255, 206, 206, 0.45)}, {1, Rgba(255, 206, 206, 0)}}));
    gc.PopState();
  }
  // Ridges, farthest first, each wrapped in a band of mist at its foot.
  FillPath(gc, RidgePath(gc, {{0, horizon - 70}, {w * 0.16, horizon - 96}, {w * 0.32, horizon - 60},
                              {w * 0.5, horizon - 82}, {w * 0.74, horizon - 54}, {w, horizon - 74}},
                         horizon + 1),
           Linear(gc, 0, horizon - 96, 0, horizon, {{0, Rgba(170, 120, 170)}, {1, Rgba(232, 160, 160)}}));
  // A band 40 units tall fades in toward the horizon to soften the far ridge's foot before the
  // nearer ridges are drawn over it.
  gc.SetBrush(Linear(gc, 0, horizon - 40, 0, horizon, {{0, Rgba(255, 200, 180, 0)}, {1, Rgba(255, 210, 180, 0.6)}}));
  gc.DrawRectangle(0, horizon - 40, w, 41);
  FillPath(gc, RidgePath(gc, {{0, horizon - 30}, {w * 0.12, horizon - 62}, {w * 0.26, horizon - 40},
                              {w * 0.42, horizon - 24}, {w * 0.86, horizon - 50}, {w, horizon - 30}},
                         horizon + 1),
           Linear(gc, 0, horizon - 62, 0, horizon, {{0, Rgba(92, 72, 130)}, {1, Rgba(150, 104, 140)}}));
  FillPath(gc, RidgePath(gc, {{0, horizon - 14}, {w * 0.08, horizon - 30}, {w * 0.2, horizon - 6},
                              {w * 0.7, horizon - 4}, {w * 0.92, horizon - 24}, {w, horizon - 18}},
                         horizon + 1),
           gc.CreateBrush(wxBrush(Rgba(52, 48, 92))));
  // The lake mirrors the sky, darker towards the viewer.
  gc.SetBrush(Linear(gc, 0, horizon, 0, h, {{0, Rgba(244, 170, 150)},
                                            {0.35, Rgba(130, 100, 150)},
                                            {1, Rgba(34, 42, 90)}}));
  gc.DrawRectangle(0, horizon, w, h - horizon);
  // The ripples start 3 units below the horizon, directly under the sun.
  SunPathOnWater(gc, sx, horizon + 3, 12);
  // A small boat with a figure.
  const double bx = w * 0.47, by = h * 0.80;
  wxGraphicsPath hull = gc.CreatePath();
  hull.MoveToPoint(bx - 30, by);
  hull.AddLineToPoint(bx + 30, by);
  hull.AddQuadCurveToPoint(bx + 22, by + 8, bx + 14, by + 9);
  hull.AddLineToPoint(bx - 16, by + 9);
  hull.AddQuadCurveToPoint(bx - 24, by + 8, bx - 30, by);
  hull.CloseSubpath();
  FillPath(gc, hull, gc.CreateBrush(wxBrush(Rgba(24, 22, 48))));
  FillRoundRect(gc, bx - 3, by - 17, 7, 17, 3, Rgba(24, 22, 48));
  FillCircle(gc, bx + 0.5, by - 21, 4, Rgba(24, 22, 48));
  wxGraphicsPath oar = gc.CreatePath();
  oar.MoveToPoint(bx + 2, by - 10);
  oar.AddLineToPoint(bx + 26, by + 14);
  StrokePath(gc, oar, Rgba(24, 22, 48), 1.6);
  // A faint strip under the hull acts as its reflection.
  FillRoundRect(gc, bx - 40, by + 13, 80, 2, 1, Rgba(255, 220, 200, 0.25));
}

void DrawPlainRoom(wxGraphicsContext& gc, double w, double h) {
  gc.SetBrush(Linear(gc, 0, 0, w, h, {{0, Rgba(196, 194, 188)}, {1, Rgba(160, 158, 152)}}));
  gc.DrawRectangle(0, 0, w, h);
  // Doorway on the left, shelf with boxes on the right.
  FillRoundRect(gc, 18, 40, 70, h, 2, Rgba(176, 172, 166));
  FillRoundRect(gc, 26, 48, 54, h, 1, Rgba(150, 146, 140));
  FillCircle(gc, 72, 200, 3, Rgba(120, 118, 112));
  // The shelves and boxes are offset from w by fixed amounts and assume w is at least 110.
  FillRoundRect(gc, w - 110, 92, 110, 6, 1, Rgba(138, 132, 124));
  FillRoundRect(gc, w - 96, 62, 26, 30, 2, Rgba(170, 160, 146));
  FillRoundRect(gc, w - 66, 72, 20, 20, 2, Rgba(148, 152, 158));
  FillRoundRect(gc, w - 110, 160, 110, 6, 1, Rgba(138, 132, 124));
  FillRoundRect(gc, w - 90, 126, 34, 34, 2, Rgba(162, 156, 148));
  // Flat overhead light: a harsh pale patch.
  FillCircle(gc, w * 0.5, 0, 160, Radial(gc, w * 0.5, 0, 160, {{0, Rgba(230, 230, 224, 0.5)},
                                                               {1, Rgba(230, 230, 224, 0)}}));
}

void DrawSunsetCoast(wxGraphicsContext& gc, double w, double h) {
  const double horizon = h * 0.66;
  gc.SetBrush(Linear(gc, 0, 0, 0, horizon, {{0, Rgba(88, 150, 220)},
                                            {0.55, Rgba(188, 170, 226)},
                                            {1, Rgba(255, 196, 176)}}));
  gc.DrawRectangle(0, 0, w, horizon + 1);
  FillCircle(gc, w * 0.88, horizon - 92, 110, Radial(gc, w * 0.88, horizon - 92, 110,
                                                     {{0, Rgba(255, 236, 200, 0.9)}, {1, Rgba(255, 220, 190, 0)}}));
  FillCircle(gc, w * 0.88, horizon - 92, 16, Rgba(255, 248, 226));
  FillPath(gc, RidgePath(gc, {{w * 0.40, horizon}, {w * 0.56, horizon - 46}, {w * 0.72, horizon - 24},
                              {w, horizon - 36}}, horizon + 1),
           Linear(gc, 0, horizon - 60, 0, horizon, {{0, Rgba(150, 150, 210)}, {1, Rgba(220, 180, 210)}}));
  gc.SetBrush(Linear(gc, 0, horizon, 0, h, {{0, Rgba(150, 200, 232)}, {1, Rgba(60, 130, 190)}}));
  gc.DrawRectangle(0, horizon, w, h - horizon);
  SunPathOnWater(gc, w * 0.88, horizon + 3, 10);
  // Out-of-focus lights.
  std::mt19937 rng(11);
  // Lights are placed only between y 20 and the horizon. Each light draws x, y and r before its
  // alpha, so the drawing order fixes the sequence seed 11 produces.
  std::uniform_real_distribution<double> ux(0, w), uy(20, horizon), ur(6, 22), ua(0.12, 0.32);
  for (int i = 0; i < 22; ++i) {
    const double x = ux(rng), y = uy(rng), r = ur(rng);
    FillCircle(gc, x, y, r, Radial(gc, x, y, r, {{0, Rgba(255, 250, 240, ua(rng))},
                                                 {0.8, Rgba(255, 246, 236, 0.10)},
                                                 {1, Rgba(255, 246, 236, 0)}}));
  }
}

void UngradeColours(wxImage& image) {
  // Keeps 38% of each channel's distance from the 0.299, 0.587 and 0.114 weighted luma, then
  // scales the result by 0.62 about a midpoint that is slightly raised for red and green. Pure red
  // (1, 0, 0) becomes (0.565, 0.185, 0.185) and then about (0.560, 0.335, 0.305).
  MapColours(image, [](double& r, double& g, double& b) {
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    r = luma + (r - luma) * 0.38;
    g = luma + (g - luma) * 0.38;
    b = luma + (b - luma) * 0.38;
    r = 0.52 + (r - 0.5) * 0.62;
    g = 0.53 + (g - 0.5) * 0.62;
    b = 0.50 + (b - 0.5) * 0.62;
  });
}

}  // namespace installer::artwork
