#include "platform/os_version.h"

namespace orv::os {

std::optional<Version> running_version() { return std::nullopt; }

}  // namespace orv::os
