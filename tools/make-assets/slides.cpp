#include "tools/make-assets/slides.h"

#include <cmath>
#include <vector>

#include "tools/make-assets/brand_mark.h"
#include "tools/make-assets/canvas.h"
#include "tools/make-assets/portrait.h"
#include "tools/make-assets/scenes.h"

namespace installer::artwork {
namespace {

constexpr double kWidth = 744, kHeight = 435;
// The comparison card; its size is the portrait's.
constexpr double kCardX = 340, kCardY = 42, kCardW = kPortraitWidth, kCardH = kPortraitHeight;
constexpr double kCardRadius = 18;
constexpr double kTextX = 46;

struct SlideText {
  const char* kicker;
  const char* title;
  std::vector<const char*> lines;
  std::vector<const char*> chips;
  const char* before_label;
  const char* after_label;
};

SlideText TextFor(Slide slide) {
  switch (slide) {
    case Slide::kSkin:
      return {"AI 人像精修", "质感磨皮",
              {"智能识别肤质，淡化粗糙与暗沉，", "保留毛孔细节，肌肤通透自然。"},
              {"保留纹理", "一键美肤"}, "原图", "磨皮后"};
    case Slide::kBlemish:
      return {"AI 人像精修", "面部祛瑕疵",
              {"痘印、斑点、瑕疵一键去除，", "自动匹配周围肤色，不留痕迹。"},
              {"智能识别", "无痕修复"}, "原图", "祛瑕疵后"};
    case Slide::kReshape:
      return {"AI 人像精修", "面部塑形",
              {"脸型与五官比例精细调节，", "轮廓自然流畅，拒绝变形失真。"},
              {"轮廓优化", "五官微调"}, "原图", "塑形后"};
    case Slide::kColor:
      return {"AI 色彩引擎", "智能调色",
              {"分析画面光影与色彩，一键生成", "电影感色调，层次分明更动人。"},
              {"光影分析", "电影色调"}, "原片", "调色后"};
    case Slide::kBackground:
      return {"AI 智能抠图", "换背景",
              {"精准识别人物与发丝边缘，", "随心替换场景，光影自然融合。"},
              {"发丝级抠图", "光影融合"}, "原图", "换背景后"};
  }
  return {};
}

void PortraitBackdrop(wxGraphicsContext& gc, const wxColour& a, const wxColour& b) {
  gc.SetBrush(Linear(gc, 0, 0, kCardW, kCardH, {{0, a}, {1, b}}));
  gc.DrawRectangle(0, 0, kCardW, kCardH);
  FillCircle(gc, kCardW * 0.5, 150, 170, Radial(gc, kCardW * 0.5, 150, 170,
                                               {{0, Rgba(255, 255, 255, 0.55)}, {1, Rgba(255, 255, 255, 0)}}));
}

// The portrait blended into the sunset: a warm cast over the figure and a
// rim of light along its right-hand edges, facing the sun.
wxImage LitBySunset(const PortraitLook& look, double scale) {
  wxImage figure = Paint(kCardW, kCardH, scale, [&](wxGraphicsContext& gc) { DrawPortrait(gc, look, scale); });
  const int w = figure.GetWidth(), h = figure.GetHeight();
  const int shift = static_cast<int>(std::lround(4 * scale));
  wxImage rim(w, h, true);
  rim.InitAlpha();
  const unsigned char* a = figure.GetAlpha();
  unsigned char* r = rim.GetAlpha();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int inside = a[y * w + x];
      const int beyond = x + shift < w ? a[y * w + x + shift] : 0;
      r[y * w + x] = static_cast<unsigned char>(inside * (255 - beyond) / 255);
      rim.SetRGB(x, y, 255, 206, 160);
    }
  }
  Blur(rim, 2.5 * scale);
  MaskWith(rim, figure);
  wxImage warm = Paint(kCardW, kCardH, scale, [](wxGraphicsContext& gc) {
    gc.SetBrush(Linear(gc, 0, 0, kCardW, 0, {{0, Rgba(255, 180, 140, 0.0)}, {1, Rgba(255, 180, 140, 0.16)}}));
    gc.DrawRectangle(0, 0, kCardW, kCardH);
  });
  MaskWith(warm, figure);
  return Paint(kCardW, kCardH, scale, [&](wxGraphicsContext& gc) {
    DrawLayer(gc, figure, 0, 0, kCardW, kCardH);
    DrawLayer(gc, warm, 0, 0, kCardW, kCardH);
    DrawLayer(gc, rim, 0, 0, kCardW, kCardH);
  });
}

