#include "tools/make-assets/canvas.h"

#include <wx/font.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace installer::artwork {
namespace {

const char kFace[] = "Noto Sans CJK SC";

// The toolkit's font sizes do not map one-to-one onto the em square, so the
// ratio is measured once on a wide CJK string.
double PointsPerEm(wxGraphicsContext& gc, bool bold) {
  static double ratio[2] = {0, 0};
  double& r = ratio[bold ? 1 : 0];
  if (r == 0) {
    wxFont font(wxFontInfo(100.0).FaceName(kFace).Bold(bold));
    gc.SetFont(font, *wxBLACK);
    double w = 0, h = 0;
    gc.GetTextExtent(U("安装位置安装位置安装位置安装位置"), &w, &h);
    r = 100.0 / (w / 16.0);
  }
  return r;
}

void BoxBlurLine(float* data, int count, int stride, int radius,
                 std::vector<float>& scratch) {
  if (radius <= 0) return;
  scratch.resize(count);
  const float norm = 1.0f / (2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += data[std::clamp(i, 0, count - 1) * stride];
  for (int i = 0; i < count; ++i) {
    scratch[i] = sum * norm;
    sum += data[std::min(i + radius + 1, count - 1) * stride];
    sum -= data[std::max(i - radius, 0) * stride];
  }
  for (int i = 0; i < count; ++i) data[i * stride] = scratch[i];
}

}  // namespace

static wxGraphicsGradientStops MakeStops(Stops stops) {
  auto first = *stops.begin();
  auto last = *(stops.end() - 1);
  wxGraphicsGradientStops result(first.second, last.second);
  for (const auto& [pos, colour] : stops) {
    if (pos > 0 && pos < 1) result.Add(colour, pos);
  }
  return result;
}

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

wxImage Paint(double w, double h, double scale, const DrawFunction& draw) {
  const int pw = static_cast<int>(std::lround(w * scale));
  const int ph = static_cast<int>(std::lround(h * scale));
  wxImage image(pw, ph, true);
  image.InitAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(pw) * ph);
  std::unique_ptr<wxGraphicsContext> gc(
      wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromImage(image));
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  gc->SetInterpolationQuality(wxINTERPOLATION_BEST);
  gc->Scale(scale, scale);
  gc->SetPen(*wxTRANSPARENT_PEN);
  draw(*gc);
  gc.reset();  // writes the pixels back into `image`
  return image;
}

void MaskWith(wxImage& image, const wxImage& mask) {
  const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  unsigned char* a = image.GetAlpha();
  const unsigned char* m = mask.GetAlpha();
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<unsigned char>((a[i] * m[i] + 127) / 255);
}

void Blur(wxImage& image, double radius) {
  const int w = image.GetWidth(), h = image.GetHeight();
  unsigned char* rgb = image.GetData();
  unsigned char* alpha = image.GetAlpha();
  // Premultiplied planes, so transparent pixels do not bleed their colour.
  std::vector<float> planes[4];
  for (auto& p : planes) p.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < planes[0].size(); ++i) {
    const float a = alpha[i] / 255.0f;
    planes[3][i] = alpha[i];
    for (int c = 0; c < 3; ++c) planes[c][i] = rgb[i * 3 + c] * a;
  }
  // Three box passes of radius r approximate a Gaussian of sigma ~ r.
  const int box = std::max(1, static_cast<int>(std::lround(radius * 0.58)));
  std::vector<float> scratch;
  for (auto& p : planes) {
    for (int pass = 0; pass < 3; ++pass) {
      for (int y = 0; y < h; ++y) BoxBlurLine(&p[static_cast<size_t>(y) * w], w, 1, box, scratch);
      for (int x = 0; x < w; ++x) BoxBlurLine(&p[x], h, w, box, scratch);
    }
  }
  for (size_t i = 0; i < planes[0].size(); ++i) {
    const float a = planes[3][i];
    alpha[i] = static_cast<unsigned char>(std::clamp(std::lround(a), 0L, 255L));
    for (int c = 0; c < 3; ++c) {
      const float v = a > 0.01f ? planes[c][i] / (a / 255.0f) : 0.0f;
      rgb[i * 3 + c] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
}

void MapColours(wxImage& image,
                const std::function<void(double& r, double& g, double& b)>& fn) {
  unsigned char* rgb = image.GetData();
  const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  for (size_t i = 0; i < n; ++i) {
    double r = rgb[i * 3] / 255.0, g = rgb[i * 3 + 1] / 255.0, b = rgb[i * 3 + 2] / 255.0;
    fn(r, g, b);
    rgb[i * 3] = static_cast<unsigned char>(std::lround(std::clamp(r, 0.0, 1.0) * 255));
    rgb[i * 3 + 1] = static_cast<unsigned char>(std::lround(std::clamp(g, 0.0, 1.0) * 255));
    rgb[i * 3 + 2] = static_cast<unsigned char>(std::lround(std::clamp(b, 0.0, 1.0) * 255));
  }
}

void DrawLayer(wxGraphicsContext& gc, const wxImage& layer, double x, double y,
               double w, double h) {
  wxGraphicsBitmap bitmap = gc.CreateBitmapFromImage(layer);
  gc.DrawBitmap(bitmap, x, y, w, h);
}

wxColour Rgba(int r, int g, int b, double alpha) {
  return wxColour(r, g, b, static_cast<unsigned char>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255)));
}

