#include "app/location_controller.h"

namespace installer {
namespace {

// White space by the Unicode White_Space property, so a location typed with
// an ideographic space or a no-break space alone still counts as empty.
bool IsWhiteSpace(wxUniChar c) {
  uint32_t v = c.GetValue();
  return (v >= 0x09 && v <= 0x0D) || v == 0x20 || v == 0x85 || v == 0xA0 || v == 0x1680 ||
         (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F ||
         v == 0x205F || v == 0x3000;
}

}  // namespace

wxString LocationController::DefaultInstallDirectory() { return wxString("/Applications/"); }

bool LocationController::CanRequestInstall() const {
  for (wxUniChar c : location) {
    if (!IsWhiteSpace(c)) return true;
  }
  return false;
}

bool LocationController::RequestInstall() {
  if (!CanRequestInstall()) return false;
  if (on_install_requested) on_install_requested(location);
  return true;
}

}  // namespace installer
