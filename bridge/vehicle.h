// The vehicles that answered the identification request, and which of them
// the bridge carries connections to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

// One vehicle's answer, and where it came in.
struct Answer {
  std::string vin;
  std::string ip;         // the vehicle's address, the answer's source
  std::string interface;  // ours that it came in on
  std::string local_ip;   // our address on that interface
  std::string diagnostic_address;
  std::string mac;
};

struct Choice {
  enum Kind {
    kNone,      // nobody answered
    kOne,       // `vehicle` is the one
    kSeveral,   // several answered and no VIN was named: none is chosen
    kNotNamed,  // a VIN was named and none of those that answered has it
  };
  Kind kind = kNone;
  std::optional<Answer> vehicle;
  std::vector<Answer> answers;  // one per vehicle, in the order they answered
};

// A vehicle that answered more than once (on two broadcasts, or two
// interfaces) counts once, with its first answer. `vin`, when not empty, is
// the one that must be chosen.
Choice choose_vehicle(const std::vector<Answer>& answers, std::string_view vin);

// "VIN {vin}（{ip}，{interface}）" for each, joined by "、".
std::string answers_text(const std::vector<Answer>& answers);

}  // namespace orv::bridge
