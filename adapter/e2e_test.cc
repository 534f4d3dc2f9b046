// Bring-up and refresh through the real command runner and cmd.exe, against
// the fake tools of fake_tools.h. Only the sleeps are shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "adapter/adapter.h"
#include "adapter/fake_tools.h"

namespace orv::adapter {
namespace {

namespace fs = std::filesystem;
using fakes::FakeAdapter;
using fakes::FakeSystem;
using Lines = std::vector<std::string>;

// A folder with the fakes, current while the test runs.
class FakeToolsDir {
 public:
  explicit FakeToolsDir(const FakeSystem& sys) {
    dir_ = fs::temp_directory_path() /
           ("orv-fakes-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    ok_ = fakes::write_fake_tools(dir_, sys);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~FakeToolsDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const fs::path& path() const { return dir_; }
  Lines calls() const {
    Lines lines;
    std::ifstream f(dir_ / "calls.log");
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

 private:
  fs::path dir_, previous_;
  bool ok_ = false;
};

struct Recorded {
  std::mutex m;
  Lines logs;
  std::vector<double> sleeps;
};

Env real_env(Recorded& rec) {
  Env env = default_env([&rec](const std::string& line) {
    std::lock_guard<std::mutex> hold(rec.m);
    rec.logs.push_back(line);
  });
  env.sleep = [&rec](double s) { rec.sleeps.push_back(s); };
  return env;
}

bool has(const Lines& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

struct EndToEndCase {
  const char* name;
  FakeSystem sys;
  bool refresh;
  Outcome outcome;
  std::optional<std::string> ip;  // the adapter's own address in the report
  std::vector<double> sleeps;
  FakeAdapter after;
  Lines logged;  // lines that must be among the log
  Lines called;  // tool calls that must have been made
};

FakeSystem fake(FakeAdapter adapter, std::optional<std::string> ip, bool enable_works = true,
                bool install_works = true, bool has_devcon = true) {
  FakeSystem sys;
  sys.adapter = adapter;
  sys.ip = std::move(ip);
  sys.enable_works = enable_works;
  sys.install_works = install_works;
  sys.has_devcon = has_devcon;
  return sys;
}

const std::string kNetshSet = "netsh interface set interface name=\"Microsoft Loopback 1\" admin=enabled";

TEST(EndToEnd, BringUpAndRefreshThroughCmd) {
  const EndToEndCase cases[] = {
      {"A1 enabled with a loopback address", fake(FakeAdapter::enabled, "127.0.0.2"), false, Outcome::kEnabled,
       "127.0.0.2", {}, FakeAdapter::enabled,
       {"✅ 检测到网卡存在 (通过devcon)", "✅ 网卡已启用 (通过devcon)", "✅ 获取到网卡IP: 127.0.0.2"},
       {"devcon find *msloop", "devcon status *msloop", "ipconfig /all"}},
      {"A2 enabled without an address", fake(FakeAdapter::enabled, std::nullopt), false, Outcome::kEnabled,
       std::nullopt, {}, FakeAdapter::enabled, {"✅ 网卡已启用 (通过devcon)"}, {}},
      {"B1 disabled, devcon enables", fake(FakeAdapter::disabled, "127.0.0.3"), false, Outcome::kEnabledAfterEnable,
       "127.0.0.3", {2}, FakeAdapter::enabled, {"❌ 网卡被禁用 (通过devcon)", "✅ devcon启用成功"},
       {"devcon enable *msloop"}},
      {"B1 without devcon: netsh enables the three-word name",
       fake(FakeAdapter::disabled, "169.254.44.5", true, true, false), false, Outcome::kEnabledAfterEnable,
       "169.254.44.5", {2}, FakeAdapter::enabled,
       {"✅ 检测到网卡存在 (通过wmic)", "❌ 网卡被禁用 (通过netsh)", "✅ netsh启用成功: Microsoft Loopback 1",
        "✅ 网卡已启用 (通过netsh)"},
       {kNetshSet}},
      {"B3 disabled, enable fails", fake(FakeAdapter::disabled, "127.0.0.3", false), false, Outcome::kEnableFailed,
       std::nullopt, {}, FakeAdapter::disabled, {"⚠️ devcon启用失败: ", "❌ 启用网卡失败"},
       {"devcon enable *msloop", kNetshSet}},
      {"C1 missing, installed and enabled", fake(FakeAdapter::missing, "127.0.0.4"), false,
       Outcome::kEnabledAfterInstall, "127.0.0.4", {3, 2}, FakeAdapter::enabled,
       {"❌ 未检测到网卡存在", "✅ devcon安装成功", "✅ devcon启用成功"},
       {"devcon install \"C:\\Windows\\INF\\netloop.inf\" *msloop"}},
      {"C4 missing, install fails", fake(FakeAdapter::missing, "127.0.0.4", true, false), false,
       Outcome::kInstallFailed, std::nullopt, {}, FakeAdapter::missing, {"devcon安装失败: ", "pnputil安装失败: "},
       {"pnputil /add-driver \"C:\\Windows\\INF\\netloop.inf\" /install"}},
      {"refresh: enabled with an address", fake(FakeAdapter::enabled, "127.0.0.5"), true, Outcome::kEnabled,
       "127.0.0.5", {}, FakeAdapter::enabled, {"✅ 获取到网卡IP: 127.0.0.5"}, {}},
      {"refresh: enabled without an address", fake(FakeAdapter::enabled, std::nullopt), true, Outcome::kEnabled,
       std::nullopt, {}, FakeAdapter::enabled, {}, {}},
      {"refresh: disabled", fake(FakeAdapter::disabled, "127.0.0.5"), true, Outcome::kDisabled, std::nullopt, {},
       FakeAdapter::disabled, {"❌ 网卡被禁用 (通过devcon)"}, {}},
      {"refresh: missing", fake(FakeAdapter::missing, "127.0.0.5"), true, Outcome::kNotFound, std::nullopt, {},
       FakeAdapter::missing, {"❌ 未检测到网卡存在"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolsDir dir(c.sys);
    ASSERT_TRUE(dir.ok());
    Recorded rec;
    Env env = real_env(rec);
    std::optional<AdapterReport> report = c.refresh ? refresh_in_thread(env) : init_in_thread(env);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_EQ(report->ip, c.ip);
    EXPECT_EQ(rec.sleeps, c.sleeps);
    EXPECT_EQ(fakes::fake_adapter_state(dir.path()), c.after);
    for (const auto& line : c.logged) {
      // Lines ending in ": " carry tool text after them.
      bool found = line.size() > 2 && line.compare(line.size() - 2, 2, ": ") == 0
                       ? std::any_of(rec.logs.begin(), rec.logs.end(),
                                     [&](const std::string& l) { return l.rfind(line, 0) == 0; })
                       : has(rec.logs, line);
      EXPECT_TRUE(found) << line;
    }
    Lines calls = dir.calls();
    for (const auto& call : c.called) EXPECT_TRUE(has(calls, call)) << call;
    if (c.refresh) {
      for (const auto& call : calls) {
        EXPECT_TRUE(call.find(" enable") == std::string::npos && call.find("install") == std::string::npos &&
                    call.find(" set ") == std::string::npos)
            << call;
      }
    }
    if (HasFailure()) {
      std::cerr << "log of " << c.name << ":\n";
      for (const auto& l : rec.logs) std::cerr << "  " << l << "\n";
      break;
    }
  }
}

}  // namespace
}  // namespace orv::adapter
