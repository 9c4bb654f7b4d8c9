// make-assets: draws every picture of the installer window and writes it into
// the assets directory as "<name>.png" (1x) and "<name>@2x.png" (2x). Both
// scales are painted from the same vector drawing, so the 2x files are crisp
// rather than enlarged. The PNGs are committed; the build does not run this.
//
// Rerun after changing a painter (needs an X display for the toolkit's
// fonts; scripts/test-env starts Xvfb when none is set):
//   cmake -S . -B build && cmake --build build --target make-assets
//   scripts/test-env build/tools/make-assets/make-assets assets
//   scripts/test-env build/tools/make-assets/make-assets assets --preview /tmp/preview
// The second form also writes composed page previews into /tmp/preview.
// Every file is checked after writing: it must read back as a PNG of exactly
// the expected pixel size, otherwise the tool exits with status 1.

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/make-assets/page_preview.h"
#include "tools/make-assets/slides.h"
#include "tools/make-assets/window_assets.h"

namespace installer::artwork {
namespace {

struct Asset {
  const char* name;
  int width;   // logical (1x) pixels: the rectangle the window draws it in
  int height;
  std::function<wxImage(double scale)> make;
};

std::vector<Asset> AllAssets() {
  return {
      {"location-light", 744, 500, MakeLocationLight},
      {"location-brand", 112, 118, MakeLocationBrand},
      {"location-label", 48, 13, MakeLocationLabel},
      {"install-button", 240, 48, MakeInstallButton},
      {"folder", 16, 16, MakeFolder},
      {"close", 24, 24, MakeClose},
      {"action-background", 240, 48, MakeActionBackground},
      {"cancel-modal", 310, 140, MakeCancelModal},
      {"cancel-close", 16, 16, MakeCancelClose},
      {"cancel-continue", 68, 28, MakeCancelContinue},
      {"cancel-dialog", 310, 140, MakeCancelDialog},
      {"slide-skin", 744, 435, [](double s) { return MakeSlide(Slide::kSkin, s); }},
      {"slide-blemish", 744, 435, [](double s) { return MakeSlide(Slide::kBlemish, s); }},
      {"slide-reshape", 744, 435, [](double s) { return MakeSlide(Slide::kReshape, s); }},
      {"slide-color", 744, 435, [](double s) { return MakeSlide(Slide::kColor, s); }},
      {"slide-background", 744, 435, [](double s) { return MakeSlide(Slide::kBackground, s); }},
  };
}

// Writes one file and reads it back, so a wrong size or a bad encoding is
// caught here rather than by the installer's "resources damaged" path.
bool WriteChecked(const wxImage& image, const wxString& path, int width, int height) {
  if (!image.IsOk() || image.GetWidth() != width || image.GetHeight() != height) {
    std::fprintf(stderr, "%s: painted %dx%d, expected %dx%d\n", path.utf8_str().data(),
                 image.IsOk() ? image.GetWidth() : 0, image.IsOk() ? image.GetHeight() : 0,
                 width, height);
    return false;
  }
  // Unfiltered rows: for this smooth artwork they compress as well as the
  // adaptive filters and decode about twice as fast, which the window feels
  // each time it shows a slide for the first time.
  constexpr int kPngFilterNone = 0x08;  // libpng's PNG_FILTER_NONE
  wxImage file = image;
  file.SetOption(wxIMAGE_OPTION_PNG_FILTER, kPngFilterNone);
  if (!file.SaveFile(path, wxBITMAP_TYPE_PNG)) {
    std::fprintf(stderr, "%s: cannot write\n", path.utf8_str().data());
    return false;
  }
  wxImage back;
  if (!back.LoadFile(path, wxBITMAP_TYPE_PNG) || back.GetWidth() != width ||
      back.GetHeight() != height) {
    std::fprintf(stderr, "%s: does not read back as a %dx%d PNG\n",
                 path.utf8_str().data(), width, height);
    return false;
  }
  std::printf("%-32s %4d x %-4d\n", wxFileName(path).GetFullName().utf8_str().data(), width, height);
  return true;
}

int Run(const wxString& out_dir, const wxString& preview_dir) {
  if (!wxFileName::DirExists(out_dir) && !wxFileName::Mkdir(out_dir, 0755, wxPATH_MKDIR_FULL)) {
    std::fprintf(stderr, "cannot create %s\n", out_dir.utf8_str().data());
    return 1;
  }
  bool ok = true;
  for (const Asset& asset : AllAssets()) {
    for (int scale : {1, 2}) {
      const wxString file = wxString::FromUTF8(asset.name) + (scale == 2 ? "@2x.png" : ".png");
      ok = WriteChecked(asset.make(scale), wxFileName(out_dir, file).GetFullPath(),
                        asset.width * scale, asset.height * scale) && ok;
    }
  }
  if (ok && !preview_dir.empty()) ok = WritePreviews(out_dir, preview_dir);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace installer::artwork

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--preview")) {
    std::fprintf(stderr, "usage: %s ASSETS_DIR [--preview PREVIEW_DIR]\n", argv[0]);
    return 2;
  }
  wxApp::SetInstance(new wxApp());
  int toolkit_argc = 1;
  if (!wxEntryStart(toolkit_argc, argv)) {
    std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set? try scripts/test-env)\n");
    return 1;
  }
  wxInitAllImageHandlers();
  const int rc = installer::artwork::Run(wxString::FromUTF8(argv[1]),
                                         argc == 4 ? wxString::FromUTF8(argv[3]) : wxString());
  wxEntryCleanup();
  return rc;
}
