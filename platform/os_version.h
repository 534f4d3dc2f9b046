// Which Windows is running, as the kernel reports it. GetVersionEx lies to
// programs whose manifest does not name the newest Windows; RtlGetVersion
// does not.
#pragma once

#include <optional>

namespace orv::os {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
};

// Absent off Windows and when the kernel cannot be asked.
std::optional<Version> running_version();

}  // namespace orv::os
