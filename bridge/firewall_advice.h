// What to tell the user when Windows' firewall would keep remote testers
// away from the bridge's listener.
#pragma once

#include <string>

#include "platform/firewall.h"

namespace orv::bridge {

// The firewall's question for the listener: TCP `port` of the program at `exe`,
// on a public network (the car's cable, an unidentified network) and on the
// networks the system is on now.
firewall::Query listener_query(const std::string& exe, int port);

// One line saying that the firewall blocks the listener and how to allow it;
// empty when it lets the connections in, is off, or could not be read.
std::string firewall_advice(const firewall::Report& report, const std::string& exe, int port);

}  // namespace orv::bridge
