// The adapter probes over arbitrary tool output, through a stand-in Env.
//
// Input: parts separated by 0xFF bytes (which UTF-8 tool output never holds):
//   0: one control byte per tool, in the order below; bit 0 set means the
//      tool failed (exit code 1), bits 1-3 all set mean the runner threw;
//   1: "devcon find" output      2: wmic output
//   3: registry: "!text" is an unreadable class key, else one DriverDesc per
//      line, "-" for a value that is missing
//   4: "devcon status" output    5: "netsh interface show interface" output
//   6: "ipconfig /all" output    7: devcon enable's error output
// Missing parts are empty. The probes' answers are checked against the
// parsers applied to the same output, and every command line built from
// the output is checked for characters cmd would not take literally.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/parse.h"
#include "fuzz/check.h"
#include "platform/text.h"

namespace {

namespace ad = orv::adapter;

enum Tool { kFind, kWmic, kRegistry, kStatus, kNetshShow, kIpconfig, kEnable, kNetshSet, kInstall, kTools };

struct Input {
  std::uint8_t control[kTools] = {};
  std::string out[kTools];
  ad::RegistryListing registry;

  bool ok(Tool t) const { return (control[t] & 1) == 0; }
  bool throws(Tool t) const { return (control[t] & 0x0E) == 0x0E; }
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

Input read_input(std::string_view data) {
  Input in;
  auto parts = split(data, '\xFF');
  for (std::size_t k = 0; k < parts[0].size() && k < kTools; ++k)
    in.control[k] = static_cast<std::uint8_t>(parts[0][k]);
  const Tool order[] = {kFind, kWmic, kRegistry, kStatus, kNetshShow, kIpconfig, kEnable};
  for (std::size_t k = 0; k < std::size(order) && k + 1 < parts.size(); ++k)
    in.out[order[k]] = std::string(parts[k + 1]);
  const std::string& reg = in.out[kRegistry];
  if (!reg.empty() && reg[0] == '!') {
    in.registry.error = reg.substr(1);
  } else if (!reg.empty()) {
    for (std::string_view line : split(reg, '\n')) {
      if (line == "-") {
        in.registry.driver_descs.emplace_back(std::nullopt);
      } else {
        in.registry.driver_descs.emplace_back(std::string(line));
      }
    }
  }
  return in;
}

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Which tool a command line asks for. Only the words are looked at, so a
// runner that puts the tools' folders in front changes nothing here.
Tool tool_of(std::string_view cmd) {
  if (has(cmd, "devcon") && has(cmd, " find ")) return kFind;
  if (has(cmd, "wmic")) return kWmic;
  if (has(cmd, "devcon") && has(cmd, " status ")) return kStatus;
  if (has(cmd, "netsh") && has(cmd, "show interface")) return kNetshShow;
  if (has(cmd, "ipconfig")) return kIpconfig;
  if (has(cmd, "devcon") && has(cmd, " enable ")) return kEnable;
  if (has(cmd, "netsh") && has(cmd, "set interface")) return kNetshSet;
  return kInstall;
}

struct Recorder {
  explicit Recorder(const Input& input) : in(input) {}

  const Input& in;
  std::vector<std::string> commands;
  std::vector<std::string> logs;
  bool threw = false;

