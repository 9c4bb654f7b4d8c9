#include "download/transfer_speed.h"

namespace installer {
namespace {

constexpr std::chrono::seconds kWindow{3};
constexpr std::chrono::nanoseconds kRefresh{999999999};

double Seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

void TransferSpeed::Reset(Clock::time_point now, std::uint64_t bytes) {
  samples_.clear();
  samples_.emplace_back(now, bytes);
  computed_ = now;
  speed_ = 0.0;
}

double TransferSpeed::Sample(Clock::time_point now, std::uint64_t bytes) {
  if (samples_.empty() || now > samples_.back().first) samples_.emplace_back(now, bytes);
  const Clock::time_point window_start = now - kWindow;
  while (samples_.size() > 2 && samples_[1].first <= window_start) samples_.pop_front();
  if (now - computed_ <= kRefresh) return speed_;

  const auto [t0, b0] = samples_.front();
  // Bytes only grow within a request; a smaller count (never expected) is
  // read as no progress rather than as a huge unsigned difference.
  const double gained = bytes >= b0 ? static_cast<double>(bytes - b0) : 0.0;
  double speed = 0.0;
  if (t0 < window_start && samples_.size() >= 2) {
    // The oldest sample lies before the window: take away the share of the
    // bytes between it and the next sample that arrived before the window.
    const auto [t1, b1] = samples_[1];
    const double between = b1 >= b0 ? static_cast<double>(b1 - b0) : 0.0;
    const double outside = between * Seconds(window_start - t0) / Seconds(t1 - t0);
    speed = (gained - outside) / Seconds(kWindow);
  } else if (now > t0) {
    speed = gained / Seconds(now - t0);
  }
  speed_ = speed > 0.0 ? speed : 0.0;
  computed_ = now;
  return speed_;
}

}  // namespace installer
