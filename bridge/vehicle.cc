/*
 * Collapses raw identification answers to one per VIN, picks the vehicle to connect to from what
 * remains, and renders answers as text.
 */
#include "bridge/vehicle.h"

namespace orv::bridge {

Choice choose_vehicle(const std::vector<Answer>& answers, std::string_view vin) {
  Choice c;
  for (const Answer& a : answers) {
    bool seen = false;
    // Duplicates match on VIN alone, so a repeat from another address or interface is dropped.
    for (const Answer& b : c.answers) seen = seen || b.vin == a.vin;
    if (!seen) c.answers.push_back(a);
  }
  if (!vin.empty()) {
    for (const Answer& a : c.answers) {
      if (a.vin == vin) {
        c.kind = Choice::kOne;
        c.vehicle = a;
        return c;
      }
    }
    // With no answers at all, a named VIN still gives kNone, so kNotNamed implies a non-empty
    // list.
    c.kind = c.answers.empty() ? Choice::kNone : Choice::kNotNamed;
    return c;
  }
  if (c.answers.size() == 1) {
    c.kind = Choice::kOne;
    c.vehicle = c.answers.front();
  } else {
    c.kind = c.answers.empty() ? Choice::kNone : Choice::kSeveral;
  }
  return c;
}

std::string answers_text(const std::vector<Answer>& answers) {
  std::string out;
  for (const Answer& a : answers) {
    if (!out.empty()) out += "、";
    out += "VIN " + a.vin + "（" + a.ip + "，" + a.interface + "）";
  }
  return out;
}

}  // namespace orv::bridge
