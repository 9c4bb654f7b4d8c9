#include "download/transfer_speed.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace installer {
namespace {

using Clock = TransferSpeed::Clock;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::now();

Clock::time_point At(int ms) { return kStart + milliseconds(ms); }

// Samples every 100 ms as the poll does, `rate` bytes per second.
double SteadyRate(TransferSpeed& speed, int from_ms, int to_ms, std::uint64_t& bytes,
                  std::uint64_t rate) {
  double last = 0;
  for (int t = from_ms + 100; t <= to_ms; t += 100) {
    bytes += rate / 10;
    last = speed.Sample(At(t), bytes);
  }
  return last;
}

TEST(TransferSpeedTest, ASteadyRateIsMeasuredExactly) {
  TransferSpeed speed;
  speed.Reset(At(0), 0);
  std::uint64_t bytes = 0;
  EXPECT_DOUBLE_EQ(SteadyRate(speed, 0, 10000, bytes, 1000000), 1000000.0);
}

TEST(TransferSpeedTest, TheFigureChangesAtMostOnceASecond) {
  TransferSpeed speed;
  speed.Reset(At(0), 0);
  EXPECT_EQ(speed.Sample(At(500), 500000), 0.0);    // too early: the reset value
  EXPECT_EQ(speed.Sample(At(999), 999000), 0.0);
  EXPECT_DOUBLE_EQ(speed.Sample(At(1000), 1000000), 1000000.0);
  // Another second before the next computation, whatever arrives meanwhile.
  EXPECT_DOUBLE_EQ(speed.Sample(At(1500), 9000000), 1000000.0);
  EXPECT_DOUBLE_EQ(speed.Sample(At(1999), 9000000), 1000000.0);
  EXPECT_DOUBLE_EQ(speed.Sample(At(2000), 9000000), 4500000.0);
}

TEST(TransferSpeedTest, OnlyTheLastThreeSecondsCount) {
  TransferSpeed speed;
  speed.Reset(At(0), 0);
  std::uint64_t bytes = 0;
  SteadyRate(speed, 0, 5000, bytes, 4000000);
  // Then slower: the figure computed at 6 s covers 2 s at 4 MB/s and 1 s
  // at 1 MB/s.
  const double mixed = SteadyRate(speed, 5000, 6000, bytes, 1000000);
  EXPECT_NEAR(mixed, (2 * 4000000 + 1 * 1000000) / 3, 1.0);
  // A stall long enough empties the window.
  EXPECT_DOUBLE_EQ(speed.Sample(At(9600), bytes), 0.0);
}

TEST(TransferSpeedTest, TheWindowEdgeFallsBetweenTwoSamples) {
  TransferSpeed speed;
  speed.Reset(At(0), 0);
  // 2 MB in the first two seconds, then nothing until 4.5 s: the window
  // [1.5 s, 4.5 s] holds a quarter of the first two seconds' bytes.
  speed.Sample(At(2000), 2000000);
  EXPECT_DOUBLE_EQ(speed.Sample(At(4500), 2000000), 500000.0 / 3);
}

TEST(TransferSpeedTest, ResetStartsOverForANewRequest) {
  TransferSpeed speed;
  speed.Reset(At(0), 0);
  std::uint64_t bytes = 0;
  SteadyRate(speed, 0, 4000, bytes, 8000000);
  speed.Reset(At(4000), 0);
  EXPECT_EQ(speed.Sample(At(4100), 100), 0.0);
  EXPECT_DOUBLE_EQ(speed.Sample(At(5100), 2000000), 2000000.0 / 1.1);
}

}  // namespace
}  // namespace installer
