// Drawing helpers shared by every asset painter: layers rendered at a given
// scale, alpha masks, blur, gradients and CJK text placed by its baseline.
#ifndef INSTALLER_MAKE_ASSETS_CANVAS_H_
#define INSTALLER_MAKE_ASSETS_CANVAS_H_

#include <wx/brush.h>
#include <wx/colour.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <functional>
#include <initializer_list>
#include <utility>

namespace installer::artwork {

using DrawFunction = std::function<void(wxGraphicsContext& gc)>;

// A transparent image of lround(w * scale) x lround(h * scale) pixels with
// `draw` painted into it in logical coordinates (the context is pre-scaled).
wxImage Paint(double w, double h, double scale, const DrawFunction& draw);

// Multiplies the alpha of `image` by the alpha of `mask` (same pixel size).
void MaskWith(wxImage& image, const wxImage& mask);

// Gaussian-like blur (three box passes) of radius `radius` image pixels.
void Blur(wxImage& image, double radius);

// Applies `fn` to every pixel's colour, leaving alpha alone.
void MapColours(wxImage& image,
                const std::function<void(double& r, double& g, double& b)>& fn);

// Draws a layer produced by Paint() at logical x, y with logical size w, h.
void DrawLayer(wxGraphicsContext& gc, const wxImage& layer, double x, double y,
               double w, double h);

wxColour Rgba(int r, int g, int b, double alpha = 1.0);

using Stops = std::initializer_list<std::pair<double, wxColour>>;
wxGraphicsBrush Linear(wxGraphicsContext& gc, double x1, double y1, double x2,
                       double y2, Stops stops);
wxGraphicsBrush Radial(wxGraphicsContext& gc, double cx, double cy, double r,
                       Stops stops);

void FillPath(wxGraphicsContext& gc, const wxGraphicsPath& path,
              const wxGraphicsBrush& brush);
void FillRoundRect(wxGraphicsContext& gc, double x, double y, double w,
                   double h, double r, const wxGraphicsBrush& brush);
void FillRoundRect(wxGraphicsContext& gc, double x, double y, double w,
                   double h, double r, const wxColour& colour);
void FillCircle(wxGraphicsContext& gc, double cx, double cy, double r,
                const wxGraphicsBrush& brush);
void FillCircle(wxGraphicsContext& gc, double cx, double cy, double r,
                const wxColour& colour);
void StrokePath(wxGraphicsContext& gc, const wxGraphicsPath& path,
                const wxColour& colour, double width,
                wxPenCap cap = wxCAP_ROUND);
// Strokes with a linear gradient running from (x1, y1) to (x2, y2).
void StrokeGradient(wxGraphicsContext& gc, const wxGraphicsPath& path,
                    double x1, double y1, double x2, double y2, Stops stops,
                    double width, wxPenCap cap = wxCAP_ROUND);

// Fonts are sized by their em square in logical pixels, so a CJK glyph of
// size 14 is 14 pixels wide whatever the toolkit's notion of points is.
void SetFont(wxGraphicsContext& gc, double em, bool bold,
             const wxColour& colour);
double TextWidth(wxGraphicsContext& gc, const wxString& text,
                 double spacing = 0);
// Draws `text` with its baseline at `baseline`; `spacing` is extra advance
// after every character. `align` is 0 left, 0.5 centre, 1 right of x.
void DrawText(wxGraphicsContext& gc, const wxString& text, double x,
              double baseline, double align = 0, double spacing = 0);

// A closed shape whose top edge runs smoothly through `ridge` (left to right)
// and whose bottom is the horizontal line at `bottom`.
wxGraphicsPath RidgePath(wxGraphicsContext& gc,
                         std::initializer_list<wxPoint2DDouble> ridge,
                         double bottom);

wxString U(const char* utf8);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_CANVAS_H_
