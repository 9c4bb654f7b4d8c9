#include "tools/make-assets/brand_mark.h"

#include "tools/make-assets/canvas.h"

namespace installer::artwork {

void DrawBrandSymbol(wxGraphicsContext& gc, double x, double y, double size,
                     double scale) {
  // Everything is laid out in a 100 x 100 square and scaled to `size`.
  const double k = size / 100.0;
  const double pixel_scale = scale * k;

  // The lens: a deep cyan-to-violet disc.
  wxImage disc = Paint(100, 100, pixel_scale, [](wxGraphicsContext& g) {
    FillCircle(g, 50, 50, 37, Linear(g, 20, 16, 84, 88,
                                     {{0, Rgba(88, 214, 228)},
                                      {0.55, Rgba(122, 168, 232)},
                                      {1, Rgba(162, 120, 226)}}));
  });

  // Sky, sun and three ridges fading into mist, masked by the disc.
  wxImage scene = Paint(100, 100, pixel_scale, [](wxGraphicsContext& g) {
    FillCircle(g, 64, 34, 26, Radial(g, 64, 34, 26, {{0, Rgba(255, 255, 255, 0.45)},
                                                     {1, Rgba(255, 255, 255, 0)}}));
    FillCircle(g, 64, 34, 7.5, Rgba(255, 255, 255, 0.96));
    FillPath(g, RidgePath(g, {{6, 64}, {24, 50}, {38, 57}, {56, 42}, {74, 54}, {96, 48}}, 100),
             g.CreateBrush(wxBrush(Rgba(255, 255, 255, 0.30))));
    FillPath(g, RidgePath(g, {{0, 70}, {18, 62}, {34, 68}, {50, 58}, {70, 67}, {100, 60}}, 100),
             Linear(g, 0, 58, 0, 90, {{0, Rgba(255, 255, 255, 0.66)}, {1, Rgba(255, 255, 255, 0.40)}}));
    FillPath(g, RidgePath(g, {{0, 80}, {26, 74}, {52, 79}, {78, 72}, {100, 76}}, 100),
             Linear(g, 0, 72, 0, 90, {{0, Rgba(255, 255, 255, 0.94)}, {1, Rgba(214, 232, 250, 0.9)}}));
  });
  MaskWith(scene, disc);

  // The brush stroke: a crescent ring, thick at the lower left, tapering
  // to a hairline at the upper right.
  wxImage stroke = Paint(100, 100, pixel_scale, [](wxGraphicsContext& g) {
    wxGraphicsPath ring = g.CreatePath();
    ring.AddCircle(50, 50, 46.5);
    ring.AddCircle(52.6, 47.6, 43.6);
    g.SetBrush(Linear(g, 10, 90, 90, 10,
                      {{0, Rgba(70, 200, 220)}, {0.5, Rgba(128, 156, 234)}, {1, Rgba(196, 150, 236)}}));
    g.FillPath(ring, wxODDEVEN_RULE);
  });

  DrawLayer(gc, disc, x, y, size, size);
  DrawLayer(gc, scene, x, y, size, size);
  DrawLayer(gc, stroke, x, y, size, size);
}

}  // namespace installer::artwork
