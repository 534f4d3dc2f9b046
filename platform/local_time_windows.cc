#include <windows.h>

#include "platform/local_time.h"

namespace orv::platform {

LocalTime to_local_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
  constexpr long long kEpochOffset = 116444736000000000LL;
  long long ticks = duration_cast<microseconds>(t.time_since_epoch()).count() * 10 + kEpochOffset;
  LocalTime out;
  if (ticks < 0) return out;
  FILETIME utc{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME st_utc{}, st_local{};
  if (!FileTimeToSystemTime(&utc, &st_utc)) return out;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &st_utc, &st_local)) return out;
  out.year = st_local.wYear;
  out.month = st_local.wMonth;
  out.day = st_local.wDay;
  out.hour = st_local.wHour;
  out.minute = st_local.wMinute;
  out.second = st_local.wSecond;
  out.millisecond = st_local.wMilliseconds;
  return out;
}

}  // namespace orv::platform
