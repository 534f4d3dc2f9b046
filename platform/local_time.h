// Wall-clock instants as the user's local calendar time.
#pragma once

#include <chrono>

namespace orv::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The instant in the system's time zone, daylight saving included.
LocalTime to_local_time(std::chrono::system_clock::time_point t);

}  // namespace orv::platform
