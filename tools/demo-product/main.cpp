// The demo's product: a small window that shows the product's name and the
// version of the bundle it was started from, so that a picture of the
// screen after an install shows the installed application running.
//
// It quits on SIGTERM like any well-behaved application (the installer asks
// a running copy to quit that way before it replaces the bundle).
//
// "--version-text" prints the version the window would show and exits,
// without a display: that is how its bundle reading is tested.
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/demo-product/product_info.h"
#include "tools/demo-product/product_scene.h"

namespace installer::demo_product {
namespace {

std::string OwnVersion() {
  const auto bundle = OwnBundle();
  return bundle ? BundleReleaseVersion(*bundle) : "";
}

class ScenePanel : public wxPanel {
 public:
  ScenePanel(wxWindow* parent, const wxString& version)
      : wxPanel(parent, wxID_ANY), version_(version) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ScenePanel::OnPaint, this);
    Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
      scene_ = wxBitmap();
      Refresh();
      event.Skip();
    });
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // Painted once per pixel scale: the mist is blurred off-screen.
    const double scale = GetContentScaleFactor();
    if (!scene_.IsOk() || scene_.GetScaleFactor() != scale) {
      scene_ = wxBitmap(PaintProductScene(version_, scale), -1, scale);
    }
    dc.DrawBitmap(scene_, 0, 0);
  }

  wxString version_;
  wxBitmap scene_;
};

volatile std::sig_atomic_t quit_requested = 0;

class ProductApp : public wxApp {
 public:
  int OnExit() override {
    quit_timer_.Stop();
    return wxApp::OnExit();
  }

  bool OnInit() override {
    SetAppName("demo-product");
    // Handled from the event loop, not inside the signal: closing the
    // window ends the program normally, with exit status 0. The signal only
    // raises a flag that a timer looks at, because a signal does not wake an
    // idle toolkit loop: without input events the quit request would wait.
    std::signal(SIGTERM, [](int) { quit_requested = 1; });
    quit_timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
      if (!quit_requested) return;
      quit_requested = 0;
      if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
    });
    quit_timer_.Start(100);
    const wxString version = wxString::FromUTF8(OwnVersion());
    const wxString title = version.empty() ? wxString::FromUTF8("澄岚绘境")
                                           : wxString::FromUTF8("澄岚绘境 ") + version;
    auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX));
    new ScenePanel(frame, version);
    frame->SetClientSize(frame->FromDIP(wxSize(kSceneWidth, kSceneHeight)));
    frame->Centre();
    frame->Show();
    return true;
  }

 private:
  wxTimer quit_timer_;
};

}  // namespace
}  // namespace installer::demo_product

wxIMPLEMENT_APP_NO_MAIN(installer::demo_product::ProductApp);

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version-text") == 0) {
    std::printf("%s\n", installer::demo_product::OwnVersion().c_str());
    return 0;
  }
  return wxEntry(argc, argv);
}
