#include "app/program/error_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "preflight/scoped_descriptor.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteErrorReport(const fs::path& directory, const wxString& text) {
  if (directory.empty()) return false;
  std::error_code error;
  fs::create_directories(directory, error);
  if (!fs::is_directory(directory, error)) return false;

  ScopedDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  // A fresh temporary name in the same folder, renamed over the report: a
  // link or anything else placed at the report's name is replaced, never
  // written through.
  std::string pattern = (directory / (std::string(kErrorReportName) + ".XXXXXX")).string();
  ScopedDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const bool written = ::fchmod(file.get(), 0644) == 0 &&
                       WriteWhole(file.get(), std::string(utf8.data(), utf8.length())) &&
                       ::fsync(file.get()) == 0;
  const bool closed = ::close(file.release()) == 0;
  if (!written || !closed ||
      ::rename(pattern.c_str(), (directory / kErrorReportName).c_str()) != 0) {
    ::unlink(pattern.c_str());
    return false;
  }
  ::fsync(folder.get());
  return true;
}

bool ReportFailure(const InstallStatus& status, const wxString& text, wxString& last_report,
                   const fs::path& directory) {
  if (status.code.empty() || text == last_report) return false;
  last_report = text;
  WriteErrorReport(directory, text);
  return true;
}

}  // namespace installer
