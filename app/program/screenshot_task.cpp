#include "app/program/screenshot_task.h"

#include <cmath>

#include <wx/image.h>

#include "app/program/installer_app.h"
#include "ui/location_frame.h"

namespace installer {

void ScreenshotTask::Run() const {
  wxBitmap bitmap = window->RenderBitmap(scale);
  bool sizes_ok = window->GetClientSize() == wxSize(kWindowWidth, kWindowHeight) &&
                  bitmap.IsOk() && bitmap.GetWidth() == std::lround(kWindowWidth * scale) &&
                  bitmap.GetHeight() == std::lround(kWindowHeight * scale);
  app->exit_code = sizes_ok ? 0 : 2;
  // A picture of the wrong size is still written, to show what went wrong.
  if (!output_path.empty() &&
      !(bitmap.IsOk() && bitmap.ConvertToImage().SaveFile(output_path, wxBITMAP_TYPE_PNG))) {
    app->exit_code = 2;
  }
  window->Destroy();
}

}  // namespace installer
