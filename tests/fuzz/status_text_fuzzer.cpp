// Fuzzes the status and speed texts with arbitrary numbers: snapshots the
// state refuses leave it unchanged; for the ones it takes, the download
// percentage reads as a number from 0.00 to 100.00 and the speed as a
// finite, non-negative number with its unit. The transfer rate sampler is
// driven with arbitrary times and byte counts and must report a rate the
// state takes.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/installer_state.h"
#include "download/transfer_speed.h"
#include "fuzz_support.h"

namespace installer {
namespace {

using fuzz::Check;

double AnyDouble(fuzz::Input& input) {
  const uint64_t bits = input.Number(8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// "D+.DD": digits, a point, two digits.
bool IsFixed(const std::string& text, int decimals) {
  const size_t point = text.find('.');
  if (decimals == 0) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  }
  return point != std::string::npos && point > 0 && text.size() == point + 1 + decimals &&
         text.find_first_not_of("0123456789.") == std::string::npos &&
         text.find('.', point + 1) == std::string::npos;
}

void CheckSpeed(const std::string& speed) {
  for (const char* unit : {" MB/s", " KB/s", " B/s"}) {
    if (speed.ends_with(unit)) {
      const std::string number = speed.substr(0, speed.size() - std::strlen(unit));
      Check(IsFixed(number, std::strcmp(unit, " B/s") == 0 ? 0 : 2), "speed number");
      if (std::strcmp(unit, " B/s") != 0) {
        Check(std::stod(number) >= 1.0 || number == "1.00", "no unit smaller than needed");
      }
      return;
    }
  }
  Check(false, "speed unit");
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  fuzz::Input input(data, size);
  InstallerState state;
  InstallStatus status;
  status.stage = static_cast<Stage>(input.Byte() % 14);
  status.done_bytes = input.Number(8);
  status.total_bytes = input.Number(8);
  status.bytes_per_second = AnyDouble(input);
  status.progress = (input.Byte() & 1) ? AnyDouble(input) : -1.0;

  const bool possible = (status.total_bytes == 0 || status.done_bytes <= status.total_bytes) &&
                        std::isfinite(status.bytes_per_second) && status.bytes_per_second >= 0 &&
                        std::isfinite(status.progress) && std::fabs(status.progress) <= 1.0;
  try {
    state.SetStatus(status);
    Check(possible, "an impossible snapshot was taken");
  } catch (const std::invalid_argument&) {
    Check(!possible, "a possible snapshot was refused");
    Check(state.status.stage == Stage::Location && state.target_fraction == 0.0,
          "a refused snapshot changes nothing");
    return 0;
  }
  Check(state.target_fraction >= 0.0 && state.target_fraction <= 1.0, "progress in range");

  const std::string text = state.StatusText().utf8_string();
  if (status.stage == Stage::Downloading && status.total_bytes != 0) {
    const std::string prefix = "下载中，请稍后...";
    Check(text.starts_with(prefix) && text.ends_with("%"), "percentage shown");
    const std::string percent = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    Check(IsFixed(percent, 2), "percentage number");
    const double value = std::stod(percent);
    Check(value >= 0.0 && value <= 100.0, "percentage range");
    Check(value < 100.0 || status.done_bytes == status.total_bytes, "100 % only when done");
  }
  const std::string speed = state.SpeedText().utf8_string();
  if (status.stage == Stage::Downloading) {
    CheckSpeed(speed);
  } else {
    Check(speed.empty(), "speed only while downloading");
  }

  // The sampler: arbitrary steps forward in time and arbitrary counts.
  TransferSpeed sampler;
  auto now = TransferSpeed::Clock::time_point{} + std::chrono::hours(1);
  sampler.Reset(now, input.Number(4));
  while (!input.Rest().empty()) {
    now += std::chrono::nanoseconds(input.Number(5));
    const double rate = sampler.Sample(now, input.Number(8));
    Check(std::isfinite(rate) && rate >= 0.0, "sampled rate finite and non-negative");
    InstallStatus downloading;
    downloading.stage = Stage::Downloading;
    downloading.bytes_per_second = rate;
    state.SetStatus(downloading);
    CheckSpeed(state.SpeedText().utf8_string());
  }
  return 0;
}
