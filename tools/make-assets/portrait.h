// A stylised, flat-vector head-and-shoulders portrait used by the
// retouching slides, with switches for the "before" and "after" states.
#ifndef INSTALLER_MAKE_ASSETS_PORTRAIT_H_
#define INSTALLER_MAKE_ASSETS_PORTRAIT_H_

#include <wx/colour.h>
#include <wx/graphics.h>

namespace installer::artwork {

enum class Hairstyle { kLong, kBob, kShort };

struct PortraitLook {
  Hairstyle hair = Hairstyle::kLong;
  bool masculine = false;    // short hair, stronger brows and jaw, no make-up
  double jaw = 1.0;          // width of the lower face (1 = natural)
  double eyes = 1.0;         // eye size
  bool rough_skin = false;   // uneven tone, visible texture, dull
  bool blemishes = false;    // spots and marks
  bool glow = false;         // retouched sheen and highlights
  bool contour_guides = false;
  wxColour clothes{96, 112, 168};
  wxColour clothes_shade{70, 84, 136};
};

// Portrait size in logical pixels; the face is centred horizontally.
constexpr double kPortraitWidth = 364;
constexpr double kPortraitHeight = 352;

// Draws the portrait (no backdrop) into a kPortraitWidth x kPortraitHeight
// area at the origin of `gc`, whose pixel scale is `scale`.
void DrawPortrait(wxGraphicsContext& gc, const PortraitLook& look, double scale);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_PORTRAIT_H_