wxGraphicsBrush Linear(wxGraphicsContext& gc, double x1, double y1, double x2,
                       double y2, Stops stops) {
  return gc.CreateLinearGradientBrush(x1, y1, x2, y2, MakeStops(stops));
}

wxGraphicsBrush Radial(wxGraphicsContext& gc, double cx, double cy, double r,
                       Stops stops) {
  return gc.CreateRadialGradientBrush(cx, cy, cx, cy, r, MakeStops(stops));
}

void FillPath(wxGraphicsContext& gc, const wxGraphicsPath& path,
              const wxGraphicsBrush& brush) {
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(brush);
  gc.FillPath(path);
}

void FillRoundRect(wxGraphicsContext& gc, double x, double y, double w,
                   double h, double r, const wxGraphicsBrush& brush) {
  wxGraphicsPath path = gc.CreatePath();
  path.AddRoundedRectangle(x, y, w, h, r);
  FillPath(gc, path, brush);
}

void FillRoundRect(wxGraphicsContext& gc, double x, double y, double w,
                   double h, double r, const wxColour& colour) {
  FillRoundRect(gc, x, y, w, h, r, gc.CreateBrush(wxBrush(colour)));
}

void FillCircle(wxGraphicsContext& gc, double cx, double cy, double r,
                const wxGraphicsBrush& brush) {
  wxGraphicsPath path = gc.CreatePath();
  path.AddCircle(cx, cy, r);
  FillPath(gc, path, brush);
}

void FillCircle(wxGraphicsContext& gc, double cx, double cy, double r,
                const wxColour& colour) {
  FillCircle(gc, cx, cy, r, gc.CreateBrush(wxBrush(colour)));
}

void StrokePath(wxGraphicsContext& gc, const wxGraphicsPath& path,
                const wxColour& colour, double width, wxPenCap cap) {
  wxGraphicsPenInfo info(colour, width);
  info.Cap(cap).Join(wxJOIN_ROUND);
  gc.SetPen(gc.CreatePen(info));
  gc.StrokePath(path);
  gc.SetPen(*wxTRANSPARENT_PEN);
}

void StrokeGradient(wxGraphicsContext& gc, const wxGraphicsPath& path,
                    double x1, double y1, double x2, double y2, Stops stops,
                    double width, wxPenCap cap) {
  wxGraphicsPenInfo info(*wxBLACK, width);
  info.Cap(cap).Join(wxJOIN_ROUND).LinearGradient(x1, y1, x2, y2, MakeStops(stops));
  gc.SetPen(gc.CreatePen(info));
  gc.StrokePath(path);
  gc.SetPen(*wxTRANSPARENT_PEN);
}

void SetFont(wxGraphicsContext& gc, double em, bool bold,
             const wxColour& colour) {
  const double points = em * PointsPerEm(gc, bold);
  wxFont font(wxFontInfo(points).FaceName(kFace).Bold(bold));
  gc.SetFont(font, colour);
}

double TextWidth(wxGraphicsContext& gc, const wxString& text, double spacing) {
  if (spacing == 0) {
    double w = 0, h = 0;
    gc.GetTextExtent(text, &w, &h);
    return w;
  }
  double total = 0;
  for (size_t i = 0; i < text.length(); ++i) {
    double w = 0, h = 0;
    gc.GetTextExtent(wxString(text[i]), &w, &h);
    total += w + (i + 1 < text.length() ? spacing : 0);
  }
  return total;
}

void DrawText(wxGraphicsContext& gc, const wxString& text, double x,
              double baseline, double align, double spacing) {
  double w = 0, h = 0, descent = 0, leading = 0;
  gc.GetTextExtent(text.empty() ? wxString("x") : text, &w, &h, &descent, &leading);
  const double top = baseline - (h - descent);
  double left = x - TextWidth(gc, text, spacing) * align;
  if (spacing == 0) {
    gc.DrawText(text, left, top);
    return;
  }
  for (size_t i = 0; i < text.length(); ++i) {
    wxString ch(text[i]);
    double cw = 0, ch_h = 0;
    gc.GetTextExtent(ch, &cw, &ch_h);
    gc.DrawText(ch, left, top);
    left += cw + spacing;
  }
}

wxGraphicsPath RidgePath(wxGraphicsContext& gc,
                         std::initializer_list<wxPoint2DDouble> ridge,
                         double bottom) {
  std::vector<wxPoint2DDouble> p(ridge);
  wxGraphicsPath path = gc.CreatePath();
  path.MoveToPoint(p.front().m_x, bottom);
  path.AddLineToPoint(p.front());
  // Catmull-Rom through the ridge points, as cubic Bezier segments.
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const wxPoint2DDouble p0 = p[i == 0 ? 0 : i - 1];
    const wxPoint2DDouble p1 = p[i];
    const wxPoint2DDouble p2 = p[i + 1];
    const wxPoint2DDouble p3 = p[std::min(i + 2, p.size() - 1)];
    path.AddCurveToPoint(p1.m_x + (p2.m_x - p0.m_x) / 6, p1.m_y + (p2.m_y - p0.m_y) / 6,
                         p2.m_x - (p3.m_x - p1.m_x) / 6, p2.m_y - (p3.m_y - p1.m_y) / 6,
                         p2.m_x, p2.m_y);
  }
  path.AddLineToPoint(p.back().m_x, bottom);
  path.CloseSubpath();
  return path;
}

}  // namespace installer::artwork
