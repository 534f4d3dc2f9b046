#include "app/adapter_report.h"

#include <gtest/gtest.h>

namespace orv::app {
namespace {

using adapter::Outcome;

TEST(DescribeAdapterReport, EveryOutcome) {
  const std::string backup = "169.254.100.100 (备用)";
  struct Row {
    const char* name;
    Outcome outcome;
    const char* ip;        // the report's address; null: none
    const char* local_ip;  // null: the address already known stays
    std::string log_line, status, ip_text, status_line;
    bool box;
  } rows[] = {
      {"A1", Outcome::kEnabled, "169.254.12.34", "169.254.12.34", "✅ 网卡已启用，IP: 169.254.12.34", "已启用",
       "169.254.12.34", "就绪", false},
      {"A2", Outcome::kEnabled, nullptr, "169.254.100.100", "⚠️ 网卡已启用但未获取IP，使用备用IP",
       "已启用(无IP)", backup, "使用备用IP", false},
      {"B1", Outcome::kEnabledAfterEnable, "169.254.12.34", "169.254.12.34", "✅ 网卡启用成功，IP: 169.254.12.34",
       "已启用", "169.254.12.34", "就绪", false},
      {"B1 without an address shows the backup unmarked", Outcome::kEnabledAfterEnable, nullptr, "169.254.100.100",
       "✅ 网卡启用成功，IP: 169.254.100.100", "已启用", "169.254.100.100", "就绪", false},
      {"B2", Outcome::kNotEnabledAfterEnable, nullptr, "169.254.100.100", "❌ 启用后检查失败，使用备用IP", "启用失败",
       backup, "使用备用IP", false},
      {"B3", Outcome::kEnableFailed, nullptr, "169.254.100.100", "❌ 启用网卡失败，使用备用IP", "启用失败", backup,
       "使用备用IP", false},
      {"C1", Outcome::kEnabledAfterInstall, "192.168.5.6", "192.168.5.6", "✅ 网卡安装并启用成功，IP: 192.168.5.6",
       "已启用", "192.168.5.6", "就绪", false},
      {"C1 without an address", Outcome::kEnabledAfterInstall, nullptr, "169.254.100.100",
       "✅ 网卡安装并启用成功，IP: 169.254.100.100", "已启用", "169.254.100.100", "就绪", false},
      {"C2", Outcome::kNotEnabledAfterInstall, nullptr, "169.254.100.100",
       "⚠️ 安装成功但启用失败，使用备用IP", "启用失败", backup, "使用备用IP", false},
      {"C3", Outcome::kEnableFailedAfterInstall, nullptr, "169.254.100.100", "❌ 安装后启用失败，使用备用IP", "启用失败",
       backup, "使用备用IP", false},
      {"C4", Outcome::kInstallFailed, nullptr, "169.254.100.100", "❌ 网卡安装失败，使用备用IP", "安装失败", backup,
       "使用备用IP", true},
      {"refresh: disabled keeps the old address", Outcome::kDisabled, nullptr, nullptr, "⚠️ 网卡被禁用",
       "已禁用", "无", "网卡被禁用", false},
      {"refresh: missing keeps the old address", Outcome::kNotFound, nullptr, nullptr, "❌ 未找到网卡", "未安装", "无",
       "网卡未安装", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    adapter::AdapterReport report{r.outcome, r.ip ? std::optional<std::string>(r.ip) : std::nullopt};
    AdapterView v = describe(report);
    EXPECT_EQ(v.local_ip, r.local_ip ? std::optional<std::string>(r.local_ip) : std::nullopt);
    EXPECT_EQ(v.log_line, r.log_line);
    EXPECT_EQ(v.status, r.status);
    EXPECT_EQ(v.ip_text, r.ip_text);
    EXPECT_EQ(v.status_line, r.status_line);
    EXPECT_EQ(v.install_failed_box, r.box);
  }
  EXPECT_EQ(adapter_box_text(),
            "虚拟网卡初始化失败，将使用备用IP 169.254.100.100。\n可能无法正常通信，请检查：\n"
            "1. 是否以管理员身份运行\n2. 系统是否支持虚拟网卡\n3. 可以尝试手动安装虚拟网卡");
}

}  // namespace
}  // namespace orv::app
