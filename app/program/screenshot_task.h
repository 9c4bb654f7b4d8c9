// Renders the window once, writes the picture and ends the run.
#ifndef INSTALLER_APP_PROGRAM_SCREENSHOT_TASK_H_
#define INSTALLER_APP_PROGRAM_SCREENSHOT_TASK_H_

#include <wx/string.h>

class InstallerApp;

namespace installer {

class LocationFrame;

struct ScreenshotTask {
  InstallerApp* app;
  LocationFrame* window;
  wxString output_path;
  double scale = 1.0;

  // Sets the application's exit code to 0 when the window and the picture
  // have the expected sizes and the PNG was written, else 2; then destroys
  // the window, which ends the main loop.
  void Run() const;
};

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_SCREENSHOT_TASK_H_
