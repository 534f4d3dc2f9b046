// Drives the real Orrinvale window through its menu bar: the connection
// check and its dialog, saving the log through the Save As dialog, the About
// box, the backup address item and the restart, and the menus' access keys.
//
//   menu_driver.exe APP_DIR SYNC_DIR DPI ADDR SERVER_PORT VIN SERVER_EXE VERSION
//
// APP_DIR holds a copy of Orrinvale.exe and is the folder it starts in; the
// driver writes the history (127.0.0.1:SERVER_PORT) and the stand-ins for the
// system tools there, so the bring-up finds a loopback adapter holding ADDR
// (127.0.0.x). The driver starts SERVER_EXE (vehicle-sim) on
// 127.0.0.1:SERVER_PORT answering with VIN, and ends it for the check against
// a server that is gone. VERSION is what the About box must show. Menu items
// are sent as WM_COMMAND by their documented IDs; common dialogs are driven
// through their controls. Pauses work as in ui_driver: SYNC_DIR\NAME.req
// ("x y w h"), then NAME.done. Prints one line per check, the figures
// ("NAME_ms N") and a summary.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/texts.h"
#include "tests/support/fake_tools.h"
#include "app/win32/control_ids.h"
#include "platform/net.h"
#include "platform/text.h"
#include "tests/ui/driver.h"

namespace {

using namespace orv::app::win32;
using namespace orv::uitest;
namespace texts = orv::texts;
using orv::text::narrow;
using orv::text::widen;
namespace net = orv::net;
namespace fakes = orv::adapter::fakes;

constexpr char kRunningState[] = "正在诊断...";

std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return out;
}

// For a failure's detail: what a dialog holds.
std::string describe_children(HWND parent) {
  std::string out;
  for (HWND c : children(parent)) {
    out += "\n    [" + class_of(c) + " id " + std::to_string(GetDlgCtrlID(c)) + "] \"" + text_of(c) + "\"";
  }
  return out;
}

// vehicle-sim, started by the driver so it can end it.
class Server {
 public:
  bool start(const std::wstring& exe, int port, const std::string& vin) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + exe + L"\" --port " + std::to_wstring(port) + L" --vin " + widen(vin);
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi_)) {
      return false;
    }
    port_ = port;
    return wait_for([&] { return accepts(); }, 20000);
  }
  bool accepts() const {
    net::Socket s = net::open_tcp();
    return net::connect_to(s.get(), *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(port_)), 500);
  }
  void stop() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    pi_ = {};
  }
  ~Server() { stop(); }

 private:
  PROCESS_INFORMATION pi_{};
  int port_ = 0;
};

// One row of the check's dialog as the driver reads it.
struct Row {
  std::string symbol, name, finding;
  bool has_remedy_text = false, has_button = false;
  std::string remedy_text, button;
};

// What a row must show. Findings are regular expressions; an empty remedy
// means the row has no remedy sentence, an empty button no button.
struct Want {
  const char* name;
  const char* symbol;
  std::string finding;
  std::string remedy;
  std::string button;
};

struct MenuSession : Session {
  std::wstring app_dir, sync_dir, exe, server_exe;
  int dpi = 96;
  std::string addr, vin, version;
  int port = 0;
  Server server;

