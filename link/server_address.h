// The remote server as the relay and the VIN reader reach it.
#pragma once

#include <string>

#include "platform/net.h"

namespace orv::link {

// Resolves the server text for `port`; a port outside 0..65535 fails here,
// with the same text for both users.
net::Resolved resolve_server(const std::string& server, long long port, net::Family family);

}  // namespace orv::link
