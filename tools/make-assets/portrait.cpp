/*
 * Draws a stylised head-and-shoulders figure into a wxGraphicsContext, using fixed logical
 * coordinates mirrored about the centre line kCx. Small builders return the outlines of the face,
 * neck, body, back hair and fringe, and helpers draw the eyes, brows, lips, nose and sparkles.
 * DrawPortrait picks among them from the PortraitLook fields and paints from back to front, so
 * each later fill covers the earlier ones: back hair, ears, neck, clothes, a face layer painted
 * offscreen and masked to the face outline, the features, then the fringe, the hair detail and the
 * optional extras. The skin texture uses a fixed seed, so every run draws the same specks.
 */
#include "tools/make-assets/portrait.h"

#include <cmath>
#include <array>
#include <random>
#include <vector>

#include "tools/make-assets/canvas.h"

namespace installer::artwork {
namespace {

// Every path offsets its x values from this centre, so the left and right halves mirror; with
// kPortraitWidth at 364 it is 182.
constexpr double kCx = kPortraitWidth / 2;

const wxColour kSkin(250, 222, 204);
const wxColour kSkinShade(234, 188, 166);
const wxColour kHair(58, 40, 38);
const wxColour kHairLight(104, 72, 62);

wxGraphicsPath FacePath(wxGraphicsContext& gc, double jaw, double chin) {
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c, 82);
  p.AddCurveToPoint(c + 38, 82, c + 61, 108, c + 61, 148);
  p.AddCurveToPoint(c + 61, 180, c + 57 * jaw, 198, c + 49 * jaw, 220);
  p.AddCurveToPoint(c + 40 * jaw, 242, c + 20 * chin, 262, c, 263);
  p.AddCurveToPoint(c - 20 * chin, 262, c - 40 * jaw, 242, c - 49 * jaw, 220);
  p.AddCurveToPoint(c - 57 * jaw, 198, c - 61, 180, c - 61, 148);
  p.AddCurveToPoint(c - 61, 108, c - 38, 82, c, 82);
  p.CloseSubpath();
  return p;
}

// half is the half-width at the top edge, y 222, which the face covers later. The sides flare to c
// ± 70 by y 292, and the clothing painted afterwards hides everything except the neckline.
wxGraphicsPath NeckPath(wxGraphicsContext& gc, double half) {
  // Neck widening into the chest, so the neckline shows skin.
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - half, 222);
  p.AddLineToPoint(c + half, 222);
  p.AddCurveToPoint(c + half, 262, c + half + 6, 280, c + 70, 292);
  p.AddLineToPoint(c + 70, 330);
  p.AddLineToPoint(c - 70, 330);
  p.AddLineToPoint(c - 70, 292);
  p.AddCurveToPoint(c - half - 6, 280, c - half, 262, c - half, 222);
  p.CloseSubpath();
  return p;
}

// The centre curve between c - 36 and c + 36 has its controls down at y 312, which cuts the
// scooped neckline the neck shows through. The shape closes along y 352, the portrait's bottom
// edge.
wxGraphicsPath BodyPath(wxGraphicsContext& gc) {
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - 170, 352);
  p.AddCurveToPoint(c - 166, 316, c - 140, 296, c - 92, 288);
  p.AddCurveToPoint(c - 66, 284, c - 46, 282, c - 36, 284);
  p.AddCurveToPoint(c - 26, 312, c + 26, 312, c + 36, 284);
  p.AddCurveToPoint(c + 46, 282, c + 66, 284, c + 92, 288);
  p.AddCurveToPoint(c + 140, 296, c + 166, 316, c + 170, 352);
  p.CloseSubpath();
  return p;
}

wxGraphicsPath LongHairBackPath(wxGraphicsContext& gc) {
  // Crown, then long hair falling past the shoulders with a slight flare;
  // the ends disappear behind the shoulders.
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c, 50);
  p.AddCurveToPoint(c + 62, 50, c + 92, 96, c + 88, 162);
  p.AddCurveToPoint(c + 86, 214, c + 100, 252, c + 110, 296);
  p.AddCurveToPoint(c + 114, 314, c + 100, 326, c + 84, 322);
  p.AddLineToPoint(c - 84, 322);
  p.AddCurveToPoint(c - 100, 326, c - 114, 314, c - 110, 296);
  p.AddCurveToPoint(c - 100, 252, c - 86, 214, c - 88, 162);
  p.AddCurveToPoint(c - 92, 96, c - 62, 50, c, 50);
  p.CloseSubpath();
  return p;
}

