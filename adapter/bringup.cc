#include "adapter/adapter.h"
#include "adapter/internal.h"

namespace orv::adapter {
namespace {

using detail::say;

const std::string kBackupText = std::string(link::BACKUP_IP) + " (备用)";

void show(const Env& env, const std::string& status, const std::string& ip, const std::string& line) {
  if (env.show) env.show(status, ip, line);
}

void set_local_ip(const Env& env, std::optional<std::string> ip) {
  if (env.state) env.state->set_local_ip(std::move(ip));
}

void pause(const Env& env, double seconds) {
  if (env.sleep) env.sleep(seconds);
}

// The adapter works with an address of its own.
void use_address(const Env& env, const std::string& ip, const std::string& log_prefix) {
  set_local_ip(env, ip);
  say(env, log_prefix + ip);
  show(env, "已启用", ip, "就绪");
}

// The adapter is unusable or has no address: bind to the backup address.
void use_backup(const Env& env, const std::string& log_line, const std::string& status) {
  set_local_ip(env, link::BACKUP_IP);
  say(env, log_line);
  show(env, status, kBackupText, "使用备用IP");
}

void use_enabled(const Env& env, const AdapterStatus& st) {
  if (st.ip) {
    use_address(env, *st.ip, "✅ 网卡已启用，IP: ");
  } else {
    use_backup(env, "⚠️ 网卡已启用但未获取IP，使用备用IP", "已启用(无IP)");
  }
}

// Gives a freshly enabled adapter 2 s, then takes its address (the backup
// one when it shows none) or falls back when it is still not enabled.
void settle_after_enable(const Env& env, const std::string& ok_prefix, const std::string& failed_line) {
  pause(env, 2);
  AdapterStatus after = get_adapter_status(env);
  if (after.code == "enabled") {
    use_address(env, after.ip.value_or(link::BACKUP_IP), ok_prefix);
  } else {
    use_backup(env, failed_line, "启用失败");
  }
}

void bring_up(const Env& env) {
  say(env, "🔄 初始化网络适配器...");
  AdapterStatus st = get_adapter_status(env);
  if (st.code == "enabled") {
    use_enabled(env, st);
    return;
  }
  if (st.code == "disabled") {
    say(env, "⚠️ 网卡被禁用，尝试启用...");
    if (!enable_adapter(env)) {
      use_backup(env, "❌ 启用网卡失败，使用备用IP", "启用失败");
      return;
    }
    settle_after_enable(env, "✅ 网卡启用成功，IP: ", "❌ 启用后检查失败，使用备用IP");
    return;
  }
  say(env, "❌ 未找到虚拟网卡，尝试安装...");
  if (!install_adapter(env)) {
    use_backup(env, "❌ 网卡安装失败，使用备用IP", "安装失败");
    if (env.warning_box) {
      env.warning_box("虚拟网卡问题",
                      "虚拟网卡初始化失败，将使用备用IP 169.254.100.100。\n可能无法正常通信，请检查：\n"
                      "1. 是否以管理员身份运行\n2. 系统是否支持虚拟网卡\n3. 可以尝试手动安装虚拟网卡");
    }
    return;
  }
  pause(env, 3);
  if (!enable_adapter(env)) {
    use_backup(env, "❌ 安装后启用失败，使用备用IP", "启用失败");
    return;
  }
  settle_after_enable(env, "✅ 网卡安装并启用成功，IP: ", "⚠️ 安装成功但启用失败，使用备用IP");
}

void refresh(const Env& env) {
  say(env, "🔄 刷新网卡状态...");
  AdapterStatus st = get_adapter_status(env);
  if (st.code == "enabled") {
    use_enabled(env, st);
  } else if (st.code == "disabled") {
    // A previously found address stays in local_ip.
    say(env, "⚠️ 网卡被禁用");
    show(env, "已禁用", "无", "网卡被禁用");
  } else {
    say(env, "❌ 未找到网卡");
    show(env, "未安装", "无", "网卡未安装");
  }
}

}  // namespace

// A background thread that meets an unexpected error ends quietly.
void init_in_thread(const Env& env) {
  try {
    bring_up(env);
  } catch (...) {
  }
}

void refresh_in_thread(const Env& env) {
  try {
    refresh(env);
  } catch (...) {
  }
}

}  // namespace orv::adapter
