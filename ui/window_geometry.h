// Where the window's controls sit on the 744 x 500 surface. The rectangles
// depend only on the slide shown and on whether the exit question is open.
#ifndef INSTALLER_UI_WINDOW_GEOMETRY_H_
#define INSTALLER_UI_WINDOW_GEOMETRY_H_

#include <wx/gdicmn.h>

namespace installer {

inline constexpr int kWindowWidth = 744;
inline constexpr int kWindowHeight = 500;

// Control indexes; the bitmap buttons are created in this order.
enum ControlIndex {
  kLocationControl = 0,
  kBrowseControl = 1,
  kInstallControl = 2,
  kCloseControl = 3,
  kFirstDotControl = 4,  // 4 to 8: the slide dots
  kLastDotControl = 8,
  kPrimaryControl = 9,
  kSecondaryControl = 10,
  kCancelInstallControl = 11,
  kControlCount = 12,
  // Not a control: the area the location text is drawn in.
  kLocationTextArea = 12,
};

inline constexpr int kFirstControlId = 6000;  // control i has id 6000 + i, skipping 6004
inline constexpr int kEditorId = 6004;
inline constexpr int kSlideTimerId = 6013;
inline constexpr int kAnimationTimerId = 6014;

int ControlId(int index);

// The rectangle of control `index` (or kLocationTextArea) in client pixels.
wxRect ControlRectFor(int index, int slide, bool exit_requested);

// The location editor's rectangle.
wxRect EditorRect();

}  // namespace installer

#endif  // INSTALLER_UI_WINDOW_GEOMETRY_H_
