/*
 * Answers for systems without a Windows Firewall: reading yields unknown with a reason, and adding
 * a rule fails with one.
 */
#include "platform/firewall.h"

namespace orv::firewall {

Report read_firewall(const Query&) {
  Report report;
  report.unknown = "there is no Windows Firewall on this system";
  return report;
}

ChangeResult add_allow_rule(const std::string&, const std::filesystem::path&) {
  ChangeResult result;
  result.error = "there is no Windows Firewall on this system";
  return result;
}

}  // namespace orv::firewall