wxGraphicsPath BobBackPath(wxGraphicsContext& gc) {
  // A jaw-length bob with volume at the sides, ends curling under.
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c, 52);
  p.AddCurveToPoint(c + 66, 52, c + 98, 100, c + 94, 170);
  p.AddCurveToPoint(c + 92, 220, c + 100, 250, c + 86, 266);
  p.AddCurveToPoint(c + 70, 278, c + 40, 266, c, 266);
  p.AddCurveToPoint(c - 40, 266, c - 70, 278, c - 86, 266);
  p.AddCurveToPoint(c - 100, 250, c - 92, 220, c - 94, 170);
  p.AddCurveToPoint(c - 98, 100, c - 66, 52, c, 52);
  p.CloseSubpath();
  return p;
}

// Caps only the crown and closes with a straight line at y 172, which the face painted later
// overlaps.
wxGraphicsPath ShortBackPath(wxGraphicsContext& gc) {
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - 65, 172);
  p.AddCurveToPoint(c - 78, 96, c - 46, 54, c, 53);
  p.AddCurveToPoint(c + 46, 54, c + 78, 96, c + 65, 172);
  p.CloseSubpath();
  return p;
}

// Hairstyle::kLong, and any value outside the three listed, falls through to the long shape.
// FringePath chooses the same way, so the back hair and the fringe always match.
wxGraphicsPath HairBackPath(wxGraphicsContext& gc, Hairstyle style) {
  switch (style) {
    case Hairstyle::kBob: return BobBackPath(gc);
    case Hairstyle::kShort: return ShortBackPath(gc);
    case Hairstyle::kLong: break;
  }
  return LongHairBackPath(gc);
}

wxGraphicsPath SweptFringePath(wxGraphicsContext& gc) {
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - 20, 64);
  p.AddCurveToPoint(c + 34, 58, c + 74, 86, c + 68, 172);
  p.AddCurveToPoint(c + 62, 138, c + 48, 116, c + 22, 108);
  p.AddCurveToPoint(c - 2, 102, c - 18, 90, c - 24, 80);
  p.AddCurveToPoint(c - 40, 98, c - 54, 124, c - 62, 172);
  p.AddCurveToPoint(c - 74, 126, c - 62, 72, c - 20, 64);
  p.CloseSubpath();
  return p;
}

wxGraphicsPath BluntBangsPath(wxGraphicsContext& gc) {
  // Soft blunt bangs plus two locks framing the face down to the jaw.
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - 68, 168);
  p.AddCurveToPoint(c - 74, 98, c - 42, 62, c, 62);
  p.AddCurveToPoint(c + 42, 62, c + 74, 98, c + 68, 168);
  // The lower edge returns across the forehead at y 124 as three quadratic scallops, each dipping
  // to y 131.
  p.AddLineToPoint(c + 58, 124);
  p.AddQuadCurveToPoint(c + 40, 131, c + 22, 124);
  p.AddQuadCurveToPoint(c + 4, 131, c - 14, 124);
  p.AddQuadCurveToPoint(c - 36, 131, c - 58, 124);
  p.CloseSubpath();
  for (double side : {-1.0, 1.0}) {
    p.MoveToPoint(c + side * 68, 140);
    p.AddCurveToPoint(c + side * 70, 170, c + side * 68, 196, c + side * 62, 214);
    p.AddLineToPoint(c + side * 56, 208);
    p.AddCurveToPoint(c + side * 60, 190, c + side * 60, 166, c + side * 56, 140);
    p.CloseSubpath();
  }
  return p;
}

wxGraphicsPath ShortFringePath(wxGraphicsContext& gc) {
  // Short hair brushed up and to the side, with a textured hairline.
  const double c = kCx;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(c - 64, 150);
  p.AddCurveToPoint(c - 74, 98, c - 46, 58, c, 57);
  p.AddCurveToPoint(c + 46, 56, c + 76, 90, c + 64, 150);
  p.AddCurveToPoint(c + 60, 124, c + 54, 110, c + 44, 102);
  p.AddCurveToPoint(c + 38, 110, c + 28, 104, c + 20, 98);
  p.AddCurveToPoint(c + 10, 106, c - 2, 102, c - 10, 96);
  p.AddCurveToPoint(c - 20, 104, c - 32, 102, c - 40, 98);
  p.AddCurveToPoint(c - 50, 108, c - 58, 122, c - 63, 150);
  p.CloseSubpath();
  return p;
}

