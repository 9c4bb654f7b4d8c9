// The application object: checks the machine, fixes the configuration,
// creates the controller, the three services and the window, connects them
// with callbacks and turns the run's outcome into the process exit code.
// Services never call each other; every hand-over below goes through the
// application, on the GUI thread.
#ifndef INSTALLER_APP_PROGRAM_INSTALLER_APP_H_
#define INSTALLER_APP_PROGRAM_INSTALLER_APP_H_

#include <filesystem>
#include <memory>
#include <optional>

#include <wx/wx.h>
#include <wx/string.h>

#include "app/location_controller.h"
#include "download/download_service.h"
#include "install/install_service.h"
#include "manifest/host.h"
#include "preflight/preflight_service.h"

namespace installer {
class LocationFrame;
}

class InstallerApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;
  // Stops the services (install, download, preflight) while the toolkit
  // still runs: their threads are joined and their timers and requests
  // released before the toolkit is torn down.
  int OnExit() override;

  // Fields are destroyed in reverse order: the services (declared last,
  // below the controller) go first, then the controller, then the rest.
  wxString last_report;
  std::optional<std::filesystem::path> pending_cache_directory;
  bool close_pending = false;
  int active_service = 0;  // 0 preflight, 1 download, 2 install
  int exit_code = 0;
  installer::LocationFrame* window = nullptr;  // owned by the toolkit
  std::unique_ptr<installer::LocationController> controller;
  std::unique_ptr<installer::PreflightService> preflight;
  std::unique_ptr<installer::DownloadService> download;
  std::unique_ptr<installer::InstallService> install;

 private:
  // Creates the services and connects them to each other and to the
  // controller and state; throws what their construction throws.
  void BuildServices();
  bool CreateWindow(const wxString& assets_dir, bool screenshot);
  // The connections that need the window, then the manifest fetch.
  void ConnectWindow();
  void OnWindowClose(wxCloseEvent& event);
  void CancelActiveService();
  void CloseWindowLater();

  // Help and retry, on the GUI thread.
  installer::Host CurrentHost() const;
  wxString CurrentDiagnostics() const;
  void ShowHelp();
  void WriteReport();
  void RouteRetry();
  void OfferNextStep();

  bool run_started_ = false;  // the user has confirmed a location
  // The last failure shown, offered again when the user dismisses the
  // next-step choice of its retry.
  installer::InstallStatus last_failure_;
};

wxDECLARE_APP(InstallerApp);

#endif  // INSTALLER_APP_PROGRAM_INSTALLER_APP_H_
