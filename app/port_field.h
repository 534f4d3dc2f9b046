// Reading the port field: how every action that takes a port reads it.
#pragma once

#include <optional>
#include <string_view>

namespace orv::app {

// White space and a leading sign allowed, a fractional part cut off
// ("6801.9" reads 6801). Empty or no number: absent. The range is not
// checked here.
std::optional<long long> read_port(std::string_view text);

}  // namespace orv::app
