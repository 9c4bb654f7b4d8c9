// The window's drawing surface: a plain window that takes the keyboard
// focus and passes navigation to its child controls like a panel does.
#ifndef INSTALLER_UI_FOCUS_PANEL_H_
#define INSTALLER_UI_FOCUS_PANEL_H_

#include <wx/wx.h>
#include <wx/containr.h>
#include <wx/window.h>

namespace installer {

class FocusPanel : public wxNavigationEnabled<wxWindow> {
 public:
  FocusPanel() = default;

  // The panel keeps the focus itself even though it has children, so that
  // keys reach the window while no control is focused.
  bool AcceptsFocus() const override { return true; }
};

}  // namespace installer

#endif  // INSTALLER_UI_FOCUS_PANEL_H_
