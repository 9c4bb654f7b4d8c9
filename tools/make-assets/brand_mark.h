// The 澄岚绘境 symbol: a lens holding misty mountain ridges, circled by a
// tapering brush stroke.
#ifndef INSTALLER_MAKE_ASSETS_BRAND_MARK_H_
#define INSTALLER_MAKE_ASSETS_BRAND_MARK_H_

#include <wx/graphics.h>

namespace installer::artwork {

// Draws the symbol into the square x, y, size, size. `scale` is the pixel
// scale of `gc`, needed because the ridges are masked off-screen.
void DrawBrandSymbol(wxGraphicsContext& gc, double x, double y, double size,
                     double scale);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_BRAND_MARK_H_
