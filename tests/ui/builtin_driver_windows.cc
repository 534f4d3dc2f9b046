// The loopback adapter installed and removed by the program's own device
// installation step, through the real Orrinvale window under Wine, on a PC
// without devcon:
//   builtin_driver.exe APP_DIR STATE_DIR SYNC_DIR
// APP_DIR holds a copy of Orrinvale.exe and is the folder it starts in; no
// devcon.exe stands there or anywhere else. The stand-ins for Windows' own
// tools (tests/support/fake_tool_windows.cc) go into the system folder with
// their state in STATE_DIR and show no adapter; a stand-in netloop.inf goes
// into the Windows folder's inf folder. The driver runs the window twice:
// once with pnputil failing, once with pnputil "succeeding" the way it does
// on Windows for this adapter, staging the driver package and creating no
// device. Each time it checks that the bring-up installs the adapter by the
// built-in step, that a refresh finds it through the network adapter class
// key, and that removal takes it away again.
//
// SYNC_DIR carries requests to the calling script: the driver writes
// NAME.req and waits for NAME.done; for "reg-…" requests the script leaves
// the output of "reg query" on the network adapter class key in NAME.txt.
//
// Prints one line per check, figures as "NAME_ms VALUE" and a summary.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "platform/fs.h"
#include "platform/os_version.h"
#include "tests/support/fake_tools.h"
#include "tests/support/stand_in_inf.h"
#include "app/win32/control_ids.h"
#include "platform/devices.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "tests/ui/driver.h"

namespace {

using namespace orv::app::win32;
using namespace orv::uitest;
using orv::text::narrow;
using orv::text::widen;
namespace fakes = orv::adapter::fakes;

constexpr const auto& kDescription = orv::testing::kLoopbackDescription;
using orv::testing::stand_in_inf;
constexpr wchar_t kNetClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kBackupShown[] = "169.254.100.100 (备用)";
constexpr char kRemoveQuestion[] = "确定要卸载虚拟网卡吗？\n卸载后需要重新安装才能使用。";

void note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

std::wstring inf_path() {
  wchar_t dir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\inf\\netloop.inf";
}

// Subkeys of the network adapter class key whose DriverDesc names the
// loopback adapter, read straight from the registry.
std::vector<std::string> loopback_class_subkeys() {
  std::vector<std::string> out;
  HKEY cls = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetClassKey, 0, KEY_READ, &cls) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(cls, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    wchar_t desc[512] = {};
    DWORD bytes = sizeof desc - sizeof(wchar_t);
    if (RegGetValueW(cls, name, L"DriverDesc", RRF_RT_REG_SZ, nullptr, desc, &bytes) == ERROR_SUCCESS &&
        narrow(desc) == kDescription) {
      out.push_back(narrow(std::wstring(name, len)));
    }
  }
  RegCloseKey(cls);
  return out;
}

// The same subkeys as "reg query KEY /s" printed them: the last part of each
// key under which a DriverDesc line ends with the loopback description.
std::vector<std::string> loopback_subkeys_in_reg_output(const std::string& output) {
  std::vector<std::string> out;
  std::string key;
  for (const std::string& line : lines_of(output)) {
    if (line.rfind("HKEY_", 0) == 0) {
      key = line.substr(line.find_last_of('\\') + 1);
    } else if (line.find("DriverDesc") != std::string::npos && line.size() >= sizeof kDescription - 1 &&
               line.compare(line.size() - (sizeof kDescription - 1), std::string::npos, kDescription) == 0) {
      out.push_back(key);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s.empty() ? "none" : s;
}

// Asks the script to run "reg query" on the class key; its output.
std::optional<std::string> reg_query_by_script(const std::wstring& sync_dir, const std::string& name) {
  std::wstring base = sync_dir + L"\\" + widen(name);
  write_file(base + L".tmp", "reg");
  MoveFileW((base + L".tmp").c_str(), (base + L".req").c_str());
  if (!wait_for([&] { return file_exists(base + L".done"); }, 60000)) return std::nullopt;
  return read_file(base + L".txt");
}

// The log control's lines with the time each was first seen. The log only
// grows, so a line's place never changes.
class LogWatch {
 public:
  struct Line {
    std::string text;
    double ms;  // on the session's clock
  };

  LogWatch(HWND log, const Stopwatch& clock) : log_(log), clock_(clock) {}

  void poll() {
    std::vector<std::string> now = lines_of(text_of(log_));
    double t = clock_.ms();
    for (std::size_t i = lines_.size(); i < now.size(); ++i) lines_.push_back({now[i], t});
  }

  const std::vector<Line>& lines() const { return lines_; }

  // Index of the first line at or after `from` that `match` accepts; -1 if none.
  int find(std::size_t from, const std::function<bool(const std::string&)>& match) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i].text)) return static_cast<int>(i);
    }
    return -1;
  }

  std::string dump(std::size_t from) const {
    std::string s;
    for (std::size_t i = from; i < lines_.size(); ++i) s += "\n    | " + lines_[i].text;
    return s;
  }

 private:
  HWND log_;
  const Stopwatch& clock_;
  std::vector<Line> lines_;
};

