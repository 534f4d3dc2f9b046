#include <cstdio>

#include "app/format.h"

namespace orv::app {

std::string format_bytes(std::uint64_t n) {
  static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n);
  int i = 0;
  while (x >= 1024 && i < 4) {
    x /= 1024;
    ++i;
  }
  char buf[64];
  if (i == 0) {
    std::snprintf(buf, sizeof buf, "%.0f B", x);
  } else {
    // printf rounds the exact binary value, halfway cases to even.
    std::snprintf(buf, sizeof buf, "%.2f %s", x, units[i]);
  }
  return buf;
}

}  // namespace orv::app