  void command(int id) const { PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  int scale(int px) const { return MulDiv(px, dpi, 96); }
  std::string running_text() const { return "运行中：" + addr + " → 127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> log_lines() const { return split_lines(text(kIdLog), "\r\n"); }
  bool log_has(const std::string& line) const {
    std::vector<std::string> lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  HWND owned_dialog(HWND owner) const { return orv::uitest::owned_dialog(pid, owner); }
  HWND wait_owned_dialog(HWND owner, int timeout_ms) {
    HWND found = nullptr;
    wait([&] { return (found = owned_dialog(owner)) != nullptr; }, timeout_ms);
    return found;
  }
  HWND check_dialog() const { return find_top_window(pid, kCheckDialogClass, L"连接诊断"); }
};

Row read_row(HWND dialog, int i) {
  Row r;
  r.symbol = text_of(GetDlgItem(dialog, check_row_id(i, kCheckSymbol)));
  r.name = text_of(GetDlgItem(dialog, check_row_id(i, kCheckName)));
  r.finding = text_of(GetDlgItem(dialog, check_row_id(i, kCheckFinding)));
  HWND remedy = GetDlgItem(dialog, check_row_id(i, kCheckRemedyText));
  HWND button = GetDlgItem(dialog, check_row_id(i, kCheckRemedyButton));
  r.has_remedy_text = remedy != nullptr;
  r.has_button = button != nullptr;
  if (remedy) r.remedy_text = text_of(remedy);
  if (button) r.button = text_of(button);
  return r;
}

int row_count(HWND dialog) {
  int n = 0;
  while (GetDlgItem(dialog, check_row_id(n, kCheckSymbol))) ++n;
  return n;
}

// The check's log line for a row, as the log area shows it.
std::string log_line_of(const Row& r) {
  std::string line = r.symbol + " " + r.name + "：" + r.finding;
  if (r.has_remedy_text) line += " → " + r.remedy_text;
  return line;
}

// ---- the dialog's geometry -----------------------------------------------------

// Every control of the dialog shows its whole text, lies inside the client
// area and overlaps no other; the dialog lies on the screen.
void check_dialog_fits(MenuSession& s, HWND dialog, const TextMeter& meter, const std::string& when) {
  RECT client{};
  GetClientRect(dialog, &client);
  std::string problems;
  std::vector<std::pair<HWND, RECT>> placed;
  for (HWND c : children(dialog)) {
    if (GetParent(c) != dialog || !IsWindowVisible(c)) continue;
    const int id = GetDlgCtrlID(c);
    const std::string t = text_of(c);
    const bool button = class_of(c) == "Button";
    RECT cr{};
    GetClientRect(c, &cr);
    RECT at = rect_in_parent(c);
    const std::string name = "[" + std::to_string(id) + " \"" + t + "\"";
    bool wrapped = id >= kIdCheckRowFirst && ((id - kIdCheckRowFirst) % kIdCheckRowStride == kCheckFinding ||
                                              (id - kIdCheckRowFirst) % kIdCheckRowStride == kCheckRemedyText);
    if (wrapped) {
      int h = meter.wrapped_height(t, cr.right);
      if (h < 0 || h > cr.bottom) {
        problems += " " + name + " needs " + std::to_string(h) + " px high at " + std::to_string(cr.right) + ", has " +
                    std::to_string(cr.bottom) + "]";
      }
    } else {
      SIZE e = meter.extent(false, t);
      int room = cr.right - (button ? s.scale(6) : 0);
      if (e.cx > room || e.cy > cr.bottom) {
        problems += " " + name + " needs " + std::to_string(e.cx) + "x" + std::to_string(e.cy) + ", has " +
                    std::to_string(room) + "x" + std::to_string(cr.bottom) + "]";
      }
    }
    if (at.left < 0 || at.top < 0 || at.right > client.right || at.bottom > client.bottom) {
      problems += " " + name + " at " + rect_text(at) + " outside the client area " + rect_text(client) + "]";
    }
    for (const auto& [other, r] : placed) {
      RECT both{};
      if (IntersectRect(&both, &r, &at)) {
        problems += " " + name + " overlaps [" + std::to_string(GetDlgCtrlID(other)) + "]";
      }
    }
    placed.emplace_back(c, at);
  }
  s.checks.expect(problems.empty(), when + ": every text of the dialog shows whole, nothing overlaps", problems);
  RECT w{};
  GetWindowRect(dialog, &w);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT& work = mi.rcWork;
  s.checks.expect(w.left >= work.left && w.top >= work.top && w.right <= work.right && w.bottom <= work.bottom,
                  when + ": the dialog lies on the screen", rect_text(w) + " in " + rect_text(work));
}

// ---- the connection check ------------------------------------------------------

struct CheckRun {
  HWND dialog = nullptr;
  double ms = -1;
  bool saw_partial = false;  // rows shown while the check still ran
  std::vector<Row> rows;
};

// Opens the check by its menu ID (or with `press`), waits for its end and
// reads the rows.
CheckRun run_check(MenuSession& s, const std::string& what, const std::function<void()>& press = {}) {
  CheckRun run;
  // An open dialog still shows the last check's end until the new one begins.
  HWND open_before = s.check_dialog();
  Stopwatch w;
  if (press) {
    press();
  } else {
    s.command(kIdMenuConnectionCheck);
  }
  run.dialog = nullptr;
  if (open_before) {
    s.checks.expect(wait_for([&] { return text_of(GetDlgItem(open_before, kIdCheckState)) == kRunningState; }, 10000),
                    what + ": the open dialog starts over");
  }
  bool done = wait_for(
      [&] {
        if (!run.dialog) run.dialog = s.check_dialog();
        if (!run.dialog) return false;
        const std::string state = text_of(GetDlgItem(run.dialog, kIdCheckState));
        const int n = row_count(run.dialog);
        if (state == kRunningState && n > 0 && n < 7) run.saw_partial = true;
        return state.rfind("诊断完成：", 0) == 0;
      },
      30000);
  run.ms = w.ms();
  if (!s.checks.expect(run.dialog != nullptr, what + ": the dialog opens")) return run;
  if (!s.checks.expect(done, what + ": the check finishes within 30 s",
                       text_of(GetDlgItem(run.dialog, kIdCheckState)))) {
    return run;
  }
  for (int i = 0, n = row_count(run.dialog); i < n; ++i) run.rows.push_back(read_row(run.dialog, i));
  return run;
}

void expect_rows(MenuSession& s, const CheckRun& run, const std::vector<Want>& want, const std::string& summary,
                 const std::string& what) {
  if (!s.checks.expect(run.rows.size() == want.size(), what + ": 7 rows", std::to_string(run.rows.size()) + " rows")) {
    return;
  }
  for (size_t i = 0; i < want.size(); ++i) {
    const Row& r = run.rows[i];
    const Want& w = want[i];
    const std::string row = what + ": row " + std::to_string(i) + " " + w.name;
    bool ok = r.name == w.name && r.symbol == w.symbol && std::regex_match(r.finding, std::regex(w.finding)) &&
              r.has_remedy_text == !w.remedy.empty() && r.remedy_text == w.remedy &&
              r.has_button == !w.button.empty() && r.button == w.button;
    s.checks.expect(ok, row + " " + w.symbol,
                    ok ? r.finding
                       : "got " + r.symbol + " " + r.name + " \"" + r.finding + "\" remedy \"" + r.remedy_text +
                             "\" button \"" + r.button + "\"; want " + w.symbol + " /" + w.finding + "/ remedy \"" +
                             w.remedy + "\" button \"" + w.button + "\"");
  }
  s.checks.expect_eq(text_of(GetDlgItem(run.dialog, kIdCheckState)), summary, what + ": the dialog's summary");
  s.checks.expect(s.wait_text(kIdStatus, summary, 2000), what + ": the status line shows the summary",
                  s.text(kIdStatus));
  s.checks.expect(IsWindowEnabled(GetDlgItem(run.dialog, kIdCheckRerun)) != FALSE,
                  what + ": \"重新诊断\" enabled once finished");
  std::string missing;
  for (const Row& r : run.rows) {
    if (!s.log_has(log_line_of(r))) missing += "\n    " + log_line_of(r);
  }
  s.checks.expect(missing.empty() && s.log_has("🔄 开始连接诊断..."), what + ": each row is also a log line", missing);
}

std::vector<Want> rows_running(const MenuSession& s) {
  const std::string addr = std::regex_replace(s.addr, std::regex("\\."), "\\.");
  return {
      {"管理员权限", "✅", "已以管理员身份运行", "", ""},
      {"虚拟网卡", "✅", "已启用，地址 " + addr, "", ""},
      {"服务", "✅", "运行中，" + addr + " 的 UDP 6811 和 TCP 6801 已就绪", "", ""},
      {"车辆发现", "✅", "收到应答，VIN " + s.vin, "", ""},
      // Wine's firewall object lacks the profile call: never a guess.
      {"Windows 防火墙", "❓", "无法读取防火墙状态: .+", "", ""},
      {"远端服务器", "✅", "往返 [0-9]+ ms", "", ""},
      {"远端车辆", "✅", "VIN：" + s.vin + "，与填写的一致", "", ""},
  };
}

// "报文跟踪..." after the check went through the running link: the window
// shows the check's own exchange, and the whole window is on the screen at
// every scaling.
void check_trace_window(MenuSession& s) {
  s.command(kIdMenuTrace);
  HWND trace = wait_top_window(s.pid, kTraceWindowClass, L"报文跟踪", 10000);
  if (!s.checks.expect(trace != nullptr, "报文跟踪... opens the trace window")) return;
  RemoteListView list(GetDlgItem(trace, kIdTraceList));
  s.checks.expect(wait_for([&] { return list.count() > 0; }, 5000), "the trace shows the check's exchange",
                  std::to_string(list.count()) + " rows");
  RECT r{}, work{};
  GetWindowRect(trace, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  s.checks.expect(r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom,
                  "the trace window is on the screen", rect_text(r) + " in " + rect_text(work));
  wait_for([&] { return GetForegroundWindow() == trace; }, 2000);
  Sleep(500);  // drawn, frame and all
  pause_for(s.sync_dir, "trace", trace, s.checks);
  PostMessageW(trace, WM_CLOSE, 0, 0);
  s.checks.expect(wait_for([&] { return !IsWindow(trace); }, 3000), "the trace window closes");
}

void check_connection(MenuSession& s, const TextMeter& meter) {
  // (a) Everything up: the services on ADDR, vehicle-sim behind the server.
  s.click(kIdStart);
  s.checks.expect(s.wait_text(kIdStatus, s.running_text(), 8000), "services running", s.text(kIdStatus));
  pause_for(s.sync_dir, "main-running", s.main, s.checks);
  CheckRun a = run_check(s, "running link");
  if (a.dialog) {
    figure("check_ms", a.ms);
    s.checks.expect(GetWindow(a.dialog, GW_OWNER) == s.main, "the dialog is owned by the main window");
    s.checks.expect(a.saw_partial, "rows show while the check still runs");
    expect_rows(s, a, rows_running(s), "诊断完成：无需处理，1 项无法确定", "running link");
    check_dialog_fits(s, a.dialog, meter, "running link");
    pause_for(s.sync_dir, "check-running", a.dialog, s.checks);
    // "关闭" closes it; the menu brings it back.
    PostMessageW(GetDlgItem(a.dialog, kIdCheckClose), BM_CLICK, 0, 0);
    s.checks.expect(wait_for([&] { return !IsWindow(a.dialog); }, 3000), "\"关闭\" closes the dialog");
  }
  check_trace_window(s);

  // (b) The services stopped.
  s.click(kIdStop);
  s.checks.expect(s.wait_text(kIdStatus, "已停止", 3000), "services stopped", s.text(kIdStatus));
  CheckRun b = run_check(s, "services stopped");
  if (b.dialog) {
    figure("check_stopped_ms", b.ms);
    std::vector<Want> want = rows_running(s);
    want[2] = {"服务", "❌", "服务未启动", "点击「▶ 启动」启动服务。", texts::kStart};
    want[3] = {"车辆发现", "❓", "服务未运行，未检测", "", ""};
    expect_rows(s, b, want, "诊断完成：1 项需处理，2 项无法确定", "services stopped");
    check_dialog_fits(s, b.dialog, meter, "services stopped");
    pause_for(s.sync_dir, "check-stopped", b.dialog, s.checks);
    // The row's remedy button starts the services; "重新诊断" then finds them.
    PostMessageW(GetDlgItem(b.dialog, check_row_id(2, kCheckRemedyButton)), BM_CLICK, 0, 0);
    s.checks.expect(s.wait_text(kIdStatus, s.running_text(), 8000), "the remedy button \"▶ 启动\" starts the services",
                    s.text(kIdStatus));
    CheckRun again =
        run_check(s, "after the remedy", [&] { PostMessageW(GetDlgItem(b.dialog, kIdCheckRerun), BM_CLICK, 0, 0); });
    if (again.dialog) {
      s.checks.expect(again.dialog == b.dialog, "\"重新诊断\" runs again in the same dialog");
      expect_rows(s, again, rows_running(s), "诊断完成：无需处理，1 项无法确定", "after the remedy");
    }
  }

  // (c) The server gone, the services running: the menu brings the open
  // dialog up with the new rows.
  s.server.stop();
  s.checks.expect(!s.server.accepts(), "vehicle-sim stopped");
  CheckRun c = run_check(s, "server stopped");
  if (c.dialog) {
    figure("check_no_server_ms", c.ms);
    std::vector<Want> want = rows_running(s);
    want[5] = {"远端服务器", "❌", "连接 127\\.0\\.0\\.1:" + std::to_string(s.port) + " 失败: .+",
               "检查服务器地址、端口和本机的网络连接。", ""};
    want[6] = {"远端车辆", "❓", "服务器无法连接，未能读取 VIN", "", ""};
    expect_rows(s, c, want, "诊断完成：1 项需处理，2 项无法确定", "server stopped");
    check_dialog_fits(s, c.dialog, meter, "server stopped");
    pause_for(s.sync_dir, "check-no-server", c.dialog, s.checks);
    // Esc, as the keyboard sends it to the focused button.
    HWND focus = GetDlgItem(c.dialog, kIdCheckClose);
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    s.checks.expect(wait_for([&] { return !IsWindow(c.dialog); }, 3000), "Esc closes the dialog");
  }

  // Closed while the check runs, the dialog stays closed; the status line
  // still gets the summary, which differs from the last one now that the
  // server is back.
  s.checks.expect(s.server.start(s.server_exe, s.port, s.vin), "vehicle-sim back");
  s.command(kIdMenuConnectionCheck);
  HWND early = nullptr;
  wait_for([&] { return (early = s.check_dialog()) != nullptr; }, 10000);
  if (s.checks.expect(early != nullptr, "closed early: the dialog opens")) {
    s.checks.expect_eq(text_of(GetDlgItem(early, kIdCheckState)), kRunningState, "closed early: the check still runs");
    PostMessageW(early, WM_CLOSE, 0, 0);
    // The window shows the last rows and then the summary in one step: once
    // the status line has it, the dialog has had its chance to come back.
    bool summary = s.wait_text(kIdStatus, "诊断完成：无需处理，1 项无法确定", 30000);
    s.checks.expect(summary && s.check_dialog() == nullptr, "closed early: the summary comes, the dialog stays closed",
                    s.text(kIdStatus));
  }
  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 3000);
}

// ---- the menus -----------------------------------------------------------------

// The menu bar as the window's own thread sees it, through ui_menu_hook.dll.
std::string read_menu_bar(HWND main) {
  struct MenuDump {  // as in menu_hook_windows.cc
    LONG64 target;
    LONG done;
    wchar_t text[8192];
  };
  std::string out;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(MenuDump),
                                      L"Local\\OrrinvaleUiMenuDump");
  auto* shared =
      mapping ? static_cast<MenuDump*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MenuDump))) : nullptr;
  HMODULE dll = LoadLibraryW((own_folder() + L"ui_menu_hook.dll").c_str());
  auto hook = dll ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, "orv_menu_hook"))) : nullptr;
  DWORD thread = GetWindowThreadProcessId(main, nullptr);
  HHOOK hooked = shared && hook ? SetWindowsHookExW(WH_GETMESSAGE, hook, dll, thread) : nullptr;
  if (hooked) {
    shared->target = reinterpret_cast<LONG64>(main);
    shared->done = 0;
    const UINT message = RegisterWindowMessageW(L"OrrinvaleUiDumpMenu");
    // Posted again until the hook, loaded into the window's process, answers.
    if (wait_for(
            [&] {
              PostMessageW(main, message, 0, 0);
              return wait_for([&] { return shared->done != 0; }, 500);
            },
            10000)) {
      out = narrow(shared->text);
    }
    UnhookWindowsHookEx(hooked);
  }
  if (shared) UnmapViewOfFile(shared);
  if (mapping) CloseHandle(mapping);
  return out;
}

