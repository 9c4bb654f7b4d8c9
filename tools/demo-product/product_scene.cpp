#include "tools/demo-product/product_scene.h"

#include "tools/make-assets/brand_mark.h"
#include "tools/make-assets/canvas.h"

namespace installer::demo_product {
namespace {

using namespace installer::artwork;

constexpr double W = kSceneWidth;
constexpr double H = kSceneHeight;

void PaintSky(wxGraphicsContext& gc) {
  FillPath(
      gc,
      [&] {
        wxGraphicsPath all = gc.CreatePath();
        all.AddRectangle(0, 0, W, H);
        return all;
      }(),
      Linear(gc, 0, 0, 0, H,
             {{0, Rgba(214, 234, 246)}, {0.5, Rgba(236, 234, 250)}, {1, Rgba(248, 244, 252)}}));
  // A low morning sun and the warm light around it.
  FillCircle(gc, 590, 150, 240,
             Radial(gc, 590, 150, 240,
                    {{0, Rgba(255, 232, 206, 0.9)},
                     {0.35, Rgba(255, 226, 214, 0.45)},
                     {1, Rgba(255, 226, 214, 0)}}));
  FillCircle(gc, 590, 150, 30, Rgba(255, 251, 244, 0.96));
}

// A soft band of mist: a flat ellipse blurred into the air.
void PaintMist(wxGraphicsContext& gc, double scale, double y, double height, double alpha) {
  wxImage mist = Paint(W, H, scale, [&](wxGraphicsContext& g) {
    wxGraphicsPath band = g.CreatePath();
    band.AddEllipse(-80, y - height / 2, W + 160, height);
    FillPath(g, band, g.CreateBrush(wxBrush(Rgba(255, 255, 255, alpha))));
  });
  Blur(mist, 22 * scale);
  DrawLayer(gc, mist, 0, 0, W, H);
}

void PaintRidges(wxGraphicsContext& gc, double scale) {
  FillPath(
      gc,
      RidgePath(gc,
                {{0, 262},
                 {90, 226},
                 {170, 248},
                 {260, 204},
                 {350, 238},
                 {450, 214},
                 {540, 246},
                 {640, 222},
                 {760, 250}},
                H),
      Linear(gc, 0, 204, 0, H, {{0, Rgba(168, 186, 228, 0.62)}, {1, Rgba(214, 222, 244, 0.4)}}));
  PaintMist(gc, scale, 268, 70, 0.75);
  FillPath(
      gc,
      RidgePath(gc,
                {{0, 318},
                 {110, 290},
                 {200, 306},
                 {300, 276},
                 {420, 314},
                 {520, 292},
                 {640, 316},
                 {760, 296}},
                H),
      Linear(gc, 0, 276, 0, H, {{0, Rgba(118, 156, 206, 0.82)}, {1, Rgba(166, 196, 230, 0.7)}}));
  PaintMist(gc, scale, 336, 60, 0.6);
  FillPath(
      gc,
      RidgePath(gc,
                {{0, 384}, {120, 356}, {240, 378}, {360, 350}, {500, 382}, {620, 360}, {760, 376}},
                H),
      Linear(gc, 0, 350, 0, H, {{0, Rgba(52, 92, 138)}, {1, Rgba(78, 116, 164)}}));
  // The near shore's reflection line.
  wxGraphicsPath shore = gc.CreatePath();
  shore.MoveToPoint(40, 430);
  shore.AddCurveToPoint(220, 422, 520, 438, 720, 428);
  StrokePath(gc, shore, Rgba(255, 255, 255, 0.22), 1.5);
}

void PaintTitleCard(wxGraphicsContext& gc, double scale, const wxString& version) {
  // A frosted card: a faint shadow, then translucent white with a rim.
  wxImage shadow = Paint(W, H, scale, [](wxGraphicsContext& g) {
    FillRoundRect(g, 52, 64, 440, 184, 24, Rgba(40, 60, 100, 0.16));
  });
  Blur(shadow, 14 * scale);
  DrawLayer(gc, shadow, 0, 0, W, H);
  FillRoundRect(
      gc, 48, 56, 440, 184, 24,
      Linear(gc, 48, 56, 48, 240, {{0, Rgba(255, 255, 255, 0.86)}, {1, Rgba(255, 255, 255, 0.7)}}));
  wxGraphicsPath rim = gc.CreatePath();
  rim.AddRoundedRectangle(48.5, 56.5, 439, 183, 23.5);
  StrokePath(gc, rim, Rgba(255, 255, 255, 0.95), 1);

  DrawBrandSymbol(gc, 72, 88, 120, scale);

  SetFont(gc, 40, true, Rgba(28, 42, 64));
  DrawText(gc, U("澄岚绘境"), 218, 138, 0, 3);
  SetFont(gc, 15, false, Rgba(84, 102, 132));
  DrawText(gc, U("照片润饰 · 让每一帧澄澈如初"), 220, 170, 0, 1);

  const wxString label = version.empty() ? U("版本未知") : U("版本 ") + version;
  SetFont(gc, 13, true, Rgba(40, 88, 164));
  const double width = TextWidth(gc, label) + 28;
  FillRoundRect(gc, 218, 188, width, 28, 14, Rgba(64, 122, 204, 0.13));
  DrawText(gc, label, 232, 207);
}

}  // namespace

wxImage PaintProductScene(const wxString& version, double scale) {
  return Paint(W, H, scale, [&](wxGraphicsContext& gc) {
    PaintSky(gc);
    PaintRidges(gc, scale);
    PaintTitleCard(gc, scale, version);
    SetFont(gc, 13, false, Rgba(255, 255, 255, 0.92));
    DrawText(gc, U("已就绪"), 716, 436, 1, 1);
  });
}

}  // namespace installer::demo_product
