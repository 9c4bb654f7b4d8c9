#include "tools/make-assets/page_preview.h"

#include <wx/filename.h>
#include <wx/image.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "tools/make-assets/canvas.h"

namespace installer::artwork {
namespace {

class Pictures {
 public:
  Pictures(const wxString& dir, double scale) : dir_(dir), scale_(scale) {}
  bool ok() const { return ok_; }
  void Draw(wxGraphicsContext& gc, const std::string& name, double x, double y, double w, double h) {
    auto it = cache_.find(name);
    if (it == cache_.end()) {
      wxImage image;
      const wxString file = wxString::FromUTF8(name) + (scale_ > 1 ? "@2x.png" : ".png");
      if (!image.LoadFile(wxFileName(dir_, file).GetFullPath(), wxBITMAP_TYPE_PNG)) {
        std::fprintf(stderr, "preview: cannot read %s\n", file.utf8_str().data());
        ok_ = false;
        return;
      }
      it = cache_.emplace(name, image).first;
    }
    DrawLayer(gc, it->second, x, y, w, h);
  }

 private:
  wxString dir_;
  double scale_;
  bool ok_ = true;
  std::map<std::string, wxImage> cache_;
};

void Centred(wxGraphicsContext& gc, const wxString& text, double x, double y, double w, double h) {
  double tw = 0, th = 0;
  gc.GetTextExtent(text, &tw, &th);
  gc.DrawText(text, x + (w - tw) * 0.5, y + (h - th) * 0.5);
}

void LocationPage(wxGraphicsContext& gc, Pictures& p) {
  FillRoundRect(gc, 0, 0, 744, 500, 12, *wxWHITE);
  p.Draw(gc, "location-light", 0, 0, 744, 500);
  p.Draw(gc, "location-brand", 316, 132, 112, 118);
  p.Draw(gc, "location-label", 162, 275, 48, 13);
  p.Draw(gc, "install-button", 252, 380, 240, 48);
  p.Draw(gc, "close", 704, 16, 24, 24);
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgba(229, 235, 245), 1)));
  gc.SetBrush(gc.CreateBrush(wxBrush(Rgba(247, 248, 250))));
  gc.DrawRoundedRectangle(162.5, 296.5, 419, 39, 3.5);
  gc.SetPen(*wxTRANSPARENT_PEN);
  p.Draw(gc, "folder", 556, 308, 16, 16);
  SetFont(gc, 14, false, Rgba(51, 51, 51));
  DrawText(gc, U("/Applications/澄岚绘境"), 172, 321);
}

void Footer(wxGraphicsContext& gc, int slide, double fraction) {
  gc.PushState();
  gc.Clip(0, 435, 744, 57);
  FillRoundRect(gc, 0, 0, 744, 500, 12, Rgba(4, 2, 2));
  gc.PopState();
  gc.PushState();
  gc.Clip(0, 492, 744, 8);
  FillRoundRect(gc, 0, 0, 744, 500, 12,
                Linear(gc, 0.425781, 496, 744.425781, 496,
                       {{0, Rgba(132, 255, 251)}, {fraction, Rgba(213, 166, 236)},
                        {fraction + 1e-6, Rgba(80, 81, 84)}, {1, Rgba(80, 81, 84)}}));
  gc.PopState();
  SetFont(gc, 15, false, *wxWHITE);
  DrawText(gc, U("下载中，请稍后...13.81%"), 18, 471);
  DrawText(gc, U("2.04 KB/s"), 723, 471, 1);
  double x = 344;
  for (int i = 0; i < 5; ++i) {
    const double w = i == slide ? 16 : 6;
    if (i == slide) {
      FillRoundRect(gc, x, 430, w, 6, 3, Linear(gc, x, 433, x + 16, 433,
                                               {{0, Rgba(132, 255, 251)}, {1, Rgba(213, 166, 236)}}));
    } else {
      FillRoundRect(gc, x, 430, w, 6, 3, Rgba(89, 89, 89));
    }
    x += w + 4;
  }
}

void SlidePage(wxGraphicsContext& gc, Pictures& p, int slide) {
  static const char* kStems[] = {"skin", "blemish", "reshape", "color", "background"};
  p.Draw(gc, std::string("slide-") + kStems[slide], 0, 0, 744, 435);
  Footer(gc, slide, 0.02 + 0.7 * 0.1381);
  p.Draw(gc, "close", 704, 16, 24, 24);
}

