/*
 * Refuses an out-of-range port before any lookup, leaving the address list empty and only the
 * error set.
 */
#include "link/server_address.h"

namespace orv::link {

net::Resolved resolve_server(const std::string& server, long long port, net::Family family) {
  if (port < 0 || port > 65535) return {{}, "port must be 0-65535."};
  net::startup();
  return net::resolve(server, std::to_string(port), family);
}

}  // namespace orv::link
