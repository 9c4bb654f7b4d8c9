// Writes plain stand-in pictures for every asset name the window loads, at
// 1x and 2x, into the directory given as the only argument. Tests use them
// when the real artwork is not in the source tree.
#include <cstdio>

#include <wx/image.h>
#include <wx/init.h>
#include <wx/string.h>

namespace {

struct Asset {
  const char* name;
  int width, height;
  unsigned char r, g, b, alpha;
};

const Asset kAssets[] = {
    {"location-light", 744, 500, 236, 244, 255, 255},
    {"location-brand", 112, 118, 90, 120, 200, 255},
    {"location-label", 48, 13, 60, 60, 60, 255},
    {"install-button", 240, 48, 40, 110, 240, 255},
    {"folder", 16, 16, 120, 130, 140, 255},
    {"close", 24, 24, 150, 150, 150, 255},
    {"action-background", 240, 48, 200, 230, 250, 255},
    {"cancel-modal", 310, 140, 30, 32, 36, 235},
    {"cancel-close", 16, 16, 180, 180, 180, 255},
    {"cancel-continue", 68, 28, 60, 140, 250, 255},
    {"cancel-dialog", 310, 140, 36, 38, 44, 240},
    {"slide-skin", 744, 435, 200, 150, 140, 255},
    {"slide-blemish", 744, 435, 150, 190, 160, 255},
    {"slide-reshape", 744, 435, 140, 160, 210, 255},
    {"slide-color", 744, 435, 210, 190, 120, 255},
    {"slide-background", 744, 435, 170, 140, 200, 255},
};

bool Write(const wxString& dir, const Asset& asset, int scale, const char* suffix) {
  int w = asset.width * scale, h = asset.height * scale;
  wxImage image(w, h);
  image.InitAlpha();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A darker frame one logical pixel wide shows where each picture sits.
      bool edge = x < scale || y < scale || x >= w - scale || y >= h - scale;
      image.SetRGB(x, y, edge ? asset.r / 2 : asset.r, edge ? asset.g / 2 : asset.g,
                   edge ? asset.b / 2 : asset.b);
      image.SetAlpha(x, y, asset.alpha);
    }
  }
  return image.SaveFile(dir + "/" + asset.name + suffix, wxBITMAP_TYPE_PNG);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <assets directory>\n", argv[0]);
    return 2;
  }
  wxInitializer toolkit;
  wxImage::AddHandler(new wxPNGHandler);
  wxString dir = wxString::FromUTF8(argv[1]);
  for (const Asset& asset : kAssets) {
    if (!Write(dir, asset, 1, ".png") || !Write(dir, asset, 2, "@2x.png")) return 1;
  }
  return 0;
}