// Paints one side of the comparison, full card size.
wxImage PaintSide(Slide slide, bool after, double scale) {
  return Paint(kCardW, kCardH, scale, [&](wxGraphicsContext& gc) {
    PortraitLook look;
    switch (slide) {
      case Slide::kSkin:
        PortraitBackdrop(gc, Rgba(252, 226, 220), Rgba(232, 214, 240));
        look.rough_skin = !after;
        look.glow = after;
        DrawPortrait(gc, look, scale);
        break;
      case Slide::kBlemish:
        PortraitBackdrop(gc, Rgba(212, 240, 236), Rgba(226, 224, 250));
        look.blemishes = !after;
        look.glow = after;
        look.hair = Hairstyle::kShort;
        look.masculine = true;
        look.clothes = Rgba(236, 232, 228);
        look.clothes_shade = Rgba(206, 200, 198);
        DrawPortrait(gc, look, scale);
        break;
      case Slide::kReshape:
        PortraitBackdrop(gc, Rgba(232, 224, 252), Rgba(208, 236, 248));
        look.jaw = after ? 0.88 : 1.16;
        look.eyes = after ? 1.06 : 0.94;
        look.contour_guides = after;
        look.hair = Hairstyle::kBob;
        look.clothes = Rgba(70, 76, 100);
        look.clothes_shade = Rgba(50, 54, 76);
        DrawPortrait(gc, look, scale);
        break;
      case Slide::kColor:
        DrawLakeScene(gc, kCardW, kCardH);
        break;
      case Slide::kBackground:
        if (after) {
          DrawSunsetCoast(gc, kCardW, kCardH);
        } else {
          DrawPlainRoom(gc, kCardW, kCardH);
        }
        look.clothes = Rgba(232, 132, 118);
        look.clothes_shade = Rgba(196, 100, 96);
        look.glow = after;
        if (after) {
          DrawLayer(gc, LitBySunset(look, scale), 0, 0, kCardW, kCardH);
        } else {
          DrawPortrait(gc, look, scale);
        }
        break;
    }
  });
}

wxImage PaintCard(Slide slide, const SlideText& text, double scale) {
  wxImage before = PaintSide(slide, false, scale);
  if (slide == Slide::kColor) UngradeColours(before);
  wxImage after = PaintSide(slide, true, scale);
  wxImage mask = Paint(kCardW, kCardH, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, 0, 0, kCardW, kCardH, kCardRadius, *wxWHITE);
  });
  wxImage card = Paint(kCardW, kCardH, scale, [&](wxGraphicsContext& gc) {
    const double split = kCardW / 2;
    gc.PushState();
    gc.Clip(0, 0, split, kCardH);
    DrawLayer(gc, before, 0, 0, kCardW, kCardH);
    gc.PopState();
    gc.PushState();
    gc.Clip(split, 0, kCardW - split, kCardH);
    DrawLayer(gc, after, 0, 0, kCardW, kCardH);
    gc.PopState();

    // Labels in the top corners.
    SetFont(gc, 12, false, *wxWHITE);
    const double bw = TextWidth(gc, U(text.before_label)) + 20;
    FillRoundRect(gc, 12, 12, bw, 24, 12, Rgba(20, 22, 30, 0.55));
    DrawText(gc, U(text.before_label), 12 + bw / 2, 28.5, 0.5);
    SetFont(gc, 12, false, Rgba(34, 34, 34));
    const double aw = TextWidth(gc, U(text.after_label)) + 20;
    FillRoundRect(gc, kCardW - 12 - aw, 12, aw, 24, 12,
                  Linear(gc, kCardW - 12 - aw, 0, kCardW - 12, 0,
                         {{0, Rgba(132, 255, 251)}, {1, Rgba(213, 166, 236)}}));
    DrawText(gc, U(text.after_label), kCardW - 12 - aw / 2, 28.5, 0.5);

    // The divider and its handle.
    gc.SetBrush(gc.CreateBrush(wxBrush(Rgba(255, 255, 255, 0.95))));
    gc.DrawRectangle(split - 1, 0, 2, kCardH);
    const double hy = kCardH - 46;  // over the shoulders, clear of the face
    FillCircle(gc, split, hy + 2, 19, Radial(gc, split, hy + 2, 19, {{0, Rgba(0, 0, 0, 0.25)},
                                                                     {1, Rgba(0, 0, 0, 0)}}));
    FillCircle(gc, split, hy, 15, *wxWHITE);
    wxGraphicsPath chevrons = gc.CreatePath();
    chevrons.MoveToPoint(split - 3, hy - 5);
    chevrons.AddLineToPoint(split - 8, hy);
    chevrons.AddLineToPoint(split - 3, hy + 5);
    chevrons.MoveToPoint(split + 3, hy - 5);
    chevrons.AddLineToPoint(split + 8, hy);
    chevrons.AddLineToPoint(split + 3, hy + 5);
    StrokePath(gc, chevrons, Rgba(80, 86, 100), 1.8);
  });
  MaskWith(card, mask);
  return card;
}