wxGraphicsPath FringePath(wxGraphicsContext& gc, Hairstyle style) {
  switch (style) {
    case Hairstyle::kBob: return BluntBangsPath(gc);
    case Hairstyle::kShort: return ShortFringePath(gc);
    case Hairstyle::kLong: break;
  }
  return SweptFringePath(gc);
}

// Eye outline of width w centred on (ex, ey). A cubic rises to three quarters of its control
// offset, so controls at 0.95h and 0.65h give a lid about 0.71h above centre and a lower edge
// about 0.49h below it; for h 12 that is about 8.5 and 5.9 units.
wxGraphicsPath AlmondPath(wxGraphicsContext& gc, double ex, double ey, double w, double h) {
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(ex - w / 2, ey + 1);
  p.AddCurveToPoint(ex - w / 4, ey - h * 0.95, ex + w / 4, ey - h * 0.95, ex + w / 2, ey - 1);
  p.AddCurveToPoint(ex + w / 4, ey + h * 0.65, ex - w / 4, ey + h * 0.65, ex - w / 2, ey + 1);
  p.CloseSubpath();
  return p;
}

// Paints the white, iris and lid shadow into a 40 by 40 layer, masks it with a separate white
// almond, and centres it on (ex, ey); the lash lines and crease are then stroked directly on gc.
// size 1 gives w 25, h 12 and an iris radius of 6.2, and a size above 1.6 makes the almond wider
// than the layer. scale is passed to Paint so the layer matches the caller's pixel scale.
void DrawEye(wxGraphicsContext& gc, double ex, double ey, double size, bool left,
             bool flick, double scale) {
  const double w = 25 * size, h = 12 * size;
  const double sx = ex - 20, sy = ey - 20;  // local layer origin
  wxImage shape = Paint(40, 40, scale, [&](wxGraphicsContext& g) {
    FillPath(g, AlmondPath(g, 20, 20, w, h), g.CreateBrush(wxBrush(*wxWHITE)));
  });
  wxImage eye = Paint(40, 40, scale, [&](wxGraphicsContext& g) {
    FillPath(g, AlmondPath(g, 20, 20, w, h), g.CreateBrush(wxBrush(Rgba(250, 247, 246))));
    // The iris sits 1 unit toward the nose and 1.5 above centre, so the upper lid overlaps its
    // top.
    const double ix = 20 + (left ? 1 : -1), iy = 18.5;
    const double r = 6.2 * size;
    FillCircle(g, ix, iy, r, Radial(g, ix, iy - 1, r, {{0, Rgba(126, 88, 66)},
                                                        {0.7, Rgba(84, 54, 44)},
                                                        {1, Rgba(52, 34, 30)}}));
    FillCircle(g, ix, iy, r * 0.45, Rgba(24, 16, 16));
    FillCircle(g, ix + r * 0.38, iy - r * 0.4, r * 0.26, Rgba(255, 255, 255, 0.95));
    FillCircle(g, ix - r * 0.35, iy + r * 0.38, r * 0.12, Rgba(255, 255, 255, 0.7));
    // Shadow of the upper lid.
    FillPath(g, AlmondPath(g, 20, 16.5, w, h * 0.7),
             Linear(g, 0, 12, 0, 20, {{0, Rgba(120, 70, 60, 0.28)}, {1, Rgba(120, 70, 60, 0)}}));
  });
  MaskWith(eye, shape);
  DrawLayer(gc, eye, sx, sy, 40, 40);

  // Upper lash line with a small flick at the outer corner.
  const double out = left ? -1 : 1;
  wxGraphicsPath lid = gc.CreatePath();
  lid.MoveToPoint(ex - out * w / 2 + out * 1, ey + 1);
  lid.AddCurveToPoint(ex - out * w / 4, ey - h * 0.98, ex + out * w / 4, ey - h * 0.98,
                      ex + out * w / 2, ey - 1);
  // The flick reaches 3.5 units past the outer corner and 4 units up. DrawPortrait requests it
  // only for a look that is not masculine, and the line is then 2.2 wide instead of 1.8.
  if (flick) lid.AddQuadCurveToPoint(ex + out * (w / 2 + 2), ey - 2.2, ex + out * (w / 2 + 3.5), ey - 4);
  StrokePath(gc, lid, Rgba(46, 30, 30), flick ? 2.2 : 1.8);
  // A faint lower lash line.
  wxGraphicsPath lower = gc.CreatePath();
  // Covers only the outer part of the lower edge, from 0.2w on the inner side to 0.46w on the
  // outer side.
  lower.MoveToPoint(ex - out * w * 0.2, ey + h * 0.5);
  lower.AddQuadCurveToPoint(ex + out * w * 0.2, ey + h * 0.52, ex + out * w * 0.46, ey + 1);
  StrokePath(gc, lower, Rgba(120, 76, 66, 0.35), 0.9);
  // Lid crease.
  wxGraphicsPath crease = gc.CreatePath();
  crease.MoveToPoint(ex - out * w * 0.36, ey - h * 0.72);
  crease.AddQuadCurveToPoint(ex, ey - h * 1.25, ex + out * w * 0.42, ey - h * 0.62);
  StrokePath(gc, crease, Rgba(190, 130, 112, 0.55), 1.1);
}

