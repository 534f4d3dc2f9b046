#include "app/adapter_report.h"

#include "link/link_state.h"

namespace orv::app {
namespace {

using adapter::Outcome;

const std::string kBackup = link::BACKUP_IP;

// The adapter works with an address of its own (or, after an enable, the
// backup one shown plainly when it shows none).
AdapterView with_address(const std::string& ip, const std::string& log_prefix) {
  return {ip, log_prefix + ip, "已启用", ip, "就绪"};
}

// The adapter is unusable or has no address: bind to the backup address.
AdapterView with_backup(const std::string& log_line, const std::string& status) {
  return {kBackup, log_line, status, kBackup + " (备用)", "使用备用IP"};
}

}  // namespace

AdapterView describe(const adapter::AdapterReport& r) {
  switch (r.outcome) {
    case Outcome::kEnabled:
      if (r.ip) return with_address(*r.ip, "✅ 网卡已启用，IP: ");
      return with_backup("⚠️ 网卡已启用但未获取IP，使用备用IP", "已启用(无IP)");
    case Outcome::kEnabledAfterEnable: return with_address(r.ip.value_or(kBackup), "✅ 网卡启用成功，IP: ");
    case Outcome::kNotEnabledAfterEnable: return with_backup("❌ 启用后检查失败，使用备用IP", "启用失败");
    case Outcome::kEnableFailed: return with_backup("❌ 启用网卡失败，使用备用IP", "启用失败");
    case Outcome::kEnabledAfterInstall: return with_address(r.ip.value_or(kBackup), "✅ 网卡安装并启用成功，IP: ");
    case Outcome::kNotEnabledAfterInstall:
      return with_backup("⚠️ 安装成功但启用失败，使用备用IP", "启用失败");
    case Outcome::kEnableFailedAfterInstall: return with_backup("❌ 安装后启用失败，使用备用IP", "启用失败");
    case Outcome::kInstallFailed: {
      AdapterView v = with_backup("❌ 网卡安装失败，使用备用IP", "安装失败");
      v.install_failed_box = true;
      return v;
    }
    case Outcome::kDisabled:
      // A previously found address stays.
      return {std::nullopt, "⚠️ 网卡被禁用", "已禁用", "无", "网卡被禁用"};
    case Outcome::kNotFound: break;
  }
  return {std::nullopt, "❌ 未找到网卡", "未安装", "无", "网卡未安装"};
}

std::string adapter_box_text() {
  return "虚拟网卡初始化失败，将使用备用IP " + kBackup +
         "。\n可能无法正常通信，请检查：\n1. 是否以管理员身份运行\n2. 系统是否支持虚拟网卡\n3. "
         "可以尝试手动安装虚拟网卡";
}

}  // namespace orv::app
