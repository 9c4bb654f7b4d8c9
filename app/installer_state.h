// The state of one installer run: the stage, the numbers and sentence that
// go with it, the exit flags and the progress the window animates toward.
// The services write it through SetStatus; the window reads it and calls the
// user-facing operations. GUI thread only.
#ifndef INSTALLER_APP_INSTALLER_STATE_H_
#define INSTALLER_APP_INSTALLER_STATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

namespace installer {

struct PreflightResult;
struct DownloadResult;

enum class Stage {
  Location = 0,
  Preparing = 1,
  Fetching = 2,
  PreflightReady = 3,
  Downloading = 4,
  RetryWaiting = 5,
  Verifying = 6,
  DownloadReady = 7,
  Authorizing = 8,
  Installing = 9,
  Launching = 10,
  Success = 11,
  Error = 12,
  Cancelled = 13,
};

// One snapshot of a run, as a service reports it.
struct InstallStatus {
  Stage stage = Stage::Location;
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;  // 0: unknown
  double bytes_per_second = 0.0;
  wxString message;  // empty: the stage's standard text
  bool retryable = false;
  bool cleanup_deferred = false;
  bool reboot_required = false;
  std::string code;
  std::shared_ptr<const PreflightResult> preflight;
  std::shared_ptr<const DownloadResult> download;
  double progress = -1.0;  // negative: derive from the stage
};

// The number of promotional slides the window rotates through.
inline constexpr int kSlideCount = 5;

class InstallerState {
 public:
  std::function<void()> on_change;
  std::function<void()> on_retry;
  std::function<void()> on_launch;
  std::function<void()> on_cancel;

  InstallStatus status;
  int slide = 0;
  bool exit_requested = false;
  bool cancelling = false;
  double target_fraction = 0.0;  // never decreases except at Stage::Location
  double creep_fraction = 0.0;

  // Validates, folds into the progress target, stores and notifies. Throws
  // std::invalid_argument for an impossible snapshot, changing nothing.
  void SetStatus(InstallStatus next);

  bool IsWorking() const;
  bool CanRotate() const;
  void SelectSlide(int index);
  void AdvanceSlide();
  bool CanCancel() const;

  bool RequestClose();
  void DismissExit();
  bool ConfirmExit();
  bool Retry();
  bool Launch();

  double DisplayFraction() const;
  void AdvanceDisplayProgress(double seconds);
  // True while AdvanceDisplayProgress moves the display fraction by itself
  // (a step that reports no progress of its own is under way).
  bool DisplayCreeps() const;

  wxString StatusText() const;
  wxString SpeedText() const;

 private:
  void Notify();
};

// One animation step of the drawn bar from `shown` toward `target`.
double SmoothProgress(double shown, double target, double seconds);

// The seconds SmoothProgress takes to carry `shown` to `reach` on its way to
// a fixed `target`; infinity when it never gets there (reach beyond target,
// or shown already at the target).
double SmoothProgressSeconds(double shown, double target, double reach);

}  // namespace installer

#endif  // INSTALLER_APP_INSTALLER_STATE_H_