void ResultPage(wxGraphicsContext& gc, Pictures& p, const wxString& title, const wxString& message,
                const wxString& action, bool help) {
  FillRoundRect(gc, 0, 0, 744, 500, 12, *wxWHITE);
  p.Draw(gc, "location-light", 0, 0, 744, 500);
  p.Draw(gc, "location-brand", 316, 132, 112, 118);
  SetFont(gc, 22, false, Rgba(34, 34, 34));
  Centred(gc, title, 162, 270, 420, 32);
  SetFont(gc, 14, false, Rgba(85, 88, 92));
  Centred(gc, message, 162, 310, 420, 22);
  if (help) {
    SetFont(gc, 14, false, Rgba(55, 80, 108));
    Centred(gc, U("安装帮助与完整包"), 243, 436, 258, 28);
  }
  if (!action.empty()) {
    p.Draw(gc, "action-background", 252, 380, 240, 48);
    SetFont(gc, 15, false, Rgba(34, 34, 34));
    Centred(gc, action, 252, 380, 240, 48);
  }
  p.Draw(gc, "close", 704, 16, 24, 24);
}

void WaitingDialog(wxGraphicsContext& gc, Pictures& p) {
  p.Draw(gc, "cancel-modal", 217, 180, 310, 140);
  SetFont(gc, 14, false, *wxWHITE);
  DrawText(gc, U("请等待安装完成"), 234, 214);
  SetFont(gc, 12, false, Rgba(197, 201, 208));
  DrawText(gc, U("当前正在授权、安装或启动，暂时不能退出。"), 234, 245);
  p.Draw(gc, "cancel-close", 494, 201, 16, 16);
  FillRoundRect(gc, 364, 271, 68, 28, 4, Rgba(90, 92, 96));
  SetFont(gc, 12, false, Rgba(160, 160, 160));
  Centred(gc, U("取消安装"), 364, 271, 68, 28);
  p.Draw(gc, "cancel-continue", 442, 271, 68, 28);
}

}  // namespace

bool WritePreviews(const wxString& assets_dir, const wxString& preview_dir) {
  if (!wxFileName::DirExists(preview_dir) && !wxFileName::Mkdir(preview_dir, 0755, wxPATH_MKDIR_FULL))
    return false;
  using Page = std::function<void(wxGraphicsContext&, Pictures&)>;
  const std::pair<const char*, Page> pages[] = {
      {"location", [](wxGraphicsContext& gc, Pictures& p) { LocationPage(gc, p); }},
      {"skin", [](wxGraphicsContext& gc, Pictures& p) { SlidePage(gc, p, 0); }},
      {"blemish", [](wxGraphicsContext& gc, Pictures& p) { SlidePage(gc, p, 1); }},
      {"reshape", [](wxGraphicsContext& gc, Pictures& p) { SlidePage(gc, p, 2); }},
      {"color", [](wxGraphicsContext& gc, Pictures& p) { SlidePage(gc, p, 3); }},
      {"background", [](wxGraphicsContext& gc, Pictures& p) { SlidePage(gc, p, 4); }},
      {"exit", [](wxGraphicsContext& gc, Pictures& p) {
         SlidePage(gc, p, 0);
         p.Draw(gc, "cancel-dialog", 217, 180, 310, 140);
       }},
      {"exit-installing", [](wxGraphicsContext& gc, Pictures& p) {
         SlidePage(gc, p, 2);
         WaitingDialog(gc, p);
       }},
      {"error", [](wxGraphicsContext& gc, Pictures& p) {
         ResultPage(gc, p, U("安装未完成"), U("下载连接已中断。请检查网络后重试。"), U("重试"), true);
       }},
      {"restart", [](wxGraphicsContext& gc, Pictures& p) {
         ResultPage(gc, p, U("安装完成"), U("澄岚绘境已准备就绪。"), wxString(), false);
       }},
  };
  bool ok = true;
  for (double scale : {1.0, 2.0}) {
    for (const auto& [name, page] : pages) {
      Pictures pictures(assets_dir, scale);
      wxImage image = Paint(744, 500, scale, [&](wxGraphicsContext& gc) { page(gc, pictures); });
      const wxString file = wxString::FromUTF8(name) + (scale > 1 ? "@2x.png" : ".png");
      ok = pictures.ok() && image.SaveFile(wxFileName(preview_dir, file).GetFullPath(), wxBITMAP_TYPE_PNG) && ok;
    }
  }
  // The comparison cards at 2x, pixel for pixel, for close inspection.
  for (const char* stem : {"skin", "blemish", "reshape", "color", "background"}) {
    wxImage slide;
    const wxString name = wxString("slide-") + stem;
    if (!slide.LoadFile(wxFileName(assets_dir, name + "@2x.png").GetFullPath(), wxBITMAP_TYPE_PNG)) return false;
    ok = slide.GetSubImage(wxRect(640, 60, 800, 760))
             .SaveFile(wxFileName(preview_dir, wxString("card-") + stem + "@2x.png").GetFullPath(),
                       wxBITMAP_TYPE_PNG) && ok;
  }
  return ok;
}

}  // namespace installer::artwork
