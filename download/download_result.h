// The hand-over record between the download and the install: the verified
// payload of every file of the selected package, in manifest order.
//
// A result handed out is complete: exactly one path per package file. The
// install side re-verifies the files (`VerifyDownloadSet`) before it acts,
// because they sit in a user-writable cache between the two steps.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_RESULT_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_RESULT_H_

#include <filesystem>
#include <memory>
#include <vector>

#include "preflight/preflight_records.h"

namespace installer {

struct DownloadResult {
  std::shared_ptr<const PreflightResult> preflight;
  std::vector<std::filesystem::path> files;
};

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_RESULT_H_