std::function<bool(const std::string&)> is(const std::string& text) {
  return [text](const std::string& line) { return line == text; };
}
std::function<bool(const std::string&)> starts(const std::string& prefix) {
  return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
}

struct Want {
  std::string text;
  bool prefix = false;
};

struct Run {
  const char* name;          // names the figures and prefixes the checks
  bool pnputil_works;        // pnputil exits 0, having staged the package only
  std::string pnputil_line;  // what the log says of pnputil
};

struct BuiltinSession : Session {
  std::wstring app_dir, state_dir, sync_dir;
  Stopwatch clock;
  std::optional<LogWatch> log;

  // Polls `done` every 5 ms, reading the log on the way, so every line's
  // time is known to within a few milliseconds.
  bool wait(const std::function<bool()>& done, int timeout_ms) override {
    Stopwatch w;
    for (;;) {
      log->poll();
      if (done()) return true;
      if (w.ms() > timeout_ms) return false;
      Sleep(5);
    }
  }

  // Waits for a line from `from` on; its index, or -1.
  int wait_line(std::size_t from, const std::function<bool(const std::string&)>& match, int timeout_ms) {
    int at = -1;
    wait([&] { return (at = log->find(from, match)) >= 0; }, timeout_ms);
    return at;
  }

  // Checks that `wants` appear in this order from `from` on; the index of each.
  std::vector<int> expect_in_order(std::size_t from, const std::vector<Want>& wants, const std::string& what) {
    std::vector<int> at;
    std::size_t next = from;
    std::string missing;
    for (const Want& w : wants) {
      int i = log->find(next, w.prefix ? starts(w.text) : is(w.text));
      at.push_back(i);
      if (i < 0) {
        if (missing.empty()) missing = "\"" + w.text + (w.prefix ? "…" : "") + "\" not found in order";
        continue;
      }
      next = static_cast<std::size_t>(i) + 1;
    }
    checks.expect(missing.empty(), what, missing.empty() ? "" : missing + "; log:" + log->dump(from));
    return at;
  }

  void expect_no_line(std::size_t from, const std::function<bool(const std::string&)>& match, const std::string& what) {
    int i = log->find(from, match);
    checks.expect(i < 0, what, i < 0 ? "" : log->lines()[i].text);
  }

  double seen_ms(int index) const { return log->lines()[static_cast<std::size_t>(index)].ms; }

  void expect_texts(const std::string& status, const std::string& ip, const std::string& line,
                    const std::string& what) {
    bool shown = wait([&] { return text(kIdStatus) == line && text(kIdAdapterStatus) == status; }, 5000) &&
                 text(kIdAdapterIp) == ip;
    checks.expect(
        shown, what + ": shows \"" + status + "\", \"" + ip + "\", \"" + line + "\"",
        shown ? ""
              : "got \"" + text(kIdAdapterStatus) + "\", \"" + text(kIdAdapterIp) + "\", \"" + text(kIdStatus) + "\"");
  }

  std::vector<std::string> tool_calls() const { return fakes::tool_calls(std::filesystem::path(state_dir)); }

  void expect_no_devcon_ran(const std::string& what) {
    std::string ran;
    for (const std::string& c : tool_calls()) {
      if (c.rfind("devcon", 0) == 0) ran += " [" + c + "]";
    }
    checks.expect(ran.empty(), what + ": devcon never ran", ran);
  }

  std::vector<std::string> devices_found() {
    std::vector<std::string> ids;
    orv::dev::FindResult found = orv::dev::system_manager()->find();
    for (const orv::dev::Device& d : found.devices) ids.push_back(d.instance_id + (d.present ? "" : " (absent)"));
    return ids;
  }
};

