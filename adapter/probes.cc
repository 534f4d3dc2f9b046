/*
 * Finds the Windows loopback adapter, tells whether it is enabled and which IPv4 address it has,
 * and enables or installs it. The probes ask command-line tools first and the device interface in
 * Env last; the first source with an answer decides. A tool's output counts only with exit code 0
 * and is then read by a parser. get_adapter_status chains the three probes, and install_adapter
 * begins with the existence probe. Probes and actions catch exceptions, log them and return false
 * or no address, so a negative result can also mean that the check itself failed.
 */
#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "adapter/parse.h"

namespace orv::adapter {

using detail::current_error;
using detail::run;
using detail::say;
using detail::tool_error;

namespace {

// Loopback-like descriptions of every Windows and language; the reader keeps
// only ours.
constexpr const char* WMIC_QUERY =
    "wmic path Win32_NetworkAdapter where \"Description like '%Loopback%' or Description like '%环回%'\" get /value";

// Every loopback device the device interface knows, present or not.
std::optional<std::vector<dev::Device>> all_devices(const Env& env, const char* error_prefix) {
  // The device interface is optional. Its absence is passed over without a log line, unlike a find
  // that fails.
  if (!env.devices) return std::nullopt;
  dev::FindResult found = env.devices->find();
  if (!found.ok) {
    say(env, error_prefix + found.error);
    return std::nullopt;
  }
  // A member of a local is not moved implicitly on return, so the move is spelled out to spare a
  // copy of the list.
  return std::move(found.devices);
}

// Present devices only; a device left behind from earlier is not an adapter.
std::vector<dev::Device> present_only(const std::vector<dev::Device>& devices) {
  std::vector<dev::Device> out;
  for (const dev::Device& d : devices) {
    if (d.present) out.push_back(d);
  }
  return out;
}

// No value means the question could not be asked or failed; an empty vector means it was answered
// and no device is present. Callers must keep the two apart.
std::optional<std::vector<dev::Device>> present_devices(const Env& env, const char* error_prefix) {
  auto all = all_devices(env, error_prefix);
  if (!all) return std::nullopt;
  return present_only(*all);
}

// What the IP Helper says of each loopback device's network interface, asked
// by the device's interface index, never by a name or a description.
std::vector<dev::InterfaceState> interface_states(const Env& env, const std::vector<dev::Device>& devices) {
  // Needs env.devices to be set, which holds for lists that came from all_devices. Devices without
  // an index or with a failed query are left out, so positions here do not match those in the
  // device list.
  std::vector<dev::InterfaceState> states;
  for (const dev::Device& d : devices) {
    if (!d.interface_index) continue;
    dev::InterfaceState st = env.devices->interface_state(*d.interface_index);
    if (!st.ok) {
      say(env, "系统接口检查失败: " + st.error);
      continue;
    }
    states.push_back(std::move(st));
  }
  return states;
}

// The installs' driver file, below the Windows folder the system names.
std::optional<std::string> inf_path(const Env& env) {
  // Without the folder name no path is guessed; install_adapter gives up before it runs a tool.
  if (env.windows_folder.empty()) return std::nullopt;
  return env.windows_folder + INF_SUBPATH;
}

void note_reboot(const Env& env, const dev::Result& r) {
  if (r.reboot_required) say(env, "⚠️ 系统要求重新启动计算机以完成网卡的更改");
}

}  // namespace

// "/add-driver ... /install" came with Windows 10 1607 (build 14393);
// earlier Windows 10, 8.x and 7 take only "-i -a". Unknown: the newer form.
std::string pnputil_install(const std::optional<os::Version>& version, const std::string& inf) {
  // Windows 7 (6.1) and Windows 10 build 10240 give true; build 14393 itself gives false, as does
  // an unknown version.
  bool old_syntax = version && (version->major < 10 || (version->major == 10 && version->build < 14393));
  if (old_syntax) return "pnputil -i -a \"" + inf + "\"";
  return "pnputil /add-driver \"" + inf + "\" /install";
}

// A source that finds nothing does not settle the matter, it only passes the question on. "Not
// found" therefore needs a miss from the whole chain.
bool check_adapter_exists(const Env& env) {
  try {
    auto found = run(env, "devcon find *msloop", 10);
    if (found.code == 0 && devcon_find_lists_adapter(found.out)) {
      say(env, "✅ 检测到网卡存在 (通过devcon)");
      return true;
    }
    auto wmic = run(env, WMIC_QUERY, 10);
    if (wmic.code == 0 && wmic_lists_adapter(wmic.out)) {
      say(env, "✅ 检测到网卡存在 (通过wmic)");
      return true;
    }
    // A missing registry reader is turned into a listing with an error, so it is logged by the
    // same branch as a failed read.
    RegistryListing listing = env.registry ? env.registry() : RegistryListing{"注册表不可用", {}};
    if (listing.error) {
      say(env, "注册表检查失败: " + *listing.error);
    } else if (registry_lists_adapter(listing.driver_descs)) {
      say(env, "✅ 检测到网卡存在 (通过注册表)");
      return true;
    }
    auto devices = present_devices(env, "系统接口检查失败: ");
    if (devices && !devices->empty()) {
      say(env, "✅ 检测到网卡存在 (通过系统接口)");
      return true;
    }
    say(env, "❌ 未检测到网卡存在");
    return false;
  } catch (...) {
    say(env, "检查网卡存在性时出错: " + current_error());
    return false;
  }
}

// Here "disabled" is an answer as good as "enabled" and ends the search. Only a parser that
// returns no value lets the next source speak.
bool check_adapter_enabled(const Env& env) {
  try {
    auto status = run(env, "devcon status *msloop", 10);
    if (status.code == 0) {
      // The condition tests whether there is an answer, not what it is; the state itself is *on.
      if (auto on = devcon_status_enabled(status.out)) {
        say(env, *on ? "✅ 网卡已启用 (通过devcon)" : "❌ 网卡被禁用 (通过devcon)");
        return *on;
      }
    }
    auto listing = run(env, "netsh interface show interface", 10);
    if (listing.code == 0) {
      if (auto on = netsh_loopback_enabled(listing.out)) {
        say(env, *on ? "✅ 网卡已启用 (通过netsh)" : "❌ 网卡被禁用 (通过netsh)");
        return *on;
      }
    }
    auto config = run(env, "ipconfig /all", 10);
    if (config.code == 0) {
      if (auto on = ipconfig_loopback_enabled(config.out)) {
        say(env, *on ? "✅ 网卡存在且可能已启用 (通过ipconfig)" : "❌ 网卡媒体断开 (通过ipconfig)");
        return *on;
      }
    }
    // A device that is neither started nor switched off or failing tells
    // nothing either way.
    if (auto all = all_devices(env, "系统接口检查失败: ")) {
      const std::vector<dev::Device> devices = present_only(*all);
      // One started device is enough, so the whole list is searched for it before a disabled one
      // may decide. With a disabled device first and a started one second the result is true; a
      // single merged loop would return false.
      for (const dev::Device& d : devices) {
        if (d.started) {
          say(env, "✅ 网卡已启用 (通过系统接口)");
          return true;
        }
      }
      for (const dev::Device& d : devices) {
        if (d.disabled || d.problem != 0) {
          say(env, "❌ 网卡被禁用 (通过系统接口)");
          return false;
        }
      }
      // The interface's operational state, where the device node said nothing.
      const std::vector<dev::InterfaceState> states = interface_states(env, *all);
      for (const dev::InterfaceState& st : states) {
        if (st.up) {
          say(env, "✅ 网卡已启用并已连接 (通过系统接口)");
          return true;
        }
      }
      // At least one interface answered and none is up. With no answers at all the state stays
      // undetermined, which is logged differently but also returns false.
      if (!states.empty()) {
        say(env, "❌ 网卡未连接 (通过系统接口)");
        return false;
      }
    }
    say(env, "❓ 无法确定网卡状态");
    return false;
  } catch (...) {
    say(env, "检查网卡状态时出错: " + current_error());
    return false;
  }
}

// Finding no address is not logged, as an adapter may simply have none.
std::optional<std::string> get_adapter_ip(const Env& env) {
  try {
    auto config = run(env, "ipconfig /all", 10);
    if (config.code == 0) {
      if (auto ip = ipconfig_adapter_ip(config.out)) {
        say(env, "✅ 获取到网卡IP: " + *ip);
        return ip;
      }
    }
    // ipconfig's labels depend on the language; the IP Helper's answer does not.
    if (auto all = all_devices(env, "系统接口检查失败: ")) {
      for (const dev::InterfaceState& st : interface_states(env, *all)) {
        // An interface without IPv4 does not end the search; the first address of the first
        // interface that has one is returned.
        if (st.ipv4.empty()) continue;
        say(env, "✅ 获取到网卡IP: " + st.ipv4.front() + " (通过系统接口)");
        return st.ipv4.front();
      }
    }
    return std::nullopt;
  } catch (...) {
    say(env, "获取IP地址时出错: " + current_error());
    return std::nullopt;
  }
}

// Each question is put only if the one before it was answered with yes. kDisabled thus also covers
// a state that could not be determined, and kEnabled may come without an address.
AdapterStatus get_adapter_status(const Env& env) {
  if (!check_adapter_exists(env)) return {State::kNotFound, std::nullopt};
  if (!check_adapter_enabled(env)) return {State::kDisabled, std::nullopt};
  return {State::kEnabled, get_adapter_ip(env)};
}

// Tries devcon, netsh and the device interface in turn and stops at the first that reports
// success. The result rests on that report; the probes are not run again afterwards.
bool enable_adapter(const Env& env) {
  try {
    say(env, "🔧 正在启用网卡...");
    auto devcon = run(env, "devcon enable *msloop", 30);
    if (devcon.code == 0) {
      say(env, "✅ devcon启用成功");
      return true;
    }
    say(env, "⚠️ devcon启用失败: " + tool_error(devcon.err));

    auto listing = run(env, "netsh interface show interface", 10);
    if (listing.code == 0) {
      for (const std::string& name : netsh_loopback_names(listing.out)) {
        // The name comes from tool output and goes onto a cmd line.
        if (!is_safe_interface_name(name)) {
          say(env, "⚠️ 接口名称含有不安全字符，已跳过: " + name);
          continue;
        }
        // The name may hold blanks and so needs the quotes. A refusal is not logged; the loop goes
        // on to the next name.
        auto set = run(env, "netsh interface set interface name=\"" + name + "\" admin=enabled", 30);
        if (set.code == 0) {
          say(env, "✅ netsh启用成功: " + name);
          return true;
        }
      }
    }
    if (env.devices) {
      dev::Result builtin = env.devices->enable();
      if (builtin.ok) {
        say(env, "✅ 内置方式启用成功");
        note_reboot(env, builtin);
        return true;
      }
      say(env, "⚠️ 内置方式启用失败: " + builtin.error);
    }
    say(env, "❌ 启用网卡失败");
    return false;
  } catch (...) {
    say(env, "启用网卡时出错: " + current_error());
    return false;
  }
}

// The existence check comes first, so that an adapter already found does not get a second one
// beside it.
bool install_adapter(const Env& env) {
  try {
    say(env, "🔧 正在安装虚拟网卡...");
    if (check_adapter_exists(env)) {
      say(env, "✅ 网卡已存在，无需安装");
      return true;
    }
    const std::optional<std::string> inf_file = inf_path(env);
    if (!inf_file) {
      say(env, "❌ 系统未提供Windows文件夹，找不到网卡驱动文件");
      return false;
    }
    const std::string& inf = *inf_file;
    auto devcon = run(env, "devcon install \"" + inf + "\" *msloop", 60);
    if (devcon.code == 0) {
      say(env, "✅ devcon安装成功");
      return true;
    }
    say(env, "devcon安装失败: " + tool_error(devcon.err));
    auto pnputil = run(env, pnputil_install(env.os_version, inf), 60);
    if (pnputil.code == 0) {
      // pnputil only stages the driver package; a root-enumerated adapter
      // gets no device from it. Its success counts once the adapter is there.
      auto devices = present_devices(env, "系统接口检查失败: ");
      // Without the device interface nothing can confirm the adapter, and the exit code has to do.
      // With it, a failed find or an empty list leads on to the built-in install.
      if (!env.devices || (devices && !devices->empty())) {
        say(env, "✅ pnputil安装成功");
        return true;
      }
      say(env, "⚠️ pnputil已添加驱动程序，但未创建网卡");
    } else {
      say(env, "pnputil安装失败: " + tool_error(pnputil.err));
    }
    // Reached without the interface only after pnputil failed, which has been logged already.
    if (!env.devices) return false;
    dev::Result builtin = env.devices->install(inf);
    if (!builtin.ok) {
      say(env, "内置方式安装失败: " + builtin.error);
      return false;
    }
    say(env, "✅ 内置方式安装成功");
    note_reboot(env, builtin);
    return true;
  } catch (...) {
    say(env, "安装网卡时出错: " + current_error());
    return false;
  }
}

}  // namespace orv::adapter
