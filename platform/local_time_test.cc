#include "platform/local_time.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

using namespace std::chrono;

// The zone is the machine's, so only what holds in every zone is checked:
// milliseconds carry over unchanged and whole minutes move the clock by
// exactly that much (away from a daylight-saving change).
TEST(LocalTime, KeepsMillisecondsAndMovesWithTheClock) {
  const system_clock::time_point base = sys_days{year{2026} / 12 / 15} + hours{8} + minutes{31} + seconds{22};
  struct Row {
    milliseconds offset;
    int ms;
    int minute_step;
  } rows[] = {{milliseconds{123}, 123, 0},
              {milliseconds{999}, 999, 0},
              {minutes{1} + milliseconds{5}, 5, 1},
              {minutes{7}, 0, 7}};
  LocalTime b = to_local_time(base);
  EXPECT_EQ(b.millisecond, 0);
  EXPECT_EQ(b.second, 22);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset.count());
    LocalTime t = to_local_time(base + r.offset);
    EXPECT_EQ(t.millisecond, r.ms);
    EXPECT_EQ(t.second, 22);
    EXPECT_EQ((t.hour * 60 + t.minute) - (b.hour * 60 + b.minute), r.minute_step);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 12);
  }
}

}  // namespace
}  // namespace orv::platform