// Puts the system into the state "no loopback adapter, no devcon".
bool prepare(BuiltinSession& s, const Run& run) {
  orv::dev::Result cleaned = orv::dev::system_manager()->remove_all();
  if (!s.checks.expect(cleaned.ok, std::string(run.name) + ": no loopback device left from earlier", cleaned.error)) {
    return false;
  }
  fakes::FakeSystem sys;
  sys.adapter = fakes::FakeAdapter::missing;
  sys.ip.reset();
  sys.has_devcon = false;
  sys.enable_works = false;
  sys.install_works = run.pnputil_works;
  sys.pnputil_creates_adapter = false;
  sys.program_dir = std::filesystem::path(s.app_dir);
  bool ok = fakes::write_fake_tools(std::filesystem::path(s.state_dir), sys);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(inf_path()).parent_path(), ec);
  write_file(inf_path(), stand_in_inf());
  ok &= read_file(inf_path()) == stand_in_inf();
  ok &= !file_exists(s.app_dir + L"\\devcon.exe");
  s.checks.expect(ok, std::string(run.name) + ": stand-in tools without devcon, stand-in netloop.inf");
  s.checks.expect(loopback_class_subkeys().empty() && s.devices_found().empty(),
                  std::string(run.name) + ": no loopback adapter before the start",
                  joined(loopback_class_subkeys()) + " / " + joined(s.devices_found()));
  return ok;
}

