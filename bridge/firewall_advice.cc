/*
 * Builds the question put to the Windows firewall about the bridge's listener and turns the report
 * into one line of advice with a ready netsh command. Both functions only compute values; running
 * the query is left to the caller.
 */
#include "bridge/firewall_advice.h"

#include "platform/fs.h"

namespace orv::bridge {
namespace {

// Names come out in the table's order whatever the bits: private and public together give "专用、公用".
std::string profile_names(int bits) {
  std::string out;
  for (auto [bit, name] :
       {std::pair{firewall::kDomain, "域"}, {firewall::kPrivate, "专用"}, {firewall::kPublic, "公用"}}) {
    if (bits & bit) out += (out.empty() ? "" : "、") + std::string(name);
  }
  return out;
}

}  // namespace

firewall::Query listener_query(const std::string& exe, int port) {
  firewall::Query q;
  q.profiles = firewall::kPublic;
  q.with_current = true;
  q.exe = fs::path_from_utf8(exe);
  q.needs = {{firewall::kTcp, port}};
  return q;
}

std::string firewall_advice(const firewall::Report& report, const std::string& exe, int port) {
  if (report.unknown || report.needs.empty()) return "";
  // listener_query() asks about a single need, so the first coverage is the listener's.
  const firewall::Coverage c = report.needs.front();
  if (c != firewall::Coverage::kNotAllowed && c != firewall::Coverage::kBlocked) return "";
  const std::string tcp = "TCP " + std::to_string(port);
  const std::string command =
      "netsh advfirewall firewall add rule name=\"Orrinvale Bridge\" dir=in action=allow "
      "program=\"" +
      exe + "\" protocol=TCP localport=" + std::to_string(port) + " enable=yes";
  const std::string on = "⚠️ Windows 防火墙已开启（" + profile_names(report.enabled_profiles) + "）";
  if (c == firewall::Coverage::kBlocked) {
    return on + "，阻止规则或“阻止所有传入连接”拦截了 " + tcp +
           "，远端的连接到不了本程序。请在 Windows 防火墙设置中停用拦截本程序的阻止规则，再以管理员身份运行: " +
           command;
  }
  return on + "，没有允许 " + tcp + " 入站的规则，远端的连接会被拦截。请以管理员身份运行: " + command;
}

}  // namespace orv::bridge
