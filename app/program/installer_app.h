// The application object: checks the machine, fixes the configuration,
// creates the controller and the window, and turns the run's outcome into
// the process exit code.
#ifndef INSTALLER_APP_PROGRAM_INSTALLER_APP_H_
#define INSTALLER_APP_PROGRAM_INSTALLER_APP_H_

#include <filesystem>
#include <memory>
#include <optional>

#include <wx/wx.h>
#include <wx/string.h>

#include "app/location_controller.h"

namespace installer {
class LocationFrame;
}

class InstallerApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

  // Fields are destroyed in reverse order: the services (declared last,
  // below the controller) go first, then the controller, then the rest.
  wxString last_report;
  std::optional<std::filesystem::path> pending_cache_directory;
  bool close_pending = false;
  int active_service = 0;  // 0 preflight, 1 download, 2 install
  int exit_code = 0;
  installer::LocationFrame* window = nullptr;  // owned by the toolkit
  std::unique_ptr<installer::LocationController> controller;

 private:
  bool CreateWindow(const wxString& assets_dir, bool screenshot);
};

wxDECLARE_APP(InstallerApp);

#endif  // INSTALLER_APP_PROGRAM_INSTALLER_APP_H_