  ad::Env env() {
    ad::Env e;
    e.windows_folder = "C:\\Windows";
    e.run = [this](const std::string& cmd, int) -> orv::proc::CommandResult {
      commands.push_back(cmd);
      Tool t = tool_of(cmd);
      if (in.throws(t)) {
        threw = true;
        throw std::runtime_error("管道已结束");
      }
      if (t == kEnable) return {in.ok(t) ? 0 : 1, "", in.out[kEnable]};
      if (t == kNetshSet || t == kInstall) return {in.ok(t) ? 0 : 1, "", ""};
      return {in.ok(t) ? 0 : 1, in.out[t], ""};
    };
    e.registry = [this] { return in.registry; };
    e.log = [this](const std::string& line) { logs.push_back(line); };
    e.sleep = [](double) {};
    return e;
  }
};

bool is_dotted_quad(std::string_view ip) {
  auto groups = split(ip, '.');
  if (groups.size() != 4) return false;
  for (std::string_view g : groups) {
    if (g.empty() || g.size() > 3) return false;
    for (char c : g) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

// The probes' answers as the parsers give them for the same output.
bool expect_exists(const Input& in) {
  if (in.ok(kFind) && ad::devcon_find_lists_adapter(in.out[kFind])) return true;
  if (in.ok(kWmic) && ad::wmic_lists_adapter(in.out[kWmic])) return true;
  return !in.registry.error && ad::registry_lists_adapter(in.registry.driver_descs);
}

bool expect_enabled(const Input& in) {
  if (in.ok(kStatus)) {
    if (auto on = ad::devcon_status_enabled(in.out[kStatus])) return *on;
  }
  if (in.ok(kNetshShow)) {
    if (auto on = ad::netsh_loopback_enabled(in.out[kNetshShow])) return *on;
  }
  if (in.ok(kIpconfig)) {
    if (auto on = ad::ipconfig_loopback_enabled(in.out[kIpconfig])) return *on;
  }
  return false;
}

// Some description the loopback adapter has had, as ipconfig prints it.
bool mentions_adapter(const std::string& out) {
  for (const char* desc : ad::ADAPTER_DESCRIPTIONS) {
    if (has(out, desc)) return true;
  }
  return false;
}

void check_parsers(const Input& in) {
  const std::string& ipconfig = in.out[kIpconfig];
  if (auto ip = ad::ipconfig_adapter_ip(ipconfig)) {
    FUZZ_CHECK(is_dotted_quad(*ip));
    FUZZ_CHECK(has(ipconfig, *ip));
    FUZZ_CHECK(mentions_adapter(ipconfig));
  }
  if (ad::ipconfig_loopback_enabled(ipconfig).has_value()) FUZZ_CHECK(mentions_adapter(ipconfig));

  for (const std::string& name : ad::netsh_loopback_names(in.out[kNetshShow])) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.front() != ' ' && name.back() != ' ' && !has(name, "  "));
    for (char c : name) FUZZ_CHECK(c != '\n' && c != '\t' && c != '\r');
  }
}

// A name that goes onto "netsh ... name="{name}"" must stay one argument.
void check_set_commands(const Recorder& r, const Input& in) {
  const auto names = ad::netsh_loopback_names(in.out[kNetshShow]);
  const std::string_view head = "name=\"";
  for (const std::string& cmd : r.commands) {
    if (tool_of(cmd) != kNetshSet) continue;
    std::size_t at = cmd.find(head);
    FUZZ_CHECK(at != std::string::npos);
    std::size_t begin = at + head.size();
    std::size_t end = cmd.find('"', begin);
    FUZZ_CHECK(end != std::string::npos);
    const std::string name = cmd.substr(begin, end - begin);
    FUZZ_CHECK(ad::is_safe_interface_name(name));
    FUZZ_CHECK(std::find(names.begin(), names.end(), name) != names.end());
    FUZZ_CHECK(cmd.find('"', end + 1) == std::string::npos);  // nothing quoted after it
    for (char c : cmd) {
      auto u = static_cast<unsigned char>(c);
      FUZZ_CHECK(u >= 0x20 && u != 0x7F && c != '&' && c != '|' && c != '<' && c != '>' && c != '^' && c != '%');
    }
  }
}

void check_logs(const Recorder& r) {
  static const char* const kStarts[] = {"✅",
                                        "❌",
                                        "❓",
                                        "⚠️",
                                        "🔧",
                                        "注册表检查失败: ",
                                        "检查网卡存在性时出错: ",
                                        "检查网卡状态时出错: ",
                                        "获取IP地址时出错: ",
                                        "启用网卡时出错: ",
                                        "安装网卡时出错: ",
                                        "devcon安装失败: ",
                                        "pnputil安装失败: "};
  for (const std::string& line : r.logs) {
    bool known = false;
    for (const char* s : kStarts) known = known || line.rfind(s, 0) == 0;
    FUZZ_CHECK(known);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = read_input(std::string_view(reinterpret_cast<const char*>(data), size));
  check_parsers(in);

  {
    Recorder r(in);
    ad::AdapterStatus status = ad::get_adapter_status(r.env());
    using State = ad::State;
    FUZZ_CHECK(status.state == State::kEnabled || status.state == State::kDisabled || status.state == State::kNotFound);
    FUZZ_CHECK(!status.ip || status.state == State::kEnabled);
    if (!r.threw) {
      const bool exists = expect_exists(in);
      const State want = !exists ? State::kNotFound : expect_enabled(in) ? State::kEnabled : State::kDisabled;
      FUZZ_CHECK(status.state == want);
      if (status.state == State::kEnabled) {
        auto ip = in.ok(kIpconfig) ? ad::ipconfig_adapter_ip(in.out[kIpconfig]) : std::nullopt;
        FUZZ_CHECK(status.ip == ip);
      }
    }
    if (status.ip) FUZZ_CHECK(is_dotted_quad(*status.ip));
    check_logs(r);
  }
  {
    Recorder r(in);
    ad::enable_adapter(r.env());
    check_set_commands(r, in);
    check_logs(r);
  }
  {
    Recorder r(in);
    ad::install_adapter(r.env());
    check_logs(r);
  }
  return 0;
}