// Its menus, items, IDs and texts; the restart greyed out, since Wine runs
// every program elevated.
void check_menu_bar(MenuSession& s) {
  auto item = [](int id, const char* state, const char* text) {
    return "item " + std::to_string(id) + " " + state + " " + text + "\n";
  };
  const std::string want = "popup 工具(&T)\n" + item(kIdMenuConnectionCheck, "enabled", texts::kConnectionCheck) +
                           item(kIdMenuSaveLog, "enabled", texts::kSaveLog) +
                           item(kIdMenuTrace, "enabled", texts::kTrace) +
                           item(kIdMenuSaveCapture, "enabled", texts::kSaveCapture) + "separator\n" +
                           item(kIdMenuRestartElevated, "grey", texts::kRestartElevated) +
                           item(kIdMenuOpenFolder, "enabled", texts::kOpenFolder) + "separator\n" +
                           item(kIdMenuSetAddress, "enabled", texts::kSetAddress) + "popup 帮助(&H)\n" +
                           item(kIdMenuAbout, "enabled", texts::kAbout);
  s.checks.expect_eq(read_menu_bar(s.main), want, "the menu bar's menus and items");
}

// Alt+T and Alt+H as the keyboard sends them: each opens its menu, 工具 on
// the left with its seven entries, 帮助 right of it with one.
void check_access_keys(MenuSession& s) {
  RECT opened[2] = {};
  int n = 0;
  for (const auto& [key, name] : {std::pair{'t', "工具(&T)"}, std::pair{'h', "帮助(&H)"}}) {
    SetForegroundWindow(s.main);
    PostMessageW(s.main, WM_SYSKEYDOWN, VK_MENU, 0x20000001);
    PostMessageW(s.main, WM_SYSCHAR, key, 0x20000001);
    HWND popup = nullptr;
    bool open = wait_for(
        [&] {
          std::vector<HWND> menus = top_windows(s.pid, L"#32768");
          popup = menus.empty() ? nullptr : menus.front();
          return popup != nullptr;
        },
        5000);
    s.checks.expect(open, std::string("Alt+") + static_cast<char>(key - 32) + " opens a menu");
    if (open) GetWindowRect(popup, &opened[n]);
    ++n;
    if (open && key == 't') {
      // The window with its open menu.
      RECT w{}, p{}, both{};
      GetWindowRect(s.main, &w);
      GetWindowRect(popup, &p);
      UnionRect(&both, &w, &p);
      pause_for_rect(s.sync_dir, "menu-tools", both, s.checks);
    }
    PostMessageW(s.main, WM_CANCELMODE, 0, 0);
    s.checks.expect(wait_for([&] { return top_windows(s.pid, L"#32768").empty(); }, 3000),
                    std::string(name) + " closes again");
  }
  s.checks.expect(
      opened[1].left > opened[0].left && opened[0].bottom - opened[0].top > opened[1].bottom - opened[1].top,
      "Alt+T opens 工具(&T), Alt+H 帮助(&H)", rect_text(opened[0]) + " " + rect_text(opened[1]));
}

