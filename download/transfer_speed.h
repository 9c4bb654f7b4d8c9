// The transfer rate shown while downloading: a moving average over the last
// three seconds, recomputed at most once a second so the figure the window
// shows does not flicker with every poll.
#ifndef INSTALLER_DOWNLOAD_TRANSFER_SPEED_H_
#define INSTALLER_DOWNLOAD_TRANSFER_SPEED_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace installer {

// Not thread-safe; the download service uses it on the GUI thread only.
// Samples are (time, bytes received so far in the request); only the
// samples that still reach into the window are kept, so each call costs
// O(1) amortised.
class TransferSpeed {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a new request at `now` with `bytes` received.
  void Reset(Clock::time_point now, std::uint64_t bytes);

  // Records `bytes` received by `now` and returns the rate in bytes per
  // second: the last computed value unless more than a second has passed
  // since it was computed.
  double Sample(Clock::time_point now, std::uint64_t bytes);

 private:
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
  Clock::time_point computed_;
  double speed_ = 0.0;
};

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_TRANSFER_SPEED_H_
