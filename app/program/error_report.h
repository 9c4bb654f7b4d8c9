// The error report file: "installer-error.txt" in the installer's folder of
// the user's local data, always holding the diagnostics of the latest
// failure so that a user can send it to support after the window is gone.
// Written whole on each new failure, never deleted; every failure to write
// it is silent (the run itself has already failed, and says so).
#ifndef INSTALLER_APP_PROGRAM_ERROR_REPORT_H_
#define INSTALLER_APP_PROGRAM_ERROR_REPORT_H_

#include <filesystem>

#include <wx/string.h>

#include "app/installer_state.h"

namespace installer {

inline constexpr char kErrorReportName[] = "installer-error.txt";

// Replaces `directory`/"installer-error.txt" with `text` in UTF-8 (no byte
// order mark, nothing added at the end), creating the directory and its
// parents (0777 before the process's mask). The file is written beside its
// final name, synced, renamed over the old report and the directory synced,
// so a crash leaves the old report or the new one, never a mix. Returns
// whether the new report is in place.
bool WriteErrorReport(const std::filesystem::path& directory, const wxString& text);

// The report writer the application runs after every change of the state:
// when the status carries a code and its diagnostics `text` differ from
// `last_report`, remembers them there and writes the report. The text is
// remembered first, so a write that failed is not repeated for the same text.
// Returns whether a write was attempted.
bool ReportFailure(const InstallStatus& status, const wxString& text, wxString& last_report,
                   const std::filesystem::path& directory);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_ERROR_REPORT_H_
