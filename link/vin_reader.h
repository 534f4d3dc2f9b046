// Asks the remote vehicle for its VIN through the remote server.
#pragma once

#include <cstddef>
#include <string>

#include "link/link_frames.h"
#include "link/link_state.h"

namespace orv::link {

struct VinReply {
  enum Kind {
    kFailed,    // connect, send or receive failed before any byte came; `error` says why
    kEmpty,     // the server closed without sending anything
    kFound,     // `vin` holds the VIN
    kNotFound,  // bytes came, none of them a VIN
  };
  Kind kind = kFailed;
  std::string error;
  std::string vin;
  Bytes reply;
};

// The most of a reply kept beyond the gateway's acknowledgement.
inline constexpr std::size_t kVinReplyBeyondAck = 4096;

// Connects to every address the server name resolves to (IPv4 or IPv6) in
// turn, sends the VIN read request and gathers the answer. A gateway first
// acknowledges the request and answers in a later segment, so receiving goes
// on, within the same time limit, until the bytes hold a VIN or a complete
// frame other than an acknowledgement, or the server closes, or more than
// kVinReplyBeyondAck bytes came beyond the acknowledgement (the reply is cut
// there). Adds the traffic to `state` once, after the last receive.
VinReply read_vin_from(const std::string& server, long long port, LinkState& state, int timeout_ms = 5000);

}  // namespace orv::link
