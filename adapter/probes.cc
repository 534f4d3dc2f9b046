#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "adapter/parse.h"

namespace orv::adapter {

using detail::current_error;
using detail::run;
using detail::say;
using detail::tool_error;

namespace {

// The device interface's view of the adapter: present devices only; a device
// left behind from earlier is not an adapter.
std::optional<std::vector<dev::Device>> present_devices(const Env& env, const char* error_prefix) {
  if (!env.devices) return std::nullopt;
  dev::FindResult found = env.devices->find();
  if (!found.ok) {
    say(env, error_prefix + found.error);
    return std::nullopt;
  }
  std::vector<dev::Device> out;
  for (const dev::Device& d : found.devices) {
    if (d.present) out.push_back(d);
  }
  return out;
}

void note_reboot(const Env& env, const dev::Result& r) {
  if (r.reboot_required) say(env, "⚠️ 系统要求重新启动计算机以完成网卡的更改");
}

}  // namespace

bool check_adapter_exists(const Env& env) {
  try {
    auto found = run(env, "devcon find *msloop", 10);
    if (found.code == 0 && devcon_find_lists_adapter(found.out)) {
      say(env, "✅ 检测到网卡存在 (通过devcon)");
      return true;
    }
    auto wmic = run(env, "wmic path Win32_NetworkAdapter where \"Description like '%KM-TEST%'\" get /value", 10);
    if (wmic.code == 0 && wmic_lists_adapter(wmic.out)) {
      say(env, "✅ 检测到网卡存在 (通过wmic)");
      return true;
    }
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

bool check_adapter_enabled(const Env& env) {
  try {
    auto status = run(env, "devcon status *msloop", 10);
    if (status.code == 0) {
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
    if (auto devices = present_devices(env, "系统接口检查失败: ")) {
      for (const dev::Device& d : *devices) {
        if (d.started) {
          say(env, "✅ 网卡已启用 (通过系统接口)");
          return true;
        }
      }
      for (const dev::Device& d : *devices) {
        if (d.disabled || d.problem != 0) {
          say(env, "❌ 网卡被禁用 (通过系统接口)");
          return false;
        }
      }
    }
    say(env, "❓ 无法确定网卡状态");
    return false;
  } catch (...) {
    say(env, "检查网卡状态时出错: " + current_error());
    return false;
  }
}

std::optional<std::string> get_adapter_ip(const Env& env) {
  try {
    auto config = run(env, "ipconfig /all", 10);
    if (config.code != 0) return std::nullopt;
    auto ip = ipconfig_adapter_ip(config.out);
    if (ip) say(env, "✅ 获取到网卡IP: " + *ip);
    return ip;
  } catch (...) {
    say(env, "获取IP地址时出错: " + current_error());
    return std::nullopt;
  }
}

AdapterStatus get_adapter_status(const Env& env) {
  if (!check_adapter_exists(env)) return {"not_found", std::nullopt};
  if (!check_adapter_enabled(env)) return {"disabled", std::nullopt};
  return {"enabled", get_adapter_ip(env)};
}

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

bool install_adapter(const Env& env) {
  try {
    say(env, "🔧 正在安装虚拟网卡...");
    if (check_adapter_exists(env)) {
      say(env, "✅ 网卡已存在，无需安装");
      return true;
    }
    const std::string inf = INF_PATH;
    auto devcon = run(env, "devcon install \"" + inf + "\" *msloop", 60);
    if (devcon.code == 0) {
      say(env, "✅ devcon安装成功");
      return true;
    }
    say(env, "devcon安装失败: " + tool_error(devcon.err));
    auto pnputil = run(env, "pnputil /add-driver \"" + inf + "\" /install", 60);
    if (pnputil.code == 0) {
      // pnputil only stages the driver package; a root-enumerated adapter
      // gets no device from it. Its success counts once the adapter is there.
      auto devices = present_devices(env, "系统接口检查失败: ");
      if (!env.devices || (devices && !devices->empty())) {
        say(env, "✅ pnputil安装成功");
        return true;
      }
      say(env, "⚠️ pnputil已添加驱动程序，但未创建网卡");
    } else {
      say(env, "pnputil安装失败: " + tool_error(pnputil.err));
    }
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
