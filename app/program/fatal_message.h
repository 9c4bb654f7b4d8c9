// Reports a failure that ends start-up before the window exists.
#ifndef INSTALLER_APP_PROGRAM_FATAL_MESSAGE_H_
#define INSTALLER_APP_PROGRAM_FATAL_MESSAGE_H_

#include <wx/string.h>

namespace installer {

// Prints `message` to standard error and shows it in a modal error box
// without a parent window.
void ReportFatalMessage(const wxString& message);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_FATAL_MESSAGE_H_