// The thick end of the brow points toward the nose. weight moves only the lower edge down, so the
// masculine value of 1.8 thickens the brow without moving its top. A stroke of the same colour at
// lower alpha softens the outline.
void DrawBrow(wxGraphicsContext& gc, double bx, double by, bool left, double weight) {
  const double out = left ? -1 : 1;
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(bx - out * 14, by + 3);
  p.AddCurveToPoint(bx - out * 6, by - 3, bx + out * 6, by - 4, bx + out * 15, by + 1);
  p.AddCurveToPoint(bx + out * 6, by - 1 + weight, bx - out * 4, by + 1 + weight, bx - out * 14, by + 5.5 + weight);
  p.CloseSubpath();
  FillPath(gc, p, gc.CreateBrush(wxBrush(Rgba(70, 48, 42, 0.92))));
  StrokePath(gc, p, Rgba(70, 48, 42, 0.6), 1.2);
}

// Translating, scaling, then translating back scales the widths about (cx, y), so natural narrows
// the 32-unit mouth to about 28 without moving it. PushState and PopState keep this squeeze from
// affecting later drawing. DrawPortrait passes the masculine flag here, which also picks the muted
// colours.
void DrawLips(wxGraphicsContext& gc, double cx, double y, bool natural) {
  const double wide = natural ? 0.88 : 1.0;
  gc.PushState();
  gc.Translate(cx, y);
  gc.Scale(wide, 1);
  gc.Translate(-cx, -y);
  wxGraphicsPath upper = gc.CreatePath();
  upper.MoveToPoint(cx - 16, y);
  upper.AddCurveToPoint(cx - 10, y - 4, cx - 6, y - 7, cx - 2.5, y - 6);
  upper.AddQuadCurveToPoint(cx, y - 4.6, cx + 2.5, y - 6);
  upper.AddCurveToPoint(cx + 6, y - 7, cx + 10, y - 4, cx + 16, y);
  upper.AddQuadCurveToPoint(cx, y + 1.5, cx - 16, y);
  upper.CloseSubpath();
  FillPath(gc, upper, natural ? Linear(gc, 0, y - 7, 0, y + 1, {{0, Rgba(200, 128, 120)}, {1, Rgba(176, 104, 100)}})
                              : Linear(gc, 0, y - 7, 0, y + 1, {{0, Rgba(206, 104, 114)}, {1, Rgba(180, 80, 92)}}));
  wxGraphicsPath lower = gc.CreatePath();
  lower.MoveToPoint(cx - 16, y);
  lower.AddQuadCurveToPoint(cx, y + 1.5, cx + 16, y);
  lower.AddCurveToPoint(cx + 11, y + 9, cx - 11, y + 9, cx - 16, y);
  lower.CloseSubpath();
  FillPath(gc, lower, natural ? Linear(gc, 0, y, 0, y + 9, {{0, Rgba(206, 136, 128)}, {1, Rgba(214, 150, 140)}})
                              : Linear(gc, 0, y, 0, y + 9, {{0, Rgba(214, 112, 122)}, {1, Rgba(226, 134, 140)}}));
  FillCircle(gc, cx + 3, y + 4.2, 3.2, Radial(gc, cx + 3, y + 4.2, 3.2, {{0, Rgba(255, 255, 255, 0.55)},
                                                                         {1, Rgba(255, 255, 255, 0)}}));
  wxGraphicsPath seam = gc.CreatePath();
  seam.MoveToPoint(cx - 15, y + 0.2);
  seam.AddQuadCurveToPoint(cx, y + 2, cx + 15, y + 0.2);
  StrokePath(gc, seam, natural ? Rgba(140, 76, 72, 0.7) : Rgba(140, 56, 66, 0.8), 1.1);
  gc.PopState();
}

