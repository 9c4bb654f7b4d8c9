// Composes the window's pages from the written assets, placed where the
// window draws them, so the artwork can be judged in context.
#ifndef INSTALLER_MAKE_ASSETS_PAGE_PREVIEW_H_
#define INSTALLER_MAKE_ASSETS_PAGE_PREVIEW_H_

#include <wx/string.h>

namespace installer::artwork {

// Reads the PNGs from `assets_dir` and writes page previews at 1x and 2x
// into `preview_dir`. Returns false when a file cannot be read or written.
bool WritePreviews(const wxString& assets_dir, const wxString& preview_dir);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_PAGE_PREVIEW_H_