void DrawBackground(wxGraphicsContext& gc) {
  gc.SetBrush(Linear(gc, 0, 0, kWidth, kHeight, {{0, Rgba(18, 22, 34)}, {1, Rgba(30, 24, 46)}}));
  gc.DrawRectangle(0, 0, kWidth, kHeight);
  gc.PushState();
  gc.Translate(170, 120);
  gc.Scale(1.4, 1);
  FillCircle(gc, 0, 0, 260, Radial(gc, 0, 0, 260, {{0, Rgba(132, 255, 251, 0.13)}, {1, Rgba(132, 255, 251, 0)}}));
  gc.PopState();
  FillCircle(gc, 560, 260, 300, Radial(gc, 560, 260, 300, {{0, Rgba(213, 166, 236, 0.20)},
                                                           {1, Rgba(213, 166, 236, 0)}}));
  // Faint contour lines, like mist over distant ridges.
  for (int i = 0; i < 4; ++i) {
    const double y = 330 + i * 16;
    wxGraphicsPath line = gc.CreatePath();
    line.MoveToPoint(0, y);
    line.AddCurveToPoint(120, y - 26, 220, y + 18, 340, y - 8);
    StrokePath(gc, line, Rgba(180, 200, 255, 0.06 + i * 0.015), 1);
  }
}

void DrawTextColumn(wxGraphicsContext& gc, const SlideText& text, double scale) {
  DrawBrandSymbol(gc, kTextX - 2, 38, 26, scale);
  SetFont(gc, 13, false, Rgba(255, 255, 255, 0.82));
  DrawText(gc, U("澄岚绘境"), kTextX + 32, 56, 0, 1.5);

  SetFont(gc, 12, false, Rgba(132, 255, 251));
  DrawText(gc, U(text.kicker), kTextX, 134, 0, 2);
  SetFont(gc, 34, true, *wxWHITE);
  DrawText(gc, U(text.title), kTextX, 180, 0, 2);
  FillRoundRect(gc, kTextX, 196, 40, 3, 1.5,
                Linear(gc, kTextX, 0, kTextX + 40, 0, {{0, Rgba(132, 255, 251)}, {1, Rgba(213, 166, 236)}}));
  SetFont(gc, 14, false, Rgba(197, 201, 208));
  double baseline = 232;
  for (const char* line : text.lines) {
    DrawText(gc, U(line), kTextX, baseline);
    baseline += 25;
  }
  double x = kTextX;
  SetFont(gc, 12, false, Rgba(226, 230, 236));
  for (const char* chip : text.chips) {
    const double w = TextWidth(gc, U(chip)) + 34;
    FillRoundRect(gc, x, 292, w, 28, 14, Rgba(255, 255, 255, 0.07));
    wxGraphicsPath rim = gc.CreatePath();
    rim.AddRoundedRectangle(x + 0.5, 292.5, w - 1, 27, 13.5);
    StrokePath(gc, rim, Rgba(255, 255, 255, 0.14), 1);
    FillCircle(gc, x + 15, 306, 3.5, Linear(gc, x + 11, 0, x + 19, 0,
                                            {{0, Rgba(132, 255, 251)}, {1, Rgba(213, 166, 236)}}));
    DrawText(gc, U(chip), x + 25, 310.5);
    x += w + 10;
  }
}

}  // namespace

wxImage MakeSlide(Slide slide, double scale) {
  const SlideText text = TextFor(slide);
  wxImage card = PaintCard(slide, text, scale);
  wxImage shadow = Paint(kWidth, kHeight, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, kCardX + 6, kCardY + 14, kCardW - 12, kCardH - 6, kCardRadius, Rgba(0, 0, 0, 0.55));
  });
  Blur(shadow, 16 * scale);
  // The window's top corners are rounded; the footer rounds the bottom ones.
  wxImage shape = Paint(kWidth, kHeight, scale, [](wxGraphicsContext& gc) {
    FillRoundRect(gc, 0, 0, kWidth, kHeight + 20, 12, *wxWHITE);
  });
  wxImage slide_image = Paint(kWidth, kHeight, scale, [&](wxGraphicsContext& gc) {
    DrawBackground(gc);
    DrawTextColumn(gc, text, scale);
    DrawLayer(gc, shadow, 0, 0, kWidth, kHeight);
    DrawLayer(gc, card, kCardX, kCardY, kCardW, kCardH);
    wxGraphicsPath rim = gc.CreatePath();
    rim.AddRoundedRectangle(kCardX + 0.5, kCardY + 0.5, kCardW - 1, kCardH - 1, kCardRadius - 0.5);
    StrokePath(gc, rim, Rgba(255, 255, 255, 0.16), 1);
    // The bottom edge melts into the footer colour, under the slide dots.
    gc.SetBrush(Linear(gc, 0, kHeight - 34, 0, kHeight, {{0, Rgba(4, 2, 2, 0)}, {1, Rgba(4, 2, 2, 1)}}));
    gc.DrawRectangle(0, kHeight - 34, kWidth, 34);
  });
  MaskWith(slide_image, shape);
  return slide_image;
}

}  // namespace installer::artwork
