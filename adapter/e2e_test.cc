// Bring-up and refresh through the real command runner and cmd.exe, against
// the fake tools of fake_tools.h. Only the sleeps are shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "adapter/adapter.h"
#include "tests/support/fake_tools.h"
#include "tests/support/prereq.h"
#include "platform/fs.h"

namespace orv::adapter {
namespace {

namespace fs = std::filesystem;
using fakes::FakeAdapter;
using fakes::FakeSystem;
using Lines = std::vector<std::string>;

// For a failure's detail: one line each.
std::string lines_text(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// A state folder for the stand-ins, current while the test runs; devcon.exe
// stands beside the test program, as it would beside Orrinvale.exe.
class FakeToolsDir {
 public:
  explicit FakeToolsDir(FakeSystem sys) {
    dir_ = fs::temp_directory_path() /
           ("orv-fakes-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    sys.program_dir = orv::fs::executable_dir();
    ok_ = fakes::write_fake_tools(dir_, sys);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~FakeToolsDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
    fs::remove(orv::fs::executable_dir() / "devcon.exe", ec);
  }
  bool ok() const { return ok_; }
  const fs::path& path() const { return dir_; }
  Lines calls() const { return fakes::tool_calls(dir_); }
  Lines paths() const { return fakes::tool_paths(dir_); }

 private:
  fs::path dir_, previous_;
  bool ok_ = false;
};

struct Recorded {
  std::mutex m;
  Lines logs;
  std::vector<double> sleeps;
};

// The real tools, registry, Windows folder and version; the log and the
// sleeps are recorded.
Env real_env(Recorded& rec) {
  const proc::ToolFolders folders = proc::tool_folders();
  Env env;
  env.run = tool_runner(folders);
  env.registry = read_adapter_class;
  env.windows_folder = orv::fs::path_to_utf8(folders.windows);
  env.os_version = os::running_version();
  env.log = [&rec](const std::string& line) {
    std::lock_guard<std::mutex> hold(rec.m);
    rec.logs.push_back(line);
  };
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

FakeSystem fake(FakeAdapter adapter, std::optional<std::string> ip, bool enable_works = true, bool install_works = true,
                bool has_devcon = true) {
  FakeSystem sys;
  sys.adapter = adapter;
  sys.ip = std::move(ip);
  sys.enable_works = enable_works;
  sys.install_works = install_works;
  sys.has_devcon = has_devcon;
  return sys;
}

// The driver file as the program names it: below the Windows folder that
// the system reports (Wine's is "C:\\windows").
std::string system_inf() { return orv::fs::path_to_utf8(proc::tool_folders().windows) + INF_SUBPATH; }

const std::string kNetshSet = "netsh interface set interface name=\"Microsoft Loopback 1\" admin=enabled";

// Wine runs its own netsh, ipconfig, wmic and pnputil unless told to prefer
// the files in the system folder when it starts.
void expect_stand_ins_answer() {
  FakeToolsDir dir(fake(FakeAdapter::enabled, "127.0.0.2"));
  ASSERT_TRUE(dir.ok());
  tool_runner(proc::tool_folders())("ipconfig /all", 10);
  ASSERT_TRUE(has(dir.calls(), "ipconfig /all"))
      << "Wine ran its built-in ipconfig, not the stand-in: start Wine with "
         "WINEDLLOVERRIDES=netsh.exe,ipconfig.exe,wmic.exe,pnputil.exe=n (scripts/lib/wine.sh does)";
}

// The stand-ins print what Chinese Windows prints, in its console code page;
// cmake/run_emulated_test.sh runs these suites under a Chinese locale.
bool chinese_console() { return proc::console_code_page() == 936; }

TEST(ChineseWindowsEndToEnd, BringUpAndRefreshThroughCmd) {
  if (!chinese_console()) ORV_SKIP_OR_FAIL_UNDER_CI("needs OEM code page 936 (Wine: LC_ALL=zh_CN.UTF-8)");
  expect_stand_ins_answer();
  if (HasFatalFailure()) return;
  const EndToEndCase cases[] = {
      {"A1 enabled with a loopback address",
       fake(FakeAdapter::enabled, "127.0.0.2"),
       false,
       Outcome::kEnabled,
       "127.0.0.2",
       {},
       FakeAdapter::enabled,
       {"✅ 检测到网卡存在 (通过devcon)", "✅ 网卡已启用 (通过devcon)", "✅ 获取到网卡IP: 127.0.0.2"},
       {"devcon find *msloop", "devcon status *msloop", "ipconfig /all"}},
      {"A2 enabled without an address",
       fake(FakeAdapter::enabled, std::nullopt),
       false,
       Outcome::kEnabled,
       std::nullopt,
       {},
       FakeAdapter::enabled,
       {"✅ 网卡已启用 (通过devcon)"},
       {}},
      {"B1 disabled, devcon enables",
       fake(FakeAdapter::disabled, "127.0.0.3"),
       false,
       Outcome::kEnabledAfterEnable,
       "127.0.0.3",
       {2},
       FakeAdapter::enabled,
       {"❌ 网卡被禁用 (通过devcon)", "✅ devcon启用成功"},
       {"devcon enable *msloop"}},
      {"B1 without devcon: netsh enables the three-word name",
       fake(FakeAdapter::disabled, "169.254.44.5", true, true, false),
       false,
       Outcome::kEnabledAfterEnable,
       "169.254.44.5",
       {2},
       FakeAdapter::enabled,
       {"✅ 检测到网卡存在 (通过wmic)", "❌ 网卡被禁用 (通过netsh)", "✅ netsh启用成功: Microsoft Loopback 1",
        "✅ 网卡已启用 (通过netsh)"},
       {kNetshSet}},
      {"B3 disabled, enable fails",
       fake(FakeAdapter::disabled, "127.0.0.3", false),
       false,
       Outcome::kEnableFailed,
       std::nullopt,
       {},
       FakeAdapter::disabled,
       {"⚠️ devcon启用失败: ", "❌ 启用网卡失败"},
       {"devcon enable *msloop", kNetshSet}},
      {"C1 missing, installed and enabled",
       fake(FakeAdapter::missing, "127.0.0.4"),
       false,
       Outcome::kEnabledAfterInstall,
       "127.0.0.4",
       {3, 2},
       FakeAdapter::enabled,
       {"❌ 未检测到网卡存在", "✅ devcon安装成功", "✅ devcon启用成功"},
       {"devcon install \"" + system_inf() + "\" *msloop"}},
      {"C4 missing, install fails",
       fake(FakeAdapter::missing, "127.0.0.4", true, false),
       false,
       Outcome::kInstallFailed,
       std::nullopt,
       {},
       FakeAdapter::missing,
       {"devcon安装失败: ", "pnputil安装失败: "},
       {pnputil_install(os::running_version(), system_inf())}},
      {"refresh: enabled with an address",
       fake(FakeAdapter::enabled, "127.0.0.5"),
       true,
       Outcome::kEnabled,
       "127.0.0.5",
       {},
       FakeAdapter::enabled,
       {"✅ 获取到网卡IP: 127.0.0.5"},
       {}},
      {"refresh: enabled without an address",
       fake(FakeAdapter::enabled, std::nullopt),
       true,
       Outcome::kEnabled,
       std::nullopt,
       {},
       FakeAdapter::enabled,
       {},
       {}},
      {"refresh: disabled",
       fake(FakeAdapter::disabled, "127.0.0.5"),
       true,
       Outcome::kDisabled,
       std::nullopt,
       {},
       FakeAdapter::disabled,
       {"❌ 网卡被禁用 (通过devcon)"},
       {}},
      {"refresh: missing",
       fake(FakeAdapter::missing, "127.0.0.5"),
       true,
       Outcome::kNotFound,
       std::nullopt,
       {},
       FakeAdapter::missing,
       {"❌ 未检测到网卡存在"},
       {}},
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
      EXPECT_TRUE(found) << line << "\nlogged:\n"
                         << lines_text(rec.logs) << "tools called:\n"
                         << lines_text(dir.calls());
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

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Look-alikes of Windows' own tools in the program's folder, which is also
// the current folder: cmd would find them there before the system's. The
// .exe ones are the stand-in, which logs the path it ran from; the .bat ones
// leave a marker.
class Planted {
 public:
  Planted(fs::path dir, bool with_exe) : dir_(std::move(dir)) {
    std::error_code ec;
    for (const char* tool : kTools) {
      if (with_exe) {
        ok_ &= fs::copy_file(fakes::stand_in_exe(), dir_ / (std::string(tool) + ".exe"),
                             fs::copy_options::overwrite_existing, ec);
      }
      std::ofstream(dir_ / (std::string(tool) + ".bat"), std::ios::binary)
          << "@echo ran>\"%~dp0" << tool << ".bat.ran\"\r\n@exit /b 0\r\n";
    }
  }
  ~Planted() {
    std::error_code ec;
    for (const char* tool : kTools) {
      for (const char* ext : {".exe", ".bat", ".bat.ran"}) fs::remove(dir_ / (std::string(tool) + ext), ec);
    }
  }
  bool ok() const { return ok_; }
  Lines markers() const {
    Lines found;
    std::error_code ec;
    for (const char* tool : kTools) {
      if (fs::exists(dir_ / (std::string(tool) + ".bat.ran"), ec)) found.push_back(std::string(tool) + ".bat");
    }
    return found;
  }
  static constexpr const char* kTools[] = {"netsh", "ipconfig", "wmic", "pnputil"};

 private:
  fs::path dir_;
  bool ok_ = true;
};

TEST(ChineseWindowsEndToEnd, LookAlikesOfSystemToolsInTheProgramFolderNeverRun) {
  if (!chinese_console()) ORV_SKIP_OR_FAIL_UNDER_CI("needs OEM code page 936 (Wine: LC_ALL=zh_CN.UTF-8)");
  expect_stand_ins_answer();
  if (HasFatalFailure()) return;
  const fs::path program = orv::fs::executable_dir();
  const fs::path system = proc::tool_folders().system;
  const std::map<std::string, std::string> expected_path = {
      {"netsh", lower(orv::fs::path_to_utf8(system / "netsh.exe"))},
      {"ipconfig", lower(orv::fs::path_to_utf8(system / "ipconfig.exe"))},
      {"pnputil", lower(orv::fs::path_to_utf8(system / "pnputil.exe"))},
      {"wmic", lower(orv::fs::path_to_utf8(system / "wbem" / "wmic.exe"))},
  };
  struct Case {
    const char* name;
    FakeSystem sys;
    bool refresh;
  };
  // Without devcon every source of the probes is asked: wmic, netsh, ipconfig;
  // a missing adapter is installed with pnputil.
  const Case cases[] = {
      {"bring-up: disabled, netsh enables", fake(FakeAdapter::disabled, "127.0.0.3", true, true, false), false},
      {"bring-up: missing, pnputil installs", fake(FakeAdapter::missing, "127.0.0.4", true, true, false), false},
      {"refresh", fake(FakeAdapter::enabled, "127.0.0.5", true, true, false), true},
  };
  std::map<std::string, int> ran;
  auto run_cases = [&](const Planted& planted) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FakeToolsDir dir(c.sys);
      ASSERT_TRUE(dir.ok());
      fs::current_path(program);
      Recorded rec;
      Env env = real_env(rec);
      std::optional<AdapterReport> report = c.refresh ? refresh_in_thread(env) : init_in_thread(env);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->ip, c.sys.ip);
      EXPECT_EQ(planted.markers(), Lines{});
      for (const std::string& line : dir.paths()) {
        std::string tool = line.substr(0, line.find('|'));
        std::string path = lower(line.substr(line.find('|') + 1));
        auto want = expected_path.find(tool);
        if (want == expected_path.end()) continue;  // devcon
        ++ran[tool];
        EXPECT_EQ(path, want->second) << tool << " ran from elsewhere";
      }
    }
  };
  // cmd takes an .exe before a .bat of the same name, so the .bat ones get a turn alone.
  for (bool with_exe : {true, false}) {
    SCOPED_TRACE(with_exe ? "look-alikes .exe and .bat" : "look-alikes .bat only");
    Planted planted(program, with_exe);
    ASSERT_TRUE(planted.ok());
    run_cases(planted);
  }
  for (const auto& [tool, path] : expected_path) EXPECT_GT(ran[tool], 0) << tool << " never ran";
}

// devcon away from the program: cmd, given the bare name, would take
// devcon.com, .bat or .cmd from the current folder or a folder of PATH. Only
// a devcon.exe there may run. The .com look-alike is the stand-in, which logs
// the path it ran from; the .bat and .cmd ones leave a marker. cmd takes .com
// before .exe before .bat before .cmd, so each look-alike also gets a turn alone.
TEST(DevconLookup, OnlyDevconExeRunsFromTheCurrentFolderOrThePath) {
  FakeSystem sys = fake(FakeAdapter::enabled, "127.0.0.2", true, true, /*has_devcon=*/false);
  FakeToolsDir dir(sys);
  ASSERT_TRUE(dir.ok());
  const fs::path current = dir.path() / "current";
  const fs::path on_path = dir.path() / "on path";
  std::error_code ec;
  for (const fs::path& folder : {current, on_path}) fs::create_directories(folder, ec);
  const char* saved = std::getenv("PATH");
  const std::string keep = saved ? saved : "";
  _putenv_s("PATH", (orv::fs::path_to_utf8(on_path) + ";" + keep).c_str());
  fs::current_path(current);

  auto plant = [&](const fs::path& folder, const std::string& ext) {
    if (ext == ".com" || ext == ".exe") {
      return fs::copy_file(fakes::stand_in_exe(), folder / ("devcon" + ext), fs::copy_options::overwrite_existing, ec);
    }
    std::ofstream(folder / ("devcon" + ext), std::ios::binary)
        << "@echo ran>\"%~dp0devcon" << ext << ".ran\"\r\n@exit /b 0\r\n";
    return true;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> files;
    std::optional<fs::path> ran;  // the devcon.exe that must have run; none: nothing may run
  };
  const std::vector<std::pair<fs::path, std::string>> all = {{current, ".com"}, {current, ".bat"}, {current, ".cmd"},
                                                             {on_path, ".com"}, {on_path, ".bat"}, {on_path, ".cmd"}};
  auto with = [&](std::vector<std::pair<fs::path, std::string>> extra) {
    extra.insert(extra.end(), all.begin(), all.end());
    return extra;
  };
  const Case cases[] = {
      {"every look-alike, no devcon.exe", all, std::nullopt},
      {".com in the current folder", {{current, ".com"}}, std::nullopt},
      {".bat in the current folder", {{current, ".bat"}}, std::nullopt},
      {".cmd in the current folder", {{current, ".cmd"}}, std::nullopt},
      {".com on the path", {{on_path, ".com"}}, std::nullopt},
      {".bat on the path", {{on_path, ".bat"}}, std::nullopt},
      {".cmd on the path", {{on_path, ".cmd"}}, std::nullopt},
      {"devcon.exe on the path", with({{on_path, ".exe"}}), on_path / "devcon.exe"},
      {"devcon.exe in the current folder first", with({{current, ".exe"}, {on_path, ".exe"}}), current / "devcon.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {current, on_path}) {
      for (const char* name :
           {"devcon.com", "devcon.exe", "devcon.bat", "devcon.cmd", "devcon.bat.ran", "devcon.cmd.ran"}) {
        fs::remove(folder / name, ec);
      }
    }
    for (const auto& [folder, ext] : c.files) ASSERT_TRUE(plant(folder, ext)) << ext;
    fs::remove(dir.path() / "paths.log", ec);
    proc::CommandResult r = tool_runner(proc::tool_folders())("devcon find *msloop", 10);
    Lines devcon_paths;
    for (const std::string& line : dir.paths()) {
      if (line.rfind("devcon|", 0) == 0) devcon_paths.push_back(lower(line.substr(7)));
    }
    if (c.ran) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(devcon_paths, Lines{lower(orv::fs::path_to_utf8(*c.ran))});
    } else {
      EXPECT_NE(r.code, 0);
      EXPECT_EQ(devcon_paths, Lines{});
    }
    for (const fs::path& folder : {current, on_path}) {
      for (const char* marker : {"devcon.bat.ran", "devcon.cmd.ran"}) {
        EXPECT_FALSE(fs::exists(folder / marker, ec)) << orv::fs::path_to_utf8(folder / marker);
      }
    }
  }
  _putenv_s("PATH", keep.c_str());
  fs::current_path(dir.path());
}

}  // namespace
}  // namespace orv::adapter
