// Drives the real Orrinvale window through its controls:
//   ui_driver.exe APP_DIR SYNC_DIR DPI
// APP_DIR holds a copy of Orrinvale.exe; the driver writes server_config.json
// beside it. At each pause it writes SYNC_DIR\NAME.req ("x y w h" of the
// window on screen) and waits for NAME.done, so the calling script can take a
// screenshot or sample the process. Prints one line per check and a summary.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/win32/control_ids.h"
#include "platform/text.h"
#include "tests/ui/probe_windows.h"

namespace {

using namespace orv::app::win32;
using namespace orv::uitest;
using orv::text::narrow;
using orv::text::widen;

// The history the first copy starts with: a number, a text without a colon
// and a repeat are dropped, which leaves three entries.
constexpr char kConfig[] =
    "{\"servers\": [\"127.0.0.2:6801\", 5, \"no port here\", \"localhost:07000\", "
    "\"127.0.0.2:6801\", \"测试:6801\"]}";
// After picking the second entry and saving it.
constexpr char kSavedConfig[] =
    "{\r\n  \"servers\": [\r\n    \"localhost:7000\",\r\n    \"127.0.0.2:6801\",\r\n"
    "    \"localhost:07000\",\r\n    \"测试:6801\"\r\n  ]\r\n}";

std::string rect_text(const RECT& r) {
  std::ostringstream s;
  s << "(" << r.left << "," << r.top << " " << (r.right - r.left) << "x" << (r.bottom - r.top) << ")";
  return s.str();
}

void check_initial_state(HWND main, int dpi, Checks& checks) {
  checks.expect_eq(text_of(main), "Orrinvale", "window title");
  RECT client{};
  GetClientRect(main, &client);
  checks.expect(client.right == MulDiv(360, dpi, 96) && client.bottom == MulDiv(400, dpi, 96),
                "client area is 360 x 400 scaled", rect_text(client));

  struct Text {
    int id;
    const char* want;
  };
  const Text fixed[] = {
      {kIdAdapterFrame, "网卡状态"},    {kIdAdapterStatusLabel, "状态:"},
      {kIdAdapterIpLabel, "IP地址:"},   {kIdRefresh, "刷新"},
      {kIdRemove, "卸载"},              {kIdVinLabel, "车辆 VIN:"},
      {kIdHistoryLabel, "服务器历史:"}, {kIdSave, "💾 保存"},
      {kIdServerLabel, "服务器:"},      {kIdPortLabel, "端口:"},
      {kIdReadVin, "🔎 读取VIN"},       {kIdStart, "▶ 启动"},
      {kIdStop, "⏹ 停止"},              {kIdTrafficFrame, "网络流量"},
      {kIdRateDownLabel, "实时下行:"},  {kIdRateUpLabel, "实时上行:"},
      {kIdTotalDownLabel, "累计下行:"}, {kIdTotalUpLabel, "累计上行:"},
      {kIdLogLabel, "运行日志:"},       {kIdRateDown, "0 B/s"},
      {kIdRateUp, "0 B/s"},             {kIdTotalDown, "0 B"},
      {kIdTotalUp, "0 B"},              {kIdVin, ""},
      // The first valid history entry fills the server fields.
      {kIdServer, "127.0.0.2"},         {kIdPort, "6801"},
  };
  for (const Text& t : fixed) {
    checks.expect_eq(text_of(GetDlgItem(main, t.id)), t.want, "text of control " + std::to_string(t.id));
  }
  // These change as soon as the adapter check reports; they only must say something.
  for (int id : {kIdAdapterStatus, kIdStatus}) {
    std::string s = text_of(GetDlgItem(main, id));
    checks.expect(!s.empty() && s != "<no window>", "control " + std::to_string(id) + " shows a text", s);
  }

  struct Enabled {
    int id;
    bool want;
  };
  const Enabled buttons[] = {{kIdRefresh, true}, {kIdRemove, true}, {kIdSave, true},
                             {kIdReadVin, true}, {kIdStart, true},  {kIdStop, false}};
  for (const Enabled& b : buttons) {
    checks.expect(IsWindowEnabled(GetDlgItem(main, b.id)) == (b.want ? TRUE : FALSE),
                  std::string("button ") + std::to_string(b.id) + (b.want ? " enabled" : " disabled"));
  }

  HWND combo = GetDlgItem(main, kIdHistory);
  checks.expect(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3, "history holds the 3 valid entries",
                std::to_string(SendMessageW(combo, CB_GETCOUNT, 0, 0)));
  const char* entries[] = {"127.0.0.2:6801", "localhost:07000", "测试:6801"};
  for (int i = 0; i < 3; ++i) checks.expect_eq(combo_item(combo, i), entries[i], "history entry " + std::to_string(i));
  checks.expect(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 0, "first history entry selected");
}

// Growing the window: the log takes the extra height, column 1 and the
// traffic panel's four columns the extra width; the status line stays at the bottom.
void check_resize(HWND main, Checks& checks) {
  constexpr int kGrow = 100;
  struct Move {
    int id;
    int dx, dy, dw, dh;
  };
  const Move moves[] = {
      {kIdLog, 0, 0, kGrow, kGrow},
      {kIdStatus, 0, kGrow, kGrow, 0},
      {kIdVin, 0, 0, kGrow, 0},
      {kIdServer, 0, 0, kGrow, 0},
      {kIdHistory, 0, 0, kGrow, 0},
      {kIdPort, kGrow, 0, 0, 0},
      {kIdSave, kGrow, 0, 0, 0},
      {kIdStop, kGrow, 0, 0, 0},
      {kIdAdapterFrame, 0, 0, kGrow, 0},
      {kIdAdapterStatus, 0, 0, 0, 0},
      {kIdRemove, kGrow, 0, 0, 0},
      {kIdRateDown, kGrow / 4, 0, 0, 0},
      {kIdRateUpLabel, kGrow * 3 / 4, 0, 0, 0},
      {kIdTotalUp, kGrow * 3 / 4, 0, 0, 0},
      {kIdLogLabel, 0, 0, 0, 0},
  };
  std::vector<RECT> before;
  for (const Move& m : moves) before.push_back(rect_in_parent(GetDlgItem(main, m.id)));
  RECT w{};
  GetWindowRect(main, &w);
  SetWindowPos(main, nullptr, 0, 0, w.right - w.left + kGrow, w.bottom - w.top + kGrow,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (size_t i = 0; i < std::size(moves); ++i) {
    const Move& m = moves[i];
    RECT a = before[i];
    RECT b = rect_in_parent(GetDlgItem(main, m.id));
    bool ok = b.left - a.left == m.dx && b.top - a.top == m.dy &&
              (b.right - b.left) - (a.right - a.left) == m.dw &&
              (b.bottom - b.top) - (a.bottom - a.top) == m.dh;
    checks.expect(ok, "grown window moves control " + std::to_string(m.id) + " as the grid says",
                  rect_text(a) + " -> " + rect_text(b));
  }
  SetWindowPos(main, nullptr, 0, 0, w.right - w.left, w.bottom - w.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Wine can leave bits of the larger frame behind; the screenshot follows.
  RedrawWindow(main, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void check_pick_and_save(HWND main, const std::wstring& app_dir, Checks& checks) {
  HWND combo = GetDlgItem(main, kIdHistory);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(kIdHistory, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  checks.expect_eq(text_of(GetDlgItem(main, kIdServer)), "localhost", "picked entry fills the server");
  checks.expect_eq(text_of(GetDlgItem(main, kIdPort)), "7000", "picked entry fills the port");

  SendMessageW(GetDlgItem(main, kIdSave), BM_CLICK, 0, 0);
  std::wstring config = app_dir + L"\\server_config.json";
  std::string bytes;
  for (int waited = 0; waited < 3000; waited += 50) {
    bytes = read_file(config);
    if (bytes == kSavedConfig) break;
    Sleep(50);
  }
  checks.expect_eq(bytes, kSavedConfig, "saved history file bytes");
  checks.expect(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 4, "history list has the saved entry");
}

void check_second_copy(HWND main, const Launched& first, const std::wstring& exe,
                       const std::wstring& app_dir, const std::wstring& sync_dir, Checks& checks) {
  Launched second;
  Stopwatch watch;
  launch(exe, app_dir, second);
  checks.expect(second.ok, "second copy started");
  if (!second.ok) return;
  HWND box = wait_top_window(second.pi.dwProcessId, L"#32770", L"程序已运行", 20000);
  // How long Wine takes to start a process that shows one box: the floor
  // under the main window's start-up time.
  if (box) std::printf("box_ms %.1f\n", watch.ms());
  checks.expect(box != nullptr, "second copy shows the \"程序已运行\" box");
  checks.expect(!has_window_of_class(second.pi.dwProcessId, kMainWindowClass),
                "second copy opens no main window");
  if (box) {
    checks.expect_eq(text_of(GetDlgItem(box, 0xFFFF)),
                     "程序已经在运行中！\n\n请勿重复启动程序。\n\n如需重新启动，请先关闭已运行的实例。",
                     "box text");
    pause_for(sync_dir, "box", box, checks);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  long code = wait_exit(second.pi.hProcess, 10000);
  checks.expect(code == 0, "second copy exits with status 0", std::to_string(code));
  checks.expect(WaitForSingleObject(first.pi.hProcess, 0) == WAIT_TIMEOUT && IsWindow(main),
                "first copy runs on");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  // Coordinates of the window in physical pixels, as the window itself uses
  // them; an unaware driver would see them scaled down.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui_driver APP_DIR SYNC_DIR DPI\n");
    return 2;
  }
  const std::wstring app_dir = argv[1];
  const std::wstring sync_dir = argv[2];
  const int dpi = _wtoi(argv[3]);
  const std::wstring exe = app_dir + L"\\Orrinvale.exe";
  Checks checks;

  write_file(app_dir + L"\\server_config.json", kConfig);
  Stopwatch watch;
  Launched first;
  launch(exe, app_dir, first);
  HWND main = first.ok ? wait_top_window(first.pi.dwProcessId, kMainWindowClass, L"Orrinvale", 20000)
                       : nullptr;
  double startup_ms = watch.ms();
  checks.expect(main != nullptr, "main window shown");
  if (!main) return 1;
  std::printf("startup_ms %.1f\n", startup_ms);

  check_initial_state(main, dpi, checks);
  check_resize(main, checks);
  Sleep(1500);  // let the traffic panel tick at least once
  checks.expect_eq(text_of(GetDlgItem(main, kIdRateDown)), "0 B/s", "idle panel still shows 0 B/s");
  pause_for(sync_dir, "main", main, checks);
  check_pick_and_save(main, app_dir, checks);
  check_second_copy(main, first, exe, app_dir, sync_dir, checks);

  PostMessageW(main, WM_CLOSE, 0, 0);
  long code = wait_exit(first.pi.hProcess, 10000);
  checks.expect(code == 0, "closing the window ends the process with status 0", std::to_string(code));

  // Once more with Wine's services already up: the start-up a user sees.
  Stopwatch again;
  Launched third;
  launch(exe, app_dir, third);
  HWND main3 = third.ok ? wait_top_window(third.pi.dwProcessId, kMainWindowClass, L"Orrinvale", 20000)
                        : nullptr;
  checks.expect(main3 != nullptr, "a new copy starts once the first has closed");
  if (main3) {
    std::printf("warm_startup_ms %.1f\n", again.ms());
    PostMessageW(main3, WM_CLOSE, 0, 0);
    checks.expect(wait_exit(third.pi.hProcess, 10000) == 0, "it closes with status 0");
  }

  std::printf("%d passed, %d failed\n", checks.passed, checks.failed);
  return checks.failed == 0 ? 0 : 1;
}