// Only the horizontal position varies; the faint bridge line on the left and the curved tip sit at
// fixed heights between y 160 and about 204.
void DrawNose(wxGraphicsContext& gc, double cx) {
  wxGraphicsPath bridge = gc.CreatePath();
  bridge.MoveToPoint(cx - 6, 160);
  bridge.AddCurveToPoint(cx - 7, 178, cx - 10, 192, cx - 8, 198);
  StrokePath(gc, bridge, Rgba(214, 160, 140, 0.32), 1.3);
  wxGraphicsPath tip = gc.CreatePath();
  tip.MoveToPoint(cx - 9, 200);
  tip.AddQuadCurveToPoint(cx - 4, 204.5, cx, 202.5);
  tip.AddQuadCurveToPoint(cx + 4, 204.5, cx + 9, 200);
  StrokePath(gc, tip, Rgba(196, 134, 116, 0.75), 1.5);
}

// Each quadratic uses the centre as its control point, which pinches the sides into a four-pointed
// star.
void DrawSparkle(wxGraphicsContext& gc, double x, double y, double r, double alpha) {
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(x, y - r);
  p.AddQuadCurveToPoint(x, y, x + r, y);
  p.AddQuadCurveToPoint(x, y, x, y + r);
  p.AddQuadCurveToPoint(x, y, x - r, y);
  p.AddQuadCurveToPoint(x, y, x, y - r);
  p.CloseSubpath();
  FillPath(gc, p, gc.CreateBrush(wxBrush(Rgba(255, 255, 255, alpha))));
}

// The radial gradient is a circle of radius ry, and scaling x by rx / ry stretches it to
// half-width rx. Fading to the same colour at alpha 0 keeps the hue at the edge. ry must be
// non-zero.
void SoftEllipse(wxGraphicsContext& gc, double cx, double cy, double rx, double ry,
                 const wxColour& colour) {
  gc.PushState();
  gc.Translate(cx, cy);
  gc.Scale(rx / ry, 1);
  wxColour clear(colour.Red(), colour.Green(), colour.Blue(), 0);
  FillCircle(gc, 0, 0, ry, Radial(gc, 0, 0, ry, {{0, colour}, {1, clear}}));
  gc.PopState();
}

}  // namespace

