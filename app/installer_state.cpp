#include "app/installer_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace installer {
namespace {

constexpr char kBadSnapshot[] = "无效的下载字节快照";
constexpr char kSlideOutOfRange[] = "轮播页超出范围";

int StageNumber(Stage stage) { return static_cast<int>(stage); }

bool IsWorkingStage(Stage stage) {
  int n = StageNumber(stage);
  return n >= 1 && n <= 10;
}

// Stages before the system authorization: work that may still be abandoned.
bool IsCancellableStage(Stage stage) {
  int n = StageNumber(stage);
  return n >= 1 && n <= 7;
}

bool IsFinalStage(Stage stage) { return StageNumber(stage) >= 11; }

double DefaultProgress(const InstallStatus& status) {
  switch (status.stage) {
    case Stage::PreflightReady:
      return 0.02;
    case Stage::Downloading:
      if (status.total_bytes == 0) return 0.02;
      return static_cast<double>(status.done_bytes) * 0.7 /
                 static_cast<double>(status.total_bytes) +
             0.02;
    case Stage::Verifying:
      return 0.72;
    case Stage::DownloadReady:
      return 0.8;
    case Stage::Authorizing:
    case Stage::Installing:
      return 0.88;
    case Stage::Launching:
      return 0.99;
    case Stage::Success:
      return 1.0;
    default:
      return 0.0;
  }
}

// Fixed-point text of `value`, independent of the process locale (the
// toolkit may switch the C locale to one with a decimal comma). The buffer
// holds every finite double in fixed notation: up to 309 integer digits.
std::string Fixed(double value, int precision) {
  char buffer[std::numeric_limits<double>::max_exponent10 + 1 + 1 + 16];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                              std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

void InstallerState::Notify() {
  if (on_change) on_change();
}

void InstallerState::SetStatus(InstallStatus next) {
  bool bytes_impossible = next.total_bytes != 0 && next.done_bytes > next.total_bytes;
  bool rate_impossible = !std::isfinite(next.bytes_per_second) || next.bytes_per_second < 0;
  bool progress_impossible = !std::isfinite(next.progress) || std::fabs(next.progress) > 1.0;
  if (bytes_impossible || rate_impossible || progress_impossible) {
    throw std::invalid_argument(kBadSnapshot);
  }

  if (next.stage == Stage::Location) {
    target_fraction = 0.0;
    creep_fraction = 0.0;
  }
  double x = next.progress >= 0 ? next.progress : DefaultProgress(next);
  double cap = next.stage == Stage::Success ? 1.0 : 0.99;
  if (x > cap) x = cap;
  if (x > target_fraction) target_fraction = x;

  status = std::move(next);
  if (status.stage == Stage::Location || IsFinalStage(status.stage)) {
    exit_requested = false;
    cancelling = false;
  }
  Notify();
}

bool InstallerState::IsWorking() const { return IsWorkingStage(status.stage); }

bool InstallerState::CanRotate() const { return IsWorking() && !exit_requested && !cancelling; }

void InstallerState::SelectSlide(int index) {
  if (index < 0 || index >= kSlideCount) throw std::out_of_range(kSlideOutOfRange);
  slide = index;
  Notify();
}

void InstallerState::AdvanceSlide() {
  if (!CanRotate()) return;
  slide = (slide + 1) % kSlideCount;
  Notify();
}

bool InstallerState::CanCancel() const {
  return IsCancellableStage(status.stage) && !cancelling;
}

bool InstallerState::RequestClose() {
  if (!IsWorking()) return true;
  exit_requested = true;
  Notify();
  return false;
}

void InstallerState::DismissExit() {
  exit_requested = false;
  Notify();
}

bool InstallerState::ConfirmExit() {
  if (!exit_requested || !IsCancellableStage(status.stage) || cancelling) return false;
  cancelling = true;
  Notify();
  if (on_cancel) on_cancel();
  return true;
}

bool InstallerState::Retry() {
  bool failed = status.stage == Stage::Error || status.stage == Stage::Cancelled;
  if (!failed || !status.retryable) return false;
  InstallStatus preparing;
  preparing.stage = Stage::Preparing;
  preparing.code = status.code;
  target_fraction = 0.0;
  creep_fraction = 0.0;
  SetStatus(std::move(preparing));
  if (on_retry) on_retry();
  return true;
}

bool InstallerState::Launch() {
  if (status.stage != Stage::Success || status.reboot_required) return false;
  if (on_launch) on_launch();
  return true;
}

double InstallerState::DisplayFraction() const {
  return creep_fraction > target_fraction ? creep_fraction : target_fraction;
}

namespace {

// The ceiling and time constant of the display estimate's creep, or nothing
// when the stage reports its own progress.
struct Creep {
  double limit;
  double time_constant;
};

std::optional<Creep> CreepFor(const InstallerState& state) {
  if (state.cancelling) return std::nullopt;
  Creep creep;
  if (state.status.stage == Stage::Verifying) {
    creep = {state.target_fraction < 0.8 ? 0.8 : 0.88, 20.0};
  } else if (state.status.stage == Stage::Installing) {
    bool early = state.target_fraction < 0.97;
    creep = {early ? 0.97 : 0.995, early ? 120.0 : 20.0};
  } else {
    return std::nullopt;
  }
  if (state.DisplayFraction() >= creep.limit) return std::nullopt;
  return creep;
}

// SmoothProgress's time constant: a jump is two-thirds covered in 0.12 s.
constexpr double kSmoothingSeconds = 0.12;
// Closer than this, SmoothProgress snaps onto its target.
constexpr double kSmoothingSnap = 0.00001;

}  // namespace

void InstallerState::AdvanceDisplayProgress(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return;
  std::optional<Creep> creep = CreepFor(*this);
  if (!creep) return;
  double limit = creep->limit;
  double estimate = DisplayFraction();
  // Approaches the ceiling exponentially and never reaches it, so the bar
  // keeps moving during long steps without claiming they are done.
  double next = limit - std::exp(-seconds / creep->time_constant) * (limit - estimate);
  double below_limit = std::nextafter(limit, 0.0);
  creep_fraction = next < below_limit ? next : below_limit;
}

bool InstallerState::DisplayCreeps() const { return CreepFor(*this).has_value(); }

double SmoothProgress(double shown, double target, double seconds) {
  if (shown > target) return target;
  if (!std::isfinite(seconds) || seconds <= 0) return shown;
  double next = target - std::exp(seconds / -kSmoothingSeconds) * (target - shown);
  if (target - next < kSmoothingSnap) return target;
  return next;
}

double SmoothProgressSeconds(double shown, double target, double reach) {
  if (reach <= shown) return 0.0;
  if (reach > target || shown >= target) return std::numeric_limits<double>::infinity();
  // The snap carries it the last stretch at once.
  double remaining = std::max(target - reach, kSmoothingSnap);
  return std::max(0.0, kSmoothingSeconds * std::log((target - shown) / remaining));
}

wxString InstallerState::StatusText() const {
  if (cancelling) return L"正在取消，请稍后...";
  switch (status.stage) {
    case Stage::Location:
      return L"选择安装位置";
    case Stage::Preparing:
      return L"正在准备，请稍后...";
    case Stage::Fetching:
      return L"正在获取版本，请稍后...";
    case Stage::PreflightReady:
      return L"预检完成，等待下载";
    case Stage::Downloading: {
      wxString text = L"下载中，请稍后...";
      if (status.total_bytes != 0) {
        // Hundredths of a percent in integers, rounded down: in doubles the
        // last kilobyte of a very large file would already read 100.00%.
        const unsigned __int128 hundredths =
            static_cast<unsigned __int128>(status.done_bytes) * 10000u / status.total_bytes;
        const auto whole = static_cast<std::uint64_t>(hundredths / 100);
        const auto fraction = static_cast<unsigned>(hundredths % 100);
        text += Utf8(std::to_string(whole) + (fraction < 10 ? ".0" : ".") +
                     std::to_string(fraction) + "%");
      }
      return text;
    }
    case Stage::RetryWaiting:
      return status.message.empty() ? wxString(L"连接中断，正在重试...") : status.message;
    case Stage::Verifying:
      return L"正在校验安装包，请稍后...";
    case Stage::DownloadReady:
      return L"下载校验完成，等待安装";
    case Stage::Authorizing:
      return L"请完成系统授权...";
    case Stage::Installing:
      if (!status.message.empty()) return status.message;
      return status.progress < 0 ? wxString(L"正在解压并安装，请稍后...")
                                 : wxString(L"正在检查安装结果...");
    case Stage::Launching:
      return L"正在启动澄岚绘境...";
    case Stage::Success:
      return L"安装完成";
    case Stage::Error:
      return L"安装未完成";
    case Stage::Cancelled:
      return L"已取消安装";
  }
  return wxString();
}

wxString InstallerState::SpeedText() const {
  if (status.stage != Stage::Downloading || cancelling) return wxString();
  double rate = status.bytes_per_second + 0.0;  // a reported -0 shows as "0 B/s"
  if (rate >= 1048576.0) return Utf8(Fixed(rate / 1048576.0, 2) + " MB/s");
  if (rate >= 1024.0) return Utf8(Fixed(rate / 1024.0, 2) + " KB/s");
  return Utf8(Fixed(rate, 0) + " B/s");
}

}  // namespace installer
