// The fixed colours of the drawn surface.
#ifndef INSTALLER_UI_PALETTE_H_
#define INSTALLER_UI_PALETTE_H_

#include <wx/colour.h>

namespace installer::palette {

inline wxColour FooterBackground() { return wxColour(4, 2, 2); }
inline wxColour ProgressTrack() { return wxColour(80, 81, 84); }
inline wxColour GradientStart() { return wxColour(132, 255, 251); }
inline wxColour GradientEnd() { return wxColour(213, 166, 236); }
inline wxColour FieldBorder() { return wxColour(229, 235, 245); }
inline wxColour FieldFill() { return wxColour(247, 248, 250); }
inline wxColour LocationText() { return wxColour(51, 51, 51); }
inline wxColour FocusRing() { return wxColour(13, 170, 255); }
inline wxColour TitleText() { return wxColour(34, 34, 34); }  // also button labels
inline wxColour MessageText() { return wxColour(85, 88, 92); }
inline wxColour HelpLink() { return wxColour(55, 80, 108); }
inline wxColour UnselectedDot() { return wxColour(89, 89, 89); }
inline wxColour SecondaryText() { return wxColour(197, 201, 208); }
inline wxColour DisabledButtonFill() { return wxColour(90, 92, 96); }
inline wxColour DisabledButtonText() { return wxColour(160, 160, 160); }

}  // namespace installer::palette

#endif  // INSTALLER_UI_PALETTE_H_