// ---- Save log ------------------------------------------------------------------

// The Save As dialog's file name box: the edit that shows the default name.
HWND file_name_box(HWND dialog) {
  for (HWND c : children(dialog)) {
    if (class_of(c) == "Edit" && text_of(c).find("Orrinvale-日志-") != std::string::npos) return c;
  }
  return nullptr;
}

// Opens "保存日志...", checks the name it offers and returns the dialog.
HWND open_save_dialog(MenuSession& s, const std::string& what) {
  s.command(kIdMenuSaveLog);
  HWND dialog = s.wait_owned_dialog(s.main, 10000);
  if (!s.checks.expect(dialog != nullptr, what + ": the Save As dialog opens")) return nullptr;
  HWND box = nullptr;
  wait_for([&] { return (box = file_name_box(dialog)) != nullptr; }, 5000);
  const std::string offered = box ? text_of(box) : "";
  s.checks.expect(std::regex_match(offered, std::regex(R"((.*\\)?Orrinvale-日志-\d{8}-\d{6}\.txt)")),
                  what + ": the dialog offers \"Orrinvale-日志-YYYYMMDD-HHMMSS.txt\"",
                  offered + (box ? "" : describe_children(dialog)));
  return box ? dialog : nullptr;
}

void check_save_log(MenuSession& s) {
  const std::string stamp = R"(\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\] )";
  // Cancelled: nothing written, nothing logged.
  size_t lines_before = s.log_lines().size();
  if (HWND dialog = open_save_dialog(s, "save cancelled")) {
    pause_for(s.sync_dir, "save-as", dialog, s.checks);
    PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    s.checks.expect(wait_for([&] { return !IsWindow(dialog); }, 5000), "save cancelled: the dialog closes");
    // A line the cancel logged would show before the About box does.
    bool settled = s.settle();
    s.checks.expect(s.log_lines().size() == lines_before, "save cancelled: no log line",
                    settled ? "" : "the About box did not come");
  }

  // A bare name lands in the folder the dialog starts in: the program's.
  const std::string name = "saved-log.txt";
  const std::wstring path = s.app_dir + L"\\" + widen(name);
  DeleteFileW(path.c_str());
  if (HWND dialog = open_save_dialog(s, "save")) {
    set_text_of(file_name_box(dialog), name);
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    bool saved = wait_for(
        [&] { return !IsWindow(dialog) && s.text(kIdLog).find("✅ 日志已保存：") != std::string::npos; }, 10000);
    s.checks.expect(saved, "save: the log says it was saved", describe_children(dialog));
    const std::string bytes = read_file(path);
    s.checks.expect(!bytes.empty(), "save: the file is in the program's folder");
    std::vector<std::string> window = s.log_lines();
    const std::string said = window.empty() ? "" : window.back();
    s.checks.expect(said.rfind("✅ 日志已保存：", 0) == 0 && said.size() > name.size() &&
                        said.compare(said.size() - name.size(), name.size(), name) == 0,
                    "save: the last log line names the file", said);
    if (!window.empty()) window.pop_back();  // logged after the file was written
    s.checks.expect(bytes.rfind("\xEF\xBB\xBF", 0) == 0, "save: UTF-8 byte-order mark");
    const std::string body = bytes.size() >= 3 ? bytes.substr(3) : "";
    bool crlf = body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) crlf = false;
    }
    s.checks.expect(crlf, "save: every line ends in CR LF");
    std::vector<std::string> lines = split_lines(body, "\r\n");
    std::string bad;
    std::vector<std::string> stripped;
    std::string last_stamp;
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_search(line, m, std::regex("^" + stamp)) || m.position(0) != 0) {
        bad += "\n    " + line;
        continue;
      }
      if (m.str(0) < last_stamp) bad += "\n    out of order: " + line;
      last_stamp = m.str(0);
      stripped.push_back(line.substr(m.length(0)));
    }
    s.checks.expect(bad.empty() && !lines.empty(), "save: each line starts \"[YYYY-MM-DD HH:MM:SS.mmm] \"", bad);
    s.checks.expect(
        stripped == window, "save: the file holds the window's log lines, in order",
        std::to_string(stripped.size()) + " lines in the file, " + std::to_string(window.size()) + " in the window");
    const std::string area = s.text(kIdLog);
    s.checks.expect(!std::regex_search(area, std::regex(stamp)), "save: the window's log has no time stamps");
  }

  // A file that cannot be replaced: the error box, and the window's log keeps
  // every line.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::string log_before = s.text(kIdLog);
  if (HWND dialog = held != INVALID_HANDLE_VALUE ? open_save_dialog(s, "save over a locked file") : nullptr) {
    set_text_of(file_name_box(dialog), name);
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // "Replace it?" first: yes.
    if (HWND confirm = s.wait_owned_dialog(dialog, 5000)) PostMessageW(confirm, WM_COMMAND, IDYES, 0);
    HWND box = wait_top_window(s.pid, L"#32770", L"保存日志失败", 10000);
    s.checks.expect(box != nullptr, "save over a locked file: the error box");
    if (box) {
      const std::string said = text_of(GetDlgItem(box, 0xFFFF));
      s.checks.expect(said.rfind("无法保存日志：", 0) == 0, "save over a locked file: the box says why", said);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      wait_for([&] { return !IsWindow(box); }, 3000);
    }
    const std::string after = s.text(kIdLog);
    std::vector<std::string> lines = split_lines(after, "\r\n");
    s.checks.expect(after.rfind(log_before, 0) == 0 && !lines.empty() && lines.back().rfind("❌ 保存日志失败：", 0) == 0,
                    "save over a locked file: the log keeps every line and adds the failure",
                    lines.empty() ? "" : lines.back());
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

// ---- About, the backup address, the restart ------------------------------------------

void check_about(MenuSession& s) {
  s.command(kIdMenuAbout);
  HWND box = wait_top_window(s.pid, L"#32770", L"关于 Orrinvale", 5000);
  if (!s.checks.expect(box != nullptr, "About: the box opens")) return;
  const std::string said = text_of(GetDlgItem(box, 0xFFFF));
  const std::string shown = std::regex_replace(said, std::regex("\n"), " / ");
  std::smatch m;
  bool shape = std::regex_match(said, m, std::regex("Orrinvale\n版本 (.+)\n构建日期 (\\d{4}-\\d{2}-\\d{2})"));
  s.checks.expect(shape && m.str(1) == s.version, "About: the version " + s.version, shown);
  char today[16];
  std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  s.checks.expect(shape && m.str(2) <= today && m.str(2) >= "2024-01-01", "About: the build date", shown);
  pause_for(s.sync_dir, "about", box, s.checks);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  wait_for([&] { return !IsWindow(box); }, 3000);
}

// The item reaches the application, which asks for the adapter's interface.
// The test prefix has no loopback device, so nothing is set.
void check_set_address(MenuSession& s) {
  s.command(kIdMenuSetAddress);
  bool began = wait_for([&] { return s.log_has("🔧 正在为虚拟网卡设置地址 169.254.100.100/16..."); }, 5000);
  s.checks.expect(began, "set address: the item starts the address job");
  // The prefix's loopback device is Wine's stand-in, which no network
  // interface belongs to: the job must say exactly that, not just anything.
  const std::string want = "❌ 设置地址失败: 虚拟网卡没有可用的网络接口";
  std::string result;
  wait_for(
      [&] {
        for (const std::string& line : s.log_lines()) {
          if (line.rfind("❌ 设置地址失败", 0) == 0 || line.rfind("✅ 已为虚拟网卡设置地址", 0) == 0) result = line;
        }
        return !result.empty();
      },
      30000);
  s.checks.expect(result == want, "set address: the job reports " + want, result);
}

// "打开程序所在文件夹": the shell shows the folder in a window of its own,
// titled with the folder's name.
void check_open_folder(MenuSession& s) {
  const std::wstring folder = s.app_dir.substr(s.app_dir.find_last_of(L"\\/") + 1);
  auto folder_window = [&]() -> HWND {
    struct Search {
      DWORD app;
      std::string title;
      HWND found = nullptr;
    } search{s.pid, narrow(folder)};
    EnumWindows(
        [](HWND h, LPARAM lp) CALLBACK -> BOOL {
          auto& f = *reinterpret_cast<Search*>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid != f.app && IsWindowVisible(h) && text_of(h) == f.title) f.found = h;
          return f.found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  };
  const size_t lines_before = s.log_lines().size();
  s.command(kIdMenuOpenFolder);
  HWND shown = nullptr;
  wait_for([&] { return (shown = folder_window()) != nullptr; }, 15000);
  s.checks.expect(shown != nullptr, "open folder: a window shows \"" + narrow(folder) + "\"");
  std::vector<std::string> lines = s.log_lines();
  s.checks.expect(lines.size() == lines_before, "open folder: no error in the log",
                  lines.size() > lines_before ? lines.back() : "");
  if (shown) PostMessageW(shown, WM_CLOSE, 0, 0);
}

// "以管理员身份重新启动": a new copy comes up, this one ends, and nobody
// meets the "程序已运行" box. Wine runs every program elevated; the item is
// greyed out, and the command sent by its ID still runs.
void check_restart(MenuSession& s, HANDLE old_process) {
  const DWORD old_pid = s.pid;
  Stopwatch w;
  s.command(kIdMenuRestartElevated);
  HWND fresh = nullptr;
  bool box_seen = false;
  auto already_running_box = [] {
    for (HWND h : top_windows(0, L"#32770")) {
      if (text_of(h) == texts::kAlreadyRunning) return true;
    }
    return false;
  };
  wait_for(
      [&] {
        box_seen = box_seen || already_running_box();
        for (HWND h : top_windows(0, kMainWindowClass)) {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid != old_pid) fresh = h;
        }
        return fresh != nullptr && WaitForSingleObject(old_process, 0) == WAIT_OBJECT_0;
      },
      30000);
  if (fresh) figure("restart_ms", w.ms());
  DWORD code = 99;
  bool old_gone = WaitForSingleObject(old_process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(old_process, &code);
  s.checks.expect(old_gone && code == 0, "restart: the old copy ends with status 0", std::to_string(code));
  s.checks.expect(fresh != nullptr, "restart: the new copy's window comes up");
  // A copy that meets the guard shows the box instead of its window, so
  // with the new window up no box is on its way; one last look for one shown.
  box_seen = box_seen || already_running_box();
  s.checks.expect(!box_seen, "restart: no \"程序已运行\" box");
  if (!fresh) return;

  DWORD new_pid = 0;
  GetWindowThreadProcessId(fresh, &new_pid);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, new_pid);
  s.main = fresh;
  s.pid = new_pid;
  s.checks.expect(s.wait_text(kIdAdapterStatus, "已启用", 60000), "restart: the new copy finds the adapter",
                  s.text(kIdAdapterStatus));
  // The new copy holds the guard: one more copy meets the box.
  Launched third;
  launch(s.exe, s.app_dir, third);
  HWND box = third.ok ? wait_top_window(third.pi.dwProcessId, L"#32770", L"程序已运行", 20000) : nullptr;
  s.checks.expect(box != nullptr, "restart: the new copy holds the single-instance guard");
  if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (third.ok) wait_exit(third.pi.hProcess, 10000);

  PostMessageW(fresh, WM_CLOSE, 0, 0);
  long exit_code = process ? wait_exit(process, 10000) : -1;
  s.checks.expect(exit_code == 0, "restart: the new copy closes with status 0", std::to_string(exit_code));
  if (process) CloseHandle(process);
}

int run(const std::vector<std::wstring>& args) {
  if (args.size() != 8) {
    std::fprintf(stderr, "usage: menu_driver APP_DIR SYNC_DIR DPI ADDR SERVER_PORT VIN SERVER_EXE VERSION\n");
    return 2;
  }
  MenuSession s;
  s.app_dir = args[0];
  s.sync_dir = args[1];
  s.dpi = _wtoi(args[2].c_str());
  s.addr = narrow(args[3]);
  s.port = _wtoi(args[4].c_str());
  s.vin = narrow(args[5]);
  s.server_exe = args[6];
  s.version = narrow(args[7]);
  s.exe = s.app_dir + L"\\Orrinvale.exe";
  TextMeter meter(s.dpi);

  write_file(s.app_dir + L"\\server_config.json", "{\"servers\": [\"127.0.0.1:" + std::to_string(s.port) + "\"]}");
  fakes::FakeSystem sys;
  sys.adapter = fakes::FakeAdapter::enabled;
  sys.ip = s.addr;
  if (!fakes::write_fake_tools(std::filesystem::path(s.app_dir), sys)) {
    std::fprintf(stderr, "cannot write the fake tools\n");
    return 2;
  }
  if (!s.checks.expect(s.server.start(s.server_exe, s.port, s.vin), "vehicle-sim accepts connections")) return 1;

  Launched app;
  if (!s.start(s.exe, s.app_dir, app)) return 1;
  s.checks.expect(GetMenu(s.main) != nullptr, "the main window has a menu bar");
  bool up = s.wait_text(kIdAdapterStatus, "已启用", 60000) && s.wait_text(kIdAdapterIp, s.addr, 10000);
  s.checks.expect(up, "bring-up shows \"已启用\" and " + s.addr,
                  s.text(kIdAdapterStatus) + " / " + s.text(kIdAdapterIp));
  s.checks.expect_eq(s.text(kIdServer) + ":" + s.text(kIdPort), "127.0.0.1:" + std::to_string(s.port),
                     "fields filled from the history");
  s.set(kIdVin, s.vin);
  pause_for(s.sync_dir, "window", s.main, s.checks);

  check_menu_bar(s);
  check_access_keys(s);
  check_connection(s, meter);
  check_save_log(s);
  check_about(s);
  check_set_address(s);
  check_open_folder(s);
  check_restart(s, app.pi.hProcess);

  std::printf("%d passed, %d failed\n", s.checks.passed, s.checks.failed);
  return s.checks.failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return driver_main(argc, argv, run); }
