#pragma once

#include <cstdint>
#include <string>

namespace orv::app {

// "0 B", "1.50 KB", ... in powers of 1024 up to TB.
std::string format_bytes(std::uint64_t n);

}  // namespace orv::app
