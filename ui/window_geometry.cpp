#include "ui/window_geometry.h"

namespace installer {

int ControlId(int index) {
  return index < kFirstDotControl ? kFirstControlId + index : kFirstControlId + index + 1;
}

wxRect ControlRectFor(int index, int slide, bool exit_requested) {
  switch (index) {
    case kLocationControl:
      return wxRect(162, 296, 386, 40);
    case kBrowseControl:
      return wxRect(548, 300, 32, 32);
    case kInstallControl:
    case kPrimaryControl:
      return wxRect(252, 380, 240, 48);
    case kCloseControl:
      return exit_requested ? wxRect(494, 201, 16, 16) : wxRect(704, 16, 24, 24);
    case kSecondaryControl:
      return exit_requested ? wxRect(442, 271, 68, 28) : wxRect(243, 436, 258, 28);
    case kCancelInstallControl:
      return wxRect(364, 271, 68, 28);
    case kLocationTextArea:
      return wxRect(172, 308, 368, 16);
    default:
      break;
  }
  if (index >= kFirstDotControl && index <= kLastDotControl) {
    // The hit areas touch each other: the current dot is twice as wide.
    int i = index - kFirstDotControl;
    int x = 342 + 10 * i + (i > slide ? 10 : 0);
    return wxRect(x, 422, i == slide ? 20 : 10, 22);
  }
  return wxRect();
}

wxRect EditorRect() { return wxRect(170, 305, 374, 24); }

}  // namespace installer