void DrawPortrait(wxGraphicsContext& gc, const PortraitLook& look, double scale) {
  const double c = kCx;
  const double W = kPortraitWidth, H = kPortraitHeight;

  // Hair behind the head, neck, shoulders.
  const bool man = look.masculine;
  FillPath(gc, HairBackPath(gc, look.hair),
           Linear(gc, 0, 56, 0, 330, {{0, kHairLight}, {0.35, kHair}, {1, Rgba(40, 28, 28)}}));
  if (look.hair == Hairstyle::kShort) {
    // Ears show beside short hair.
    for (double side : {-1.0, 1.0}) {
      // Each ear is a circle of radius 14 squashed to 0.55 of its width, so it spans about 7.7
      // units either side of c ± 60 at y 172. PopState restores the frame before the unscaled fold
      // is stroked.
      gc.PushState();
      gc.Translate(c + side * 60, 172);
      gc.Scale(0.55, 1);
      FillCircle(gc, 0, 0, 14, Radial(gc, side * 3, 0, 14, {{0, Rgba(240, 196, 176)}, {1, kSkinShade}}));
      gc.PopState();
      wxGraphicsPath fold = gc.CreatePath();
      fold.MoveToPoint(c + side * 62, 164);
      fold.AddQuadCurveToPoint(c + side * 66, 172, c + side * 62, 182);
      StrokePath(gc, fold, Rgba(196, 132, 112, 0.7), 1.2);
    }
  }
  // The masculine neck is wider, 28 instead of 24 each side, and the top is darker where the chin
  // shades it.
  FillPath(gc, NeckPath(gc, man ? 28 : 24), Linear(gc, 0, 222, 0, 296, {{0, Rgba(214, 162, 140)}, {0.45, kSkinShade}, {1, kSkin}}));
  FillPath(gc, BodyPath(gc), Linear(gc, 0, 282, 0, 352, {{0, look.clothes}, {1, look.clothes_shade}}));
  // Collarbone hints.
  wxGraphicsPath collar = gc.CreatePath();
  collar.MoveToPoint(c - 30, 290);
  collar.AddQuadCurveToPoint(c - 16, 296, c - 6, 294);
  collar.MoveToPoint(c + 30, 290);
  collar.AddQuadCurveToPoint(c + 16, 296, c + 6, 294);
  StrokePath(gc, collar, Rgba(206, 150, 130, 0.6), 1.2);

  // The face with its volume.
  wxImage skin_mask = Paint(W, H, scale, [&](wxGraphicsContext& g) {
    // This white outline is used as the mask for the face layer, so shading and texture painted
    // anywhere in that layer appear only inside the face.
    FillPath(g, FacePath(g, look.jaw, man ? 1.5 : 1.0), g.CreateBrush(wxBrush(*wxWHITE)));
  });
  wxImage face = Paint(W, H, scale, [&](wxGraphicsContext& g) {
    // The tone is lightest at c + 8 and reaches kSkinShade at radius 120, so the face looks lit
    // slightly from the viewer's right.
    g.SetBrush(Radial(g, c + 8, 150, 120, {{0, Rgba(255, 234, 220)}, {0.55, kSkin}, {1, kSkinShade}}));
    g.DrawRectangle(0, 0, W, H);
    // Shadow under the fringe and beside the cheeks.
    SoftEllipse(g, c + 30, 100, 50, 22, Rgba(170, 110, 96, 0.30));
    SoftEllipse(g, c - 60, 190, 18, 50, Rgba(200, 140, 120, 0.30));
    SoftEllipse(g, c + 60, 190, 18, 50, Rgba(200, 140, 120, 0.30));
    // Blush.
    const double blush = man ? 0.12 : (look.glow ? 0.42 : 0.30);
    SoftEllipse(g, c - 36, 196, 20, 13, Rgba(244, 136, 142, blush));
    SoftEllipse(g, c + 36, 196, 20, 13, Rgba(244, 136, 142, blush));
    // The chin's shadow on the neck is part of the neck; here the jaw's edge.
    SoftEllipse(g, c, 262, 40, 8, Rgba(214, 150, 130, 0.25));

    if (look.rough_skin) {
      // Dull, uneven tone: a grey veil, ruddy patches, shadows under the
      // eyes, an oily shine and fine visible texture.
      g.SetBrush(g.CreateBrush(wxBrush(Rgba(140, 124, 120, 0.14))));
      g.DrawRectangle(0, 0, W, H);
      const double blotches[][3] = {{c - 38, 192, 22}, {c - 12, 120, 20}, {c - 30, 238, 16},
                                    {c + 30, 192, 20}, {c + 6, 206, 12}, {c - 50, 158, 14}};
      for (const auto& b : blotches)
        SoftEllipse(g, b[0], b[1], b[2], b[2] * 0.8, Rgba(214, 116, 104, 0.22));
      SoftEllipse(g, c - 27, 179, 15, 6, Rgba(150, 100, 100, 0.16));  // under-eye shadows
      SoftEllipse(g, c + 27, 179, 15, 6, Rgba(150, 100, 100, 0.16));
      SoftEllipse(g, c - 2, 112, 18, 8, Rgba(255, 250, 240, 0.22));   // oily shine
      // Specks fall within c ± 62 and y 86 to 262, roughly the face's box, and the mask trims any
      // that land outside the face. Radius ranges from 0.3 to 0.85 and alpha from 0.06 to 0.18.
      // Three in four are dark and the rest pale.
      std::mt19937 rng(7);
      std::uniform_real_distribution<double> ux(c - 62, c + 62), uy(86, 262), u01(0, 1);
      for (int i = 0; i < 900; ++i) {
        const double x = ux(rng), y = uy(rng);
        const double r = 0.3 + u01(rng) * 0.55;
        const double a = 0.06 + u01(rng) * 0.12;
        FillCircle(g, x, y, r, u01(rng) < 0.75 ? Rgba(150, 96, 86, a) : Rgba(255, 244, 236, a));
      }
    }
    // Each row gives x, y and r. A spot draws a halo of radius 1.9r that fades to clear, a core of
    // radius r and a pale glint offset up and to the left; the first spot, with r 3.4, gets a halo
    // of about 6.5 units.
    if (look.blemishes) {
      const double spots[][3] = {{c - 42, 204, 3.4}, {c - 30, 214, 2.6}, {c - 50, 182, 2.4},
                                 {c - 18, 118, 3.0}, {c - 8, 104, 2.2}, {c - 24, 246, 2.8},
                                 {c - 12, 236, 2.0}, {c - 38, 136, 2.2}, {c + 38, 204, 3.0},
                                 {c + 28, 120, 2.6}, {c + 16, 240, 2.4}, {c + 46, 180, 2.2}};
      for (const auto& s : spots) {
        FillCircle(g, s[0], s[1], s[2] * 1.9, Radial(g, s[0], s[1], s[2] * 1.9,
                                                    {{0, Rgba(220, 110, 110, 0.38)}, {1, Rgba(220, 110, 110, 0)}}));
        FillCircle(g, s[0], s[1], s[2], Radial(g, s[0] - 0.4, s[1] - 0.4, s[2],
                                              {{0, Rgba(196, 72, 72, 0.95)}, {1, Rgba(208, 100, 96, 0.7)}}));
        FillCircle(g, s[0] - s[2] * 0.3, s[1] - s[2] * 0.35, s[2] * 0.3, Rgba(255, 230, 220, 0.6));
      }
      const double marks[][3] = {{c - 46, 224, 1.8}, {c - 34, 110, 1.5}, {c - 54, 150, 1.4},
                                 {c + 50, 226, 1.6}, {c + 20, 100, 1.4}};
      for (const auto& m : marks) FillCircle(g, m[0], m[1], m[2], Rgba(140, 92, 78, 0.65));
    }
    if (look.glow) {
      // Soft highlights where light catches smooth skin.
      SoftEllipse(g, c + 6, 112, 30, 14, Rgba(255, 255, 255, 0.45));
      SoftEllipse(g, c - 36, 176, 16, 9, Rgba(255, 255, 255, 0.38));
      SoftEllipse(g, c + 36, 176, 16, 9, Rgba(255, 255, 255, 0.38));
      SoftEllipse(g, c - 4, 186, 4, 16, Rgba(255, 255, 255, 0.45));
      SoftEllipse(g, c, 250, 10, 5, Rgba(255, 255, 255, 0.35));
    }
  });
  // The masked face is placed at the origin at full portrait size.
  MaskWith(face, skin_mask);
  DrawLayer(gc, face, 0, 0, W, H);

  // The features come after the face layer so they sit on top of its shading. The masculine look
  // gets heavier brows, no eye flick and narrower, muted lips.
  DrawNose(gc, c + 4);
  DrawBrow(gc, c - 27, 140, true, man ? 1.8 : 0);
  DrawBrow(gc, c + 27, 140, false, man ? 1.8 : 0);
  DrawEye(gc, c - 27, 164, look.eyes, true, !man, scale);
  DrawEye(gc, c + 27, 164, look.eyes, false, !man, scale);
  DrawLips(gc, c + 1, 228, man);

  // Fringe with a soft sheen.
  FillPath(gc, FringePath(gc, look.hair), Linear(gc, c - 60, 60, c + 60, 170,
                                                  {{0, kHairLight}, {0.45, kHair}, {1, Rgba(46, 32, 30)}}));
  // Strands following the flow of the hair, and a soft sheen.
  std::vector<std::array<double, 8>> strands;
  // Each entry is one cubic stroke: the start point, two control points and the end point as x, y
  // pairs. There is no default, so a value outside the enum draws no strands.
  switch (look.hair) {
    case Hairstyle::kLong:
      strands = {{c - 14, 70, c + 20, 72, c + 46, 96, c + 57, 136},
                 {c - 8, 78, c + 14, 86, c + 34, 100, c + 46, 122},
                 {c - 34, 72, c - 52, 86, c - 62, 116, c - 64, 150}};
      break;
    case Hairstyle::kBob:
      strands = {{c - 20, 70, c - 30, 90, c - 34, 108, c - 36, 126},
                 {c + 10, 68, c + 14, 88, c + 16, 108, c + 18, 126},
                 {c + 40, 76, c + 50, 94, c + 54, 110, c + 56, 124},
                 {c - 64, 150, c - 66, 170, c - 64, 190, c - 60, 206},
                 {c + 64, 150, c + 66, 170, c + 64, 190, c + 60, 206}};
      break;
    case Hairstyle::kShort:
      strands = {{c - 30, 96, c - 20, 76, c, 64, c + 30, 60},
                 {c + 16, 96, c + 24, 82, c + 36, 74, c + 48, 74},
                 {c - 52, 112, c - 54, 90, c - 44, 72, c - 24, 62}};
      break;
  }
  for (const auto& s : strands) {
    wxGraphicsPath strand = gc.CreatePath();
    strand.MoveToPoint(s[0], s[1]);
    strand.AddCurveToPoint(s[2], s[3], s[4], s[5], s[6], s[7]);
    StrokePath(gc, strand, Rgba(30, 20, 20, 0.35), 1.1);
  }
  // Light on the crown, following each style's shape.
  wxGraphicsPath sheen = gc.CreatePath();
  switch (look.hair) {
    case Hairstyle::kLong:
      sheen.MoveToPoint(c - 2, 66);
      sheen.AddCurveToPoint(c + 30, 66, c + 54, 88, c + 62, 122);
      sheen.MoveToPoint(c - 56, 78);
      sheen.AddCurveToPoint(c - 40, 60, c - 20, 55, c - 4, 54);
      break;
    case Hairstyle::kBob:
      sheen.MoveToPoint(c - 56, 88);
      sheen.AddCurveToPoint(c - 40, 70, c - 16, 66, c + 4, 66);
      break;
    case Hairstyle::kShort:
      sheen.MoveToPoint(c - 46, 72);
      sheen.AddCurveToPoint(c - 32, 58, c - 12, 55, c + 8, 55);
      break;
  }
  StrokePath(gc, sheen, Rgba(255, 222, 204, 0.12), 4.5);

  // Long hair puts the sparkles on the hair at the right. The other styles put them on the right
  // cheek, with the third at y 118 for short hair and y 146 for the bob.
  if (look.glow) {
    if (look.hair == Hairstyle::kLong) {
      DrawSparkle(gc, c + 58, 128, 6, 0.95);
      DrawSparkle(gc, c + 70, 146, 3.2, 0.8);
      DrawSparkle(gc, c - 8, 96, 3.6, 0.75);
    } else {
      DrawSparkle(gc, c + 44, 184, 6, 0.95);
      DrawSparkle(gc, c + 56, 202, 3.2, 0.8);
      DrawSparkle(gc, c + 12, look.hair == Hairstyle::kShort ? 118 : 146, 3.4, 0.75);
    }
  }
  if (look.contour_guides) {
    // Dashed contour along the refined jaw, with inward nudges.
    wxGraphicsPath guide = gc.CreatePath();
    // Repeats the right half of FacePath pushed outward (66, 62 and 54 instead of 61, 57 and 49)
    // and scaled by the same jaw value, so the guide runs just outside the drawn jaw down to y
    // 270.
    const double j = look.jaw;
    guide.MoveToPoint(c + 66, 150);
    guide.AddCurveToPoint(c + 66, 184, c + 62 * j, 202, c + 54 * j, 224);
    guide.AddCurveToPoint(c + 44 * j, 248, c + 22, 269, c, 270);
    wxGraphicsPenInfo info(*wxWHITE, 1.6);
    info.Style(wxPENSTYLE_SHORT_DASH).Cap(wxCAP_ROUND)
        .LinearGradient(c, 150, c + 66, 270, {Rgba(132, 255, 251), Rgba(213, 166, 236)});
    gc.SetPen(gc.CreatePen(info));
    gc.StrokePath(guide);
    gc.SetPen(*wxTRANSPARENT_PEN);
    // Each row gives the tip x, y and a kind: 0 points left, and 1 points up and left along (-0.7,
    // -0.7). The shaft starts 12 units back from the tip, and each barb ends 4.5 units back and
    // 4.5 units to one side. For kind 0 at (c + 78, 200), the barbs end at (c + 82.5, 195.5) and
    // (c + 82.5, 204.5).
    const double arrows[][3] = {{c + 78, 200, 0}, {c + 60, 250, 1}};
    for (const auto& a : arrows) {
      const double ax = a[0], ay = a[1];
      const double dx = a[2] == 0 ? -1 : -0.7, dy = a[2] == 0 ? 0 : -0.7;
      wxGraphicsPath arrow = gc.CreatePath();
      arrow.MoveToPoint(ax - dx * 12, ay - dy * 12);
      arrow.AddLineToPoint(ax, ay);
      arrow.MoveToPoint(ax + (dy * 4.5) - dx * 4.5, ay + (-dx * 4.5) - dy * 4.5);
      arrow.AddLineToPoint(ax, ay);
      arrow.AddLineToPoint(ax - (dy * 4.5) - dx * 4.5, ay - (-dx * 4.5) - dy * 4.5);
      StrokePath(gc, arrow, Rgba(255, 255, 255, 0.9), 1.6);
    }
  }
}

}  // namespace installer::artwork