// Bring-up: missing, installed by the built-in step, then Wine's enable fails.
void check_bring_up(BuiltinSession& s, const Run& run, const std::string& tag) {
  const Stopwatch& clock = s.clock;
  double shown_ms = clock.ms();
  const std::string outcome = "❌ 安装后启用失败，使用备用IP";
  bool ended = s.wait([&] { return s.text(kIdAdapterStatus) != "正在检查..."; }, 180000) &&
               s.wait_line(0, is(outcome), 5000) >= 0;
  s.log->poll();
  s.checks.expect(ended, tag + "bring-up ends",
                  ended ? "" : "status \"" + s.text(kIdAdapterStatus) + "\"; log:" + s.log->dump(0));
  if (!ended) return;

  std::vector<int> at = s.expect_in_order(
      0,
      {{"🔄 初始化网络适配器..."},
       {"❌ 未检测到网卡存在"},
       {"❌ 未找到虚拟网卡，尝试安装..."},
       {"🔧 正在安装虚拟网卡..."},
       {"❌ 未检测到网卡存在"},
       {"devcon安装失败:", true},
       {run.pnputil_line, !run.pnputil_works},
       {"✅ 内置方式安装成功"}},
      tag + "bring-up finds no adapter and installs it by the built-in step after devcon and pnputil");
  s.expect_no_line(0, is("✅ pnputil安装成功"), tag + "pnputil's exit code alone is not taken for an install");
  s.expect_no_line(0, starts("内置方式安装失败"), tag + "no built-in install failure");
  s.expect_no_line(0, starts("⚠️ 系统要求重新启动"), tag + "Wine asks for no restart");
  if (at[6] >= 0 && at[7] >= 0) {
    figure(std::string(run.name) + ".install_in_window_ms", s.seen_ms(at[7]) - s.seen_ms(at[6]));
  }

  // Wine takes no class install parameters, so the property change that
  // enables a device fails there; on Windows it enables the adapter.
  std::vector<int> en =
      s.expect_in_order(static_cast<std::size_t>(std::max(at[7], 0)),
                        {{"🔧 正在启用网卡..."},
                         {"⚠️ devcon启用失败:", true},
                         {"⚠️ 内置方式启用失败:", true},
                         {"❌ 启用网卡失败"},
                         {outcome}},
                        tag + "enable after install: devcon, netsh, then the built-in step (fails under Wine)");
  if (en[2] >= 0) {
    const std::string& line = s.log->lines()[static_cast<std::size_t>(en[2])].text;
    note("Wine: " + line);
    // Wine's failing call sets no error; the device enumeration's last
    // code is no reason to give.
    s.checks.expect(line.find(orv::win::error_text(ERROR_NO_MORE_ITEMS)) == std::string::npos,
                    tag + "the built-in enable failure gives no left-over error text", line);
  }
  if (en[4] >= 0) figure(std::string(run.name) + ".bringup_ms", s.seen_ms(en[4]) - shown_ms);
  s.expect_texts("启用失败", kBackupShown, "使用备用IP", tag + "after bring-up");
  s.checks.expect(find_top_window(s.pid, L"#32770", L"虚拟网卡问题") == nullptr,
                  tag + "no \"虚拟网卡问题\" box: the install worked");

  std::vector<std::string> calls = s.tool_calls();
  const std::string inf = orv::fs::path_to_utf8(orv::proc::tool_folders().windows) + orv::adapter::INF_SUBPATH;
  bool once =
      std::count(calls.begin(), calls.end(), orv::adapter::pnputil_install(orv::os::running_version(), inf)) == 1;
  s.checks.expect(once, tag + "pnputil asked once to add the driver", once ? "" : joined(calls));
  s.expect_no_devcon_ran(tag + "bring-up");

  // The device and its driver key, as the system's own interfaces show them.
  std::vector<std::string> subkeys = loopback_class_subkeys();
  s.checks.expect(subkeys.size() == 1, tag + "one class subkey holds DriverDesc \"" + std::string(kDescription) + "\"",
                  joined(subkeys));
  std::optional<std::string> reg = reg_query_by_script(s.sync_dir, "reg-" + std::string(run.name) + "-installed");
  std::vector<std::string> by_reg = reg ? loopback_subkeys_in_reg_output(*reg) : std::vector<std::string>{};
  s.checks.expect(reg && by_reg == subkeys, tag + "\"reg query\" on the class key shows the same subkey",
                  reg ? joined(by_reg) : "the script gave no answer");
  std::vector<std::string> devices = s.devices_found();
  s.checks.expect(devices.size() == 1 && devices[0].rfind("ROOT\\NET\\", 0) == 0,
                  tag + "one root-enumerated network device", joined(devices));
  if (!subkeys.empty() && !devices.empty()) {
    note("installed: " + devices[0] + ", driver key Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + subkeys[0]);
  }
}

// Refresh: the registry source finds the adapter.
void check_refresh_finds_it(BuiltinSession& s, const std::string& tag) {
  std::size_t from = s.log->lines().size();
  s.click(kIdRefresh);
  int begun = s.wait_line(from, is("🔄 刷新网卡状态..."), 10000);
  int done = begun < 0 ? -1 : s.wait_line(static_cast<std::size_t>(begun), starts("⚠️ 网卡被禁用"), 60000);
  if (!s.checks.expect(done >= 0, tag + "refresh ends", done >= 0 ? "" : s.log->dump(from))) return;
  // Wine reports the device neither started nor failed, so the enabled
  // probe cannot tell and the refresh reads the adapter as disabled.
  s.expect_in_order(static_cast<std::size_t>(begun),
                    {{"✅ 检测到网卡存在 (通过注册表)"}, {"❓ 无法确定网卡状态"}, {"⚠️ 网卡被禁用"}},
                    tag + "refresh finds the adapter through the registry");
  s.expect_no_line(static_cast<std::size_t>(begun), starts("✅ 检测到网卡存在 (通过wmic)"),
                   tag + "wmic's stand-in shows no adapter");
  s.expect_texts("已禁用", "无", "网卡被禁用", tag + "after refresh");
}

void check_removal(BuiltinSession& s, const Run& run, const std::string& tag) {
  std::size_t from = s.log->lines().size();
  s.click(kIdRemove);
  s.answer_box("确认卸载", kRemoveQuestion, IDYES, 10000, tag + "removal");
  bool done = s.answer_box("卸载完成", "虚拟网卡已成功卸载！", IDOK, 60000, tag + "removal succeeds");
  s.log->poll();
  std::vector<int> at =
      s.expect_in_order(from, {{"🗑️ 正在卸载虚拟网卡..."}, {"✅ 内置方式卸载成功"}, {"✅ 虚拟网卡已卸载"}},
                        tag + "removal by the built-in step after devcon");
  s.expect_no_line(from, starts("内置方式卸载失败"), tag + "no built-in removal failure");
  s.expect_no_line(from, is("❌ 虚拟网卡卸载失败"), tag + "no removal failure");
  if (at[0] >= 0 && at[1] >= 0) {
    figure(std::string(run.name) + ".removal_in_window_ms", s.seen_ms(at[1]) - s.seen_ms(at[0]));
  }
  if (done) s.expect_texts("未安装", "无", "网卡已卸载", tag + "after removal");
  s.expect_no_devcon_ran(tag + "removal");

  s.checks.expect(loopback_class_subkeys().empty(), tag + "the class key no longer lists the adapter",
                  joined(loopback_class_subkeys()));
  std::optional<std::string> reg = reg_query_by_script(s.sync_dir, "reg-" + std::string(run.name) + "-removed");
  s.checks.expect(reg && loopback_subkeys_in_reg_output(*reg).empty(),
                  tag + "\"reg query\" on the class key shows no loopback adapter",
                  reg ? joined(loopback_subkeys_in_reg_output(*reg)) : "the script gave no answer");
  s.checks.expect(s.devices_found().empty(), tag + "no loopback device left", joined(s.devices_found()));

  // And the program agrees.
  from = s.log->lines().size();
  s.click(kIdRefresh);
  int begun = s.wait_line(from, is("🔄 刷新网卡状态..."), 10000);
  int gone = begun < 0 ? -1 : s.wait_line(static_cast<std::size_t>(begun), is("❌ 未找到网卡"), 60000);
  s.checks.expect(gone >= 0, tag + "a refresh after removal finds no adapter", gone >= 0 ? "" : s.log->dump(from));
  if (gone >= 0) s.expect_texts("未安装", "无", "网卡未安装", tag + "refresh after removal");
}

void run_once(BuiltinSession& s, const Run& run) {
  const std::string tag = std::string(run.name) + ": ";
  std::printf("== %s\n", run.name);
  if (!prepare(s, run)) return;
  Launched app;
  if (!s.start(s.app_dir + L"\\Orrinvale.exe", s.app_dir, app, tag + "main window shown")) {
    if (app.ok) TerminateProcess(app.pi.hProcess, 1);
    return;
  }
  s.log.emplace(s.item(kIdLog), s.clock);

  check_bring_up(s, run, tag);
  check_refresh_finds_it(s, tag);
  check_removal(s, run, tag);

  PostMessageW(s.main, WM_CLOSE, 0, 0);
  long code = wait_exit(app.pi.hProcess, 15000);
  if (code == -1) TerminateProcess(app.pi.hProcess, 1);
  s.checks.expect(code == 0, tag + "window closes, exit status 0", std::to_string(code));
  s.log.reset();
}

// The device step alone, called here without the window: one install and
// one removal through the same interface the program uses.
void direct_figures(BuiltinSession& s) {
  auto m = orv::dev::system_manager();
  write_file(inf_path(), stand_in_inf());
  Stopwatch w;
  orv::dev::Result installed = m->install(narrow(inf_path()));
  double install_ms = w.ms();
  Stopwatch w2;
  orv::dev::Result removed = m->remove_all();
  double remove_ms = w2.ms();
  s.checks.expect(installed.ok && removed.ok && removed.devices == 1,
                  "device step called directly installs and removes", installed.error + removed.error);
  if (installed.ok) figure("direct.install_ms", install_ms);
  if (removed.ok) figure("direct.removal_ms", remove_ms);
}

// What the failed devcon call costs before the built-in removal starts: the
// same command line through the same runner, from the program's folder.
void devcon_missing_figure(const BuiltinSession& s) {
  SetCurrentDirectoryW(s.app_dir.c_str());
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    Stopwatch w;
    orv::proc::CommandResult r = orv::proc::run_command("devcon remove *msloop", 30);
    ms.push_back(w.ms());
    if (r.code == 0) return;
  }
  std::sort(ms.begin(), ms.end());
  figure("devcon_missing_call_ms", ms[1]);
}

int run(const std::vector<std::wstring>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: builtin_driver APP_DIR STATE_DIR SYNC_DIR\n");
    return 2;
  }
  BuiltinSession s;
  s.app_dir = args[0];
  s.state_dir = args[1];
  s.sync_dir = args[2];
  const Run runs[] = {
      {"pnputil_fails", false, "pnputil安装失败:"},
      {"pnputil_stages_only", true, "⚠️ pnputil已添加驱动程序，但未创建网卡"},
  };
  for (const Run& run : runs) run_once(s, run);
  direct_figures(s);
  devcon_missing_figure(s);
  orv::dev::system_manager()->remove_all();
  DeleteFileW(inf_path().c_str());
  std::printf("%d passed, %d failed\n", s.checks.passed, s.checks.failed);
  return s.checks.failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return driver_main(argc, argv, run); }
