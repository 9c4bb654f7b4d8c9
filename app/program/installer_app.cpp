#include "app/program/installer_app.h"

#include <cstdio>
#include <exception>

#include <wx/fontenum.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/build_config.h"
#include "app/program/environment_check.h"
#include "app/program/fatal_message.h"
#include "app/program/screenshot_states.h"
#include "app/program/screenshot_task.h"
#include "platform/web_backend.h"
#include "ui/location_frame.h"

namespace {

wxString FromConfig(std::string_view value) {
  return wxString::FromUTF8(value.data(), value.size());
}

// A failed toolkit assertion is a program defect worth reporting, but it
// must never stop an unattended run behind a modal dialog.
void PrintAssertion(const wxString& file, int line, const wxString& function,
                    const wxString& condition, const wxString& message) {
  std::fprintf(stderr, "toolkit assertion failed at %s:%d in %s: %s %s\n",
               file.utf8_str().data(), line, function.utf8_str().data(),
               condition.utf8_str().data(), message.utf8_str().data());
}

// The bundle's Resources directory: the executable sits in Contents/MacOS.
std::filesystem::path ResourcesDirectory() {
  std::filesystem::path executable(wxStandardPaths::Get().GetExecutablePath().utf8_string());
  return executable.parent_path().parent_path() / "Resources";
}

}  // namespace

bool InstallerApp::OnInit() {
  using namespace installer;

  delete wxLog::SetActiveTarget(new wxLogStderr());
  wxSetAssertHandler(PrintAssertion);
  SetAppName(FromConfig(config::kApplicationName));
  SetVendorName(FromConfig(config::kVendorName));

  // The installer takes no arguments; anything else is not ours to run.
  if (argc > 1) return false;

  wxImage::AddHandler(new wxPNGHandler);
  std::filesystem::path assets = ResourcesDirectory() / std::string(config::kAssetsFolder);
  wxString assets_dir = wxString::FromUTF8(assets.string());

  std::optional<wxString> problem = EnvironmentProblem(
      [] { return wxFontEnumerator::IsValidFacename(FromConfig(config::kInterfaceFont)); },
      [] { return WebBackendAvailable(config::kRequiredWebBackend); });
  if (problem) {
    ReportFatalMessage(*problem);
    return false;
  }

  // The services are built and connected here too, under the same rule:
  // whatever they throw ends start-up with its message.
  try {
    controller = std::make_unique<LocationController>();
  } catch (const std::exception& e) {
    ReportFatalMessage(wxString::FromUTF8(e.what()));
    return false;
  }

  // Screenshot preparation: a fabricated state instead of a run.
  bool screenshot = !config::kScreenshotOutputPath.empty();
  if (screenshot) {
    if (!config::kScreenshotInstallLocation.empty()) {
      controller->location = FromConfig(config::kScreenshotInstallLocation);
    }
    if (!config::kScreenshotState.empty() &&
        !SetGrabState(controller->state, FromConfig(config::kScreenshotState))) {
      return false;
    }
  }

  if (!CreateWindow(assets_dir, screenshot)) return false;

  if (screenshot) {
    ScreenshotTask task{this, window, FromConfig(config::kScreenshotOutputPath), 1.0};
    CallAfter([task] { task.Run(); });
  }
  return true;
}

bool InstallerApp::CreateWindow(const wxString& assets_dir, bool screenshot) {
  using namespace installer;
  auto* frame = new LocationFrame(*controller, assets_dir, FromConfig(config::kInterfaceFont),
                                  LocationFrame::DirectoryChooser(), screenshot);
  if (!frame->images_ok) {
    if (frame->GetHandle() != nullptr) {
      frame->Destroy();
    } else {
      delete frame;  // never became a native window
    }
    ReportFatalMessage(L"安装程序资源损坏，无法显示界面。请重新下载安装程序。");
    return false;
  }
  window = frame;
  window->Show();
  return true;
}

int InstallerApp::OnRun() {
  int loop_result = wxApp::OnRun();
  return loop_result != 0 ? loop_result : exit_code;
}
