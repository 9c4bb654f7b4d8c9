// The install record a Windows installation of the product leaves in its
// target directory: which version is installed and which files it owns.
// The installer only reads it, to decide whether a non-empty target may be
// replaced.
#ifndef INSTALLER_PREFLIGHT_INSTALL_RECORD_H_
#define INSTALLER_PREFLIGHT_INSTALL_RECORD_H_

#include <atomic>
#include <string>
#include <string_view>

#include "preflight/preflight_records.h"

namespace installer {

inline constexpr std::string_view kInstallRecordName = ".velora-cindral-pelmark-install.json";

// Reads the install record in `inspection.target` and, when it and every
// owned file pass, sets `installed_version` and `existing_bytes` (the record
// plus the owned files present). Every refusal is "installed-unknown"; a
// cancellation seen between owned files passes through as "cancelled".
// `platform` is the host's: on Windows an installation whose record lists
// "installer-maintenance.exe" may have lost its other files.
void ReadInstallRecord(PathInspection& inspection, const std::string& product_id,
                       const std::string& platform, const std::atomic<bool>& cancel);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_INSTALL_RECORD_H_
