// Painters for the window's own pictures: the location page background,
// brand mark, label, buttons, icons and the exit confirmation. Each returns
// the picture at the given pixel scale (1 or 2).
#ifndef INSTALLER_MAKE_ASSETS_WINDOW_ASSETS_H_
#define INSTALLER_MAKE_ASSETS_WINDOW_ASSETS_H_

#include <wx/image.h>

namespace installer::artwork {

wxImage MakeLocationLight(double scale);     // 744 x 500
wxImage MakeLocationBrand(double scale);     // 112 x 118
wxImage MakeLocationLabel(double scale);     // 48 x 13
wxImage MakeInstallButton(double scale);     // 240 x 48
wxImage MakeFolder(double scale);            // 16 x 16
wxImage MakeClose(double scale);             // 24 x 24
wxImage MakeActionBackground(double scale);  // 240 x 48
wxImage MakeCancelModal(double scale);       // 310 x 140
wxImage MakeCancelClose(double scale);       // 16 x 16
wxImage MakeCancelContinue(double scale);    // 68 x 28
wxImage MakeCancelDialog(double scale);      // 310 x 140

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_WINDOW_ASSETS_H_
