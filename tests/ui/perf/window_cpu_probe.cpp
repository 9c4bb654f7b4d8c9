// Measures the window's own CPU use (not the X server's): 10 s of a download
// reported every 100 ms, as the download service does, with the bar
// animating; then 10 s idle at the location page. Built on request only:
//   cmake --build build --target ui_window_cpu_probe
//   scripts/test-env build/tests/ui/ui_window_cpu_probe
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <wx/wx.h>

#include "app/location_controller.h"
#include "ui/location_frame.h"

namespace {

using installer::InstallStatus;
using installer::LocationController;
using installer::LocationFrame;
using installer::Stage;

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class ProbeApp : public wxApp {
 public:
  bool OnInit() override {
    wxImage::AddHandler(new wxPNGHandler);
    frame_ = new LocationFrame(controller_, INSTALLER_UI_ASSETS, "Noto Sans CJK SC", {}, false);
    if (!frame_->images_ok) return false;
    frame_->Show();
    InstallStatus status;
    status.stage = Stage::Downloading;
    status.total_bytes = 100000000;
    status.bytes_per_second = 3e6;
    controller_.state.SetStatus(status);
    StartPhase();
    reporter_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    reporter_.Start(100);
    return true;
  }

 private:
  void StartPhase() {
    phase_start_ = std::chrono::steady_clock::now();
    cpu_start_ = CpuSeconds();
  }

  double Report(const char* what) {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start_).count();
    double cpu = CpuSeconds() - cpu_start_;
    std::printf("%s: %.2f s CPU over %.2f s = %.1f%% of a core\n", what, cpu, wall, 100 * cpu / wall);
    return wall;
  }

  void Tick() {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start_).count();
    if (downloading_) {
      InstallStatus status = controller_.state.status;
      status.done_bytes = std::min<uint64_t>(status.total_bytes, status.done_bytes + 300000);
      controller_.state.SetStatus(status);
      if (wall >= 10) {
        Report("downloading, bar animating");
        controller_.state.SetStatus(InstallStatus());
        downloading_ = false;
        StartPhase();
      }
    } else if (wall >= 10) {
      Report("idle at the location page");
      reporter_.Stop();
      frame_->Destroy();
    }
  }

  LocationController controller_;
  LocationFrame* frame_ = nullptr;
  wxTimer reporter_;
  bool downloading_ = true;
  std::chrono::steady_clock::time_point phase_start_;
  double cpu_start_ = 0;
};

}  // namespace

wxIMPLEMENT_APP(ProbeApp);
