#include "adapter/adapter.h"
#include "adapter/internal.h"

namespace orv::adapter {
namespace {

using detail::say;

void pause(const Env& env, double seconds) {
  if (env.sleep) env.sleep(seconds);
}

// Gives a freshly enabled adapter 2 s, then looks again.
AdapterReport settle_after_enable(const Env& env, Outcome enabled, Outcome not_enabled) {
  pause(env, 2);
  AdapterStatus after = get_adapter_status(env);
  if (after.state == State::kEnabled) return {enabled, after.ip};
  return {not_enabled, std::nullopt};
}

AdapterReport bring_up(const Env& env) {
  say(env, "🔄 初始化网络适配器...");
  AdapterStatus st = get_adapter_status(env);
  if (st.state == State::kEnabled) return {Outcome::kEnabled, st.ip};
  if (st.state == State::kDisabled) {
    say(env, "⚠️ 网卡被禁用，尝试启用...");
    if (!enable_adapter(env)) return {Outcome::kEnableFailed, std::nullopt};
    return settle_after_enable(env, Outcome::kEnabledAfterEnable, Outcome::kNotEnabledAfterEnable);
  }
  say(env, "❌ 未找到虚拟网卡，尝试安装...");
  if (!install_adapter(env)) return {Outcome::kInstallFailed, std::nullopt};
  pause(env, 3);
  if (!enable_adapter(env)) return {Outcome::kEnableFailedAfterInstall, std::nullopt};
  return settle_after_enable(env, Outcome::kEnabledAfterInstall, Outcome::kNotEnabledAfterInstall);
}

AdapterReport refresh(const Env& env) {
  say(env, "🔄 刷新网卡状态...");
  AdapterStatus st = get_adapter_status(env);
  if (st.state == State::kEnabled) return {Outcome::kEnabled, st.ip};
  if (st.state == State::kDisabled) return {Outcome::kDisabled, std::nullopt};
  return {Outcome::kNotFound, std::nullopt};
}

}  // namespace

bool remove_adapter(const Env& env) {
  if (detail::run(env, "devcon remove *msloop", 30).code == 0) return true;
  if (!env.devices) return false;
  dev::Result builtin = env.devices->remove_all();
  // Nothing removed is no success: the adapter the tools reported is still there.
  if (builtin.ok && builtin.devices == 0) builtin = {false, "未找到虚拟网卡设备", false, 0};
  if (!builtin.ok) {
    say(env, "内置方式卸载失败: " + builtin.error);
    return false;
  }
  say(env, "✅ 内置方式卸载成功");
  if (builtin.reboot_required) say(env, "⚠️ 系统要求重新启动计算机以完成网卡的更改");
  return true;
}

// A background thread that meets an unexpected error ends quietly.
std::optional<AdapterReport> init_in_thread(const Env& env) {
  try {
    return bring_up(env);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<AdapterReport> refresh_in_thread(const Env& env) {
  try {
    return refresh(env);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orv::adapter
