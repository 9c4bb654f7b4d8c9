// The demo product's window picture: misty ridges at dawn under the
// 澄岚绘境 symbol, the name and the installed version. Painted by our own
// code at any pixel scale.
#ifndef INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_SCENE_H_
#define INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_SCENE_H_

#include <wx/image.h>
#include <wx/string.h>

namespace installer::demo_product {

inline constexpr int kSceneWidth = 760;
inline constexpr int kSceneHeight = 460;

// The whole window content, kSceneWidth x kSceneHeight logical pixels
// rendered at `scale` device pixels each. `version` may be empty.
wxImage PaintProductScene(const wxString& version, double scale);

}  // namespace installer::demo_product

#endif  // INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_SCENE_H_
