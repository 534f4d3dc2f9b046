// Drives the real Orrinvale window through its controls:
//   ui_driver.exe APP_DIR SYNC_DIR DPI ADDR
// APP_DIR holds a copy of Orrinvale.exe; the driver writes server_config.json
// and the stand-ins for the system tools (tests/support/fake_tools.h) beside it, so
// the adapter check finds a loopback adapter holding ADDR (127.0.0.x) or, as
// the driver rewrites them, one without an address, disabled or missing. For
// traffic the driver is both the tester (on ADDR) and the remote server (on
// 127.0.0.1). ui_paint_hook.dll beside the driver counts the log's paints.
// At each pause it writes SYNC_DIR\NAME.req ("x y w h" on screen) and waits
// for NAME.done, so the calling script can take a screenshot or sample the
// process; for NAME "pixels-..." the script also leaves NAME.ppm. Prints one
// line per check and a summary.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "tests/support/fake_tools.h"
#include "app/win32/control_ids.h"
#include "app/win32/resource.h"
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

// The history the first copy starts with: a number, a text without a colon
// and a repeat are dropped, which leaves three entries.
constexpr char kConfig[] =
    "{\"servers\": [\"127.0.0.2:6801\", 5, \"no port here\", \"localhost:07000\", "
    "\"127.0.0.2:6801\", \"测试:6801\"]}";
// After picking the second entry and saving it.
constexpr char kSavedConfig[] =
    "{\r\n  \"servers\": [\r\n    \"localhost:7000\",\r\n    \"127.0.0.2:6801\",\r\n"
    "    \"localhost:07000\",\r\n    \"测试:6801\"\r\n  ]\r\n}";
constexpr char kVin[] = "WBA8E9G51GNU54321";
constexpr char kBackupText[] = "169.254.100.100 (备用)";
// A long but ordinary server name: the longest status line the tests make
// is the running text with the backup address and this name, port 65535.
// The status line stretches across the window and grows it like any label;
// a text longer than the screen is wide is the one thing that may be cut.
constexpr char kLongServer[] = "diag-gateway-01.workshop.example.com";

// The smallest client area the window lets the user size it to: what its
// contents ask for.
SIZE contents_size(HWND main) {
  MINMAXINFO mmi{};
  DWORD_PTR r = 0;
  SendMessageTimeoutW(main, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), SMTO_ABORTIFHUNG, 5000, &r);
  RECT w{}, c{};
  GetWindowRect(main, &w);
  GetClientRect(main, &c);
  return {mmi.ptMinTrackSize.x - ((w.right - w.left) - c.right),
          mmi.ptMinTrackSize.y - ((w.bottom - w.top) - c.bottom)};
}

bool one_of(const std::string& s, const std::vector<std::string>& texts) {
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

fakes::FakeSystem adapter_with(fakes::FakeAdapter state, std::optional<std::string> ip) {
  fakes::FakeSystem sys;
  sys.adapter = state;
  sys.ip = std::move(ip);
  return sys;
}

struct UiSession : Session {
  std::wstring app_dir, sync_dir, exe;
  int dpi = 96;
  std::string addr;

  int scale(int px) const { return MulDiv(px, dpi, 96); }
};

// ---- texts that fit ----------------------------------------------------------

struct Label {
  int id;
  bool mono;
  bool button;
};

// Every control that shows a text of its own: labels, value labels, the
// status line and the buttons.
constexpr Label kLabels[] = {
    {kIdAdapterStatusLabel, false, false},
    {kIdAdapterStatus, false, false},
    {kIdAdapterIpLabel, false, false},
    {kIdAdapterIp, true, false},
    {kIdVinLabel, false, false},
    {kIdHistoryLabel, false, false},
    {kIdServerLabel, false, false},
    {kIdPortLabel, false, false},
    {kIdRateDownLabel, false, false},
    {kIdRateDown, false, false},
    {kIdRateUpLabel, false, false},
    {kIdRateUp, false, false},
    {kIdTotalDownLabel, false, false},
    {kIdTotalDown, false, false},
    {kIdTotalUpLabel, false, false},
    {kIdTotalUp, false, false},
    {kIdLogLabel, false, false},
    {kIdStatus, false, false},
    {kIdRefresh, false, true},
    {kIdRemove, false, true},
    {kIdSave, false, true},
    {kIdReadVin, false, true},
    {kIdStart, false, true},
    {kIdStop, false, true},
};

// One check: no control cuts its text. A label's client area must hold the
// text's extent; a button's, the extent and its border (3 px a side at 96 dpi).
void check_labels_fit(const UiSession& s, const TextMeter& meter, const std::string& when, Checks& checks) {
  std::string clipped;
  for (const Label& l : kLabels) {
    HWND h = s.item(l.id);
    std::string t = text_of(h);
    SIZE e = meter.extent(l.mono, t);
    RECT c{};
    GetClientRect(h, &c);
    int room = c.right - (l.button ? s.scale(6) : 0);
    if (e.cx > room || e.cy > c.bottom) {
      clipped += " [" + std::to_string(l.id) + " \"" + t + "\" needs " + std::to_string(e.cx) + "x" +
                 std::to_string(e.cy) + ", has " + std::to_string(room) + "x" + std::to_string(c.bottom) + "]";
    }
  }
  checks.expect(clipped.empty(), when + ": every label shows its whole text", clipped);
}

// ---- start-up ---------------------------------------------------------------

void check_initial_state(UiSession& s) {
  Checks& checks = s.checks;
  checks.expect_eq(text_of(s.main), "Orrinvale", "window title");
  // 360 x 400, unless the contents (entries so many characters wide, the
  // log eight lines high) ask for more at this dpi with these fonts.
  RECT client{};
  GetClientRect(s.main, &client);
  SIZE contents = contents_size(s.main);
  checks.expect(client.right == std::max<LONG>(s.scale(360), contents.cx) &&
                    client.bottom == std::max<LONG>(s.scale(400), contents.cy),
                "client area is 360 x 400 scaled, or what the contents ask where that is more",
                rect_text(client) + ", contents " + std::to_string(contents.cx) + "x" + std::to_string(contents.cy));

  struct Text {
    int id;
    const char* want;
  };
  const Text fixed[] = {
      {kIdAdapterFrame, "网卡状态"},
      {kIdAdapterStatusLabel, "状态:"},
      {kIdAdapterIpLabel, "IP地址:"},
      {kIdRefresh, texts::kRefresh},
      {kIdRemove, "卸载"},
      {kIdVinLabel, "车辆 VIN:"},
      {kIdHistoryLabel, "服务器历史:"},
      {kIdSave, "💾 保存"},
      {kIdServerLabel, "服务器:"},
      {kIdPortLabel, "端口:"},
      {kIdReadVin, texts::kReadVin},
      {kIdStart, texts::kStart},
      {kIdStop, "⏹ 停止"},
      {kIdTrafficFrame, "网络流量"},
      {kIdRateDownLabel, "实时下行:"},
      {kIdRateUpLabel, "实时上行:"},
      {kIdTotalDownLabel, "累计下行:"},
      {kIdTotalUpLabel, "累计上行:"},
      {kIdLogLabel, "运行日志:"},
      {kIdRateDown, "0 B/s"},
      {kIdRateUp, "0 B/s"},
      {kIdTotalDown, "0 B"},
      {kIdTotalUp, "0 B"},
      {kIdVin, ""},
      // The first valid history entry fills the server fields.
      {kIdServer, "127.0.0.2"},
      {kIdPort, "6801"},
  };
  for (const Text& t : fixed) {
    checks.expect_eq(s.text(t.id), t.want, "text of control " + std::to_string(t.id));
  }
  // The adapter check may already have reported: its first texts or one of
  // the outcomes the bring-up writes.
  const std::vector<std::string> adapter_texts = {"正在检查...", "已启用", "已启用(无IP)", "启用失败", "安装失败"};
  const std::vector<std::string> status_texts = {"正在初始化网卡...", "就绪", "使用备用IP"};
  std::string a = s.text(kIdAdapterStatus);
  checks.expect(one_of(a, adapter_texts), "adapter status is a start-up text", a);
  std::string st = s.text(kIdStatus);
  checks.expect(one_of(st, status_texts), "status line is a start-up text", st);

  struct Enabled {
    int id;
    bool want;
  };
  const Enabled buttons[] = {{kIdRefresh, true}, {kIdRemove, true}, {kIdSave, true},
                             {kIdReadVin, true}, {kIdStart, true},  {kIdStop, false}};
  for (const Enabled& b : buttons) {
    checks.expect(IsWindowEnabled(s.item(b.id)) == (b.want ? TRUE : FALSE),
                  std::string("button ") + std::to_string(b.id) + (b.want ? " enabled" : " disabled"));
  }

  HWND combo = s.item(kIdHistory);
  checks.expect(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3, "history holds the 3 valid entries",
                std::to_string(SendMessageW(combo, CB_GETCOUNT, 0, 0)));
  const char* entries[] = {"127.0.0.2:6801", "localhost:07000", "测试:6801"};
  for (int i = 0; i < 3; ++i) checks.expect_eq(combo_item(combo, i), entries[i], "history entry " + std::to_string(i));
  checks.expect(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 0, "first history entry selected");
}

// The adapter check against the stand-ins: an enabled adapter holding ADDR.
void check_bring_up(UiSession& s, const TextMeter& meter) {
  bool up = s.wait_text(kIdAdapterStatus, "已启用", 60000) && s.wait_text(kIdAdapterIp, s.addr, 5000) &&
            s.wait_text(kIdStatus, "就绪", 5000);
  s.checks.expect(up, "bring-up shows \"已启用\", " + s.addr + " and \"就绪\"",
                  s.text(kIdAdapterStatus) + " / " + s.text(kIdAdapterIp) + " / " + s.text(kIdStatus));
  check_labels_fit(s, meter, "after the bring-up", s.checks);
}

// Each refresh outcome, with the adapter stand-ins rewritten before it:
// the longest adapter texts ("已启用(无IP)", the backup address) among them.
void check_refresh_outcomes(UiSession& s, const TextMeter& meter) {
  struct Outcome {
    const char* what;
    fakes::FakeSystem system;
    const char* status;
    const char* address;
    const char* line;
  };
  const Outcome outcomes[] = {
      {"no address", adapter_with(fakes::FakeAdapter::enabled, std::nullopt), "已启用(无IP)", kBackupText,
       "使用备用IP"},
      {"disabled", adapter_with(fakes::FakeAdapter::disabled, std::nullopt), "已禁用", "无", "网卡被禁用"},
      {"missing", adapter_with(fakes::FakeAdapter::missing, std::nullopt), "未安装", "无", "网卡未安装"},
  };
  for (const Outcome& o : outcomes) {
    fakes::write_fake_tools(std::filesystem::path(s.app_dir), o.system);
    s.click(kIdRefresh);
    bool shown = s.wait_text(kIdAdapterStatus, o.status, 60000) && s.wait_text(kIdAdapterIp, o.address, 5000) &&
                 s.wait_text(kIdStatus, o.line, 5000);
    s.checks.expect(shown, std::string("refresh, adapter ") + o.what + ": its three texts",
                    s.text(kIdAdapterStatus) + " / " + s.text(kIdAdapterIp) + " / " + s.text(kIdStatus));
    check_labels_fit(s, meter, std::string("refresh, adapter ") + o.what, s.checks);
    if (o.address == std::string(kBackupText)) pause_for(s.sync_dir, "backup", s.main, s.checks);
  }
}

// ---- traffic ----------------------------------------------------------------

// The driver as the remote server (echoing on 127.0.0.1) and as the tester
// connected to the relay on ADDR:6801.
class Traffic {
 public:
  ~Traffic() { stop(); }

  bool listen() {
    listener_ = net::open_tcp();
    auto any = net::ipv4("127.0.0.1", 0);
    if (!listener_.valid() || !any || !net::bind_to(listener_.get(), *any) || !net::listen_on(listener_.get(), 4)) {
      return false;
    }
    auto local = net::local_address(listener_.get());
    port_ = local ? local->port() : 0;
    server_ = std::thread([this] {
      net::set_recv_timeout(listener_.get(), 20000);
      net::Socket peer;
      if (net::accept_one(listener_.get(), &peer) != net::Io::kOk) return;
      std::vector<unsigned char> buf(64 * 1024);
      for (;;) {
        auto r = net::recv_some(peer.get(), buf.data(), buf.size());
        if (r.status != net::Io::kOk || r.bytes == 0) break;
        if (net::send_all(peer.get(), buf.data(), r.bytes).status != net::Io::kOk) break;
      }
    });
    return port_ != 0;
  }
  int port() const { return port_; }

  // Connects the tester through the relay, retrying while the listener starts.
  bool connect(const std::string& addr) {
    auto to = net::ipv4(addr, 6801);
    if (!to) return false;
    bool ok = wait_for(
        [&] {
          tester_ = net::open_tcp();
          return net::connect_to(tester_.get(), *to, 500);
        },
        10000);
    if (!ok) return false;
    drain_ = std::thread([this] {
      std::vector<unsigned char> buf(64 * 1024);
      for (;;) {
        auto r = net::recv_some(tester_.get(), buf.data(), buf.size());
        if (r.status != net::Io::kOk || r.bytes == 0) break;
      }
    });
    return true;
  }

  bool send(size_t bytes) {
    std::vector<unsigned char> chunk(std::min<size_t>(bytes, 64 * 1024), 0x5a);
    while (bytes > 0) {
      size_t n = std::min(bytes, chunk.size());
      if (net::send_all(tester_.get(), chunk.data(), n).status != net::Io::kOk) return false;
      bytes -= n;
    }
    return true;
  }

  void stop() {
    if (tester_.valid()) {
      net::shutdown_both(tester_.get());
      net::cancel_pending(tester_.get());
    }
    if (drain_.joinable()) drain_.join();
    tester_.close();
    if (listener_.valid()) net::cancel_pending(listener_.get());
    if (server_.joinable()) server_.join();
    listener_.close();
  }

 private:
  net::Socket listener_, tester_;
  std::thread server_, drain_;
  int port_ = 0;
};

// The driver's side of ui_paint_hook.dll: hooks the window's thread and reads
// how many WM_PAINT and WM_ERASEBKGND one of its windows received.
class PaintCounter {
 public:
  ~PaintCounter() { stop(); }

  bool start(HWND target) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Counts),
                                  L"Local\\OrrinvaleUiPaintCounts");
    if (!mapping_) return false;
    counts_ = static_cast<Counts*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Counts)));
    if (!counts_) return false;
    counts_->target = reinterpret_cast<LONG64>(target);
    counts_->paints = counts_->erases = 0;
    dll_ = LoadLibraryW((own_folder() + L"ui_paint_hook.dll").c_str());
    if (!dll_) return false;
    auto get_message =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll_, "orv_get_message_hook")));
    auto call_proc =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll_, "orv_call_wnd_proc_hook")));
    DWORD thread = GetWindowThreadProcessId(target, nullptr);
    if (!get_message || !call_proc || !thread) return false;
    hooks_[0] = SetWindowsHookExW(WH_GETMESSAGE, get_message, dll_, thread);
    hooks_[1] = SetWindowsHookExW(WH_CALLWNDPROC, call_proc, dll_, thread);
    return hooks_[0] && hooks_[1];
  }

  // Proves the hooks run in the window's process: a forced repaint counts.
  bool sees(HWND target) {
    return wait_for(
        [&] {
          LONG before = paints();
          RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
          return wait_for([&] { return paints() > before; }, 500);
        },
        10000);
  }

  LONG paints() const { return counts_ ? counts_->paints : -1; }
  LONG erases() const { return counts_ ? counts_->erases : -1; }
  void reset() {
    if (counts_) counts_->paints = counts_->erases = 0;
  }

  void stop() {
    for (HHOOK& h : hooks_) {
      if (h) UnhookWindowsHookEx(h);
      h = nullptr;
    }
    if (counts_) UnmapViewOfFile(counts_);
    counts_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
  }

 private:
  struct Counts {  // as in paint_hook_windows.cc
    LONG64 target;
    LONG paints;
    LONG erases;
  };
  HANDLE mapping_ = nullptr;
  Counts* counts_ = nullptr;
  HMODULE dll_ = nullptr;
  HHOOK hooks_[2] = {};
};

int log_length(const UiSession& s) {
  DWORD_PTR len = 0;
  SendMessageTimeoutW(s.item(kIdLog), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len);
  return static_cast<int>(len);
}

// Start with the driver as the server, then traffic through the relay:
// first about a megabyte a second, the widest rates a workshop link shows;
// then ten seconds of rates that change width every second, during which
// the log (which gets no new line) must not be painted at all.
void check_traffic(UiSession& s, const TextMeter& meter) {
  Traffic traffic;
  if (!s.checks.expect(traffic.listen(), "driver listens as the remote server")) return;
  struct StopAtEnd {
    const UiSession& s;
    Traffic& traffic;
    ~StopAtEnd() {
      traffic.stop();
      s.click(kIdStop);
    }
  } stop_at_end{s, traffic};
  s.set(kIdVin, kVin);
  s.set(kIdServer, "127.0.0.1");
  s.set(kIdPort, std::to_string(traffic.port()));
  s.click(kIdStart);
  std::string running = "运行中：" + s.addr + " → 127.0.0.1:" + std::to_string(traffic.port());
  s.checks.expect(s.wait_text(kIdStatus, running, 5000), "Start shows the running text", s.text(kIdStatus));
  check_labels_fit(s, meter, "running", s.checks);
  if (!s.checks.expect(traffic.connect(s.addr), "tester connects through the relay")) return;

  std::set<std::string> wide;
  Stopwatch busy;
  for (int tick = 0; tick < 40; ++tick) {
    traffic.send(98 * 1024);
    std::string rate = s.text(kIdRateUp);
    if (rate.size() >= 11 && wide.insert(rate).second) check_labels_fit(s, meter, "rate " + rate, s.checks);
    Sleep(static_cast<DWORD>(std::max(0.0, (tick + 1) * 100 - busy.ms())));
  }
  s.checks.expect(!wide.empty(), "a megabyte a second shows as a wide rate", s.text(kIdRateUp));
  Sleep(1200);

  PaintCounter counter;
  bool started = counter.start(s.item(kIdLog));
  DWORD error = GetLastError();
  bool hooked = started && counter.sees(s.item(kIdLog));
  if (!s.checks.expect(hooked, "paint counter hooked into the window",
                       started ? std::to_string(counter.paints()) + " paints, " + std::to_string(counter.erases()) +
                                     " erases counted after forced repaints"
                               : "cannot install the hooks, error " + std::to_string(error))) {
    return;
  }
  counter.reset();
  const int log_before = log_length(s);
  const size_t pace[] = {0, 300, 40000, 7, 0, 2500, 600000, 0, 90, 15000};
  int width_changes = 0;
  RECT last = rect_in_parent(s.item(kIdRateUp));
  std::set<std::string> rates;
  Stopwatch watch;
  for (size_t second = 0; second < std::size(pace); ++second) {
    traffic.send(pace[second]);
    while (watch.ms() < (second + 1) * 1000.0) {
      RECT now = rect_in_parent(s.item(kIdRateUp));
      if (now.right - now.left != last.right - last.left) ++width_changes;
      last = now;
      rates.insert(s.text(kIdRateUp));
      Sleep(50);
    }
  }
  LONG paints = counter.paints(), erases = counter.erases();
  counter.stop();
  std::string seen =
      std::to_string(width_changes) + " width changes over " + std::to_string(rates.size()) + " rate texts";
  s.checks.expect(width_changes >= 4, "the rate texts change width while traffic flows", seen);
  s.checks.expect(log_length(s) == log_before, "no log line during the traffic");
  s.checks.expect(paints == 0 && erases == 0, "the log is not repainted while the rates change",
                  std::to_string(paints) + " WM_PAINT, " + std::to_string(erases) + " WM_ERASEBKGND; " + seen);

  traffic.stop();
  s.click(kIdStop);
  s.checks.expect(s.wait_text(kIdStatus, "已停止", 3000), "Stop shows \"已停止\"", s.text(kIdStatus));
}

// Waits until the traffic panel's texts stay the same over two updates, so
// its columns stand still while a check measures them.
void wait_panel_steady(const UiSession& s) {
  auto panel = [&] { return s.text(kIdRateDown) + s.text(kIdRateUp) + s.text(kIdTotalDown) + s.text(kIdTotalUp); };
  wait_for(
      [&] {
        std::string before = panel();
        Sleep(2100);
        return panel() == before;
      },
      15000);
}

// The longest status line: running on the backup address with a long name.
void check_long_status(UiSession& s, const TextMeter& meter) {
  s.set(kIdVin, kVin);
  s.set(kIdServer, kLongServer);
  s.set(kIdPort, "65535");
  s.click(kIdStart);
  std::string want = std::string("运行中：169.254.100.100 → ") + kLongServer + ":65535";
  s.checks.expect(s.wait_text(kIdStatus, want, 5000), "Start on the backup address shows the running text",
                  s.text(kIdStatus));
  check_labels_fit(s, meter, "long running text", s.checks);
  pause_for(s.sync_dir, "long", s.main, s.checks);
  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 3000);
}

// Growing the window: the log takes the extra height, column 1 and the
// traffic panel's four columns the extra width; the status line stays at
// the bottom. Once the user has sized the window, a longer text leaves its
// size alone.
void check_resize(UiSession& s, const TextMeter& meter) {
  Checks& checks = s.checks;
  HWND main = s.main;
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
  wait_panel_steady(s);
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
    bool ok = b.left - a.left == m.dx && b.top - a.top == m.dy && (b.right - b.left) - (a.right - a.left) == m.dw &&
              (b.bottom - b.top) - (a.bottom - a.top) == m.dh;
    checks.expect(ok, "grown window moves control " + std::to_string(m.id) + " as the grid says",
                  rect_text(a) + " -> " + rect_text(b));
  }
  // Shrunk by the user as far as it goes: the window stops at its contents.
  SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT small{};
  GetClientRect(main, &small);
  SIZE contents = contents_size(main);
  checks.expect(small.right >= contents.cx && small.bottom >= contents.cy && contents.cx > 100 && contents.cy > 100,
                "the user cannot shrink the window below its contents",
                rect_text(small) + ", contents " + std::to_string(contents.cx) + "x" + std::to_string(contents.cy));
  check_labels_fit(s, meter, "shrunk by the user", checks);
  SetWindowPos(main, nullptr, 0, 0, w.right - w.left, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Wine can leave bits of the larger frame behind; the screenshot follows.
  RedrawWindow(main, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);

  // The user has now sized the window; an even longer running text keeps it.
  std::string server = std::string(kLongServer) + ".cn";
  s.set(kIdServer, server);
  s.click(kIdStart);
  s.wait_text(kIdStatus, std::string("运行中：169.254.100.100 → ") + server + ":65535", 5000);
  RECT after{};
  GetWindowRect(main, &after);
  checks.expect(EqualRect(&after, &w) != FALSE, "a window the user sized keeps its size when a text grows",
                rect_text(w) + " -> " + rect_text(after));
  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 3000);
}

void check_pick_and_save(UiSession& s) {
  Checks& checks = s.checks;
  HWND combo = s.item(kIdHistory);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  SendMessageW(s.main, WM_COMMAND, MAKEWPARAM(kIdHistory, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  checks.expect_eq(s.text(kIdServer), "localhost", "picked entry fills the server");
  checks.expect_eq(s.text(kIdPort), "7000", "picked entry fills the port");

  SendMessageW(s.item(kIdSave), BM_CLICK, 0, 0);
  std::wstring config = s.app_dir + L"\\server_config.json";
  std::string bytes;
  for (int waited = 0; waited < 3000; waited += 50) {
    bytes = read_file(config);
    if (bytes == kSavedConfig) break;
    Sleep(50);
  }
  checks.expect_eq(bytes, kSavedConfig, "saved history file bytes");
  checks.expect(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 4, "history list has the saved entry");
}

void check_second_copy(UiSession& s, const Launched& first) {
  Checks& checks = s.checks;
  Launched second;
  Stopwatch watch;
  launch(s.exe, s.app_dir, second);
  checks.expect(second.ok, "second copy started");
  if (!second.ok) return;
  HWND box = wait_top_window(second.pi.dwProcessId, L"#32770", L"程序已运行", 20000);
  // How long Wine takes to start a process that shows one box: the floor
  // under the main window's start-up time.
  if (box) std::printf("box_ms %.1f\n", watch.ms());
  checks.expect(box != nullptr, "second copy shows the \"程序已运行\" box");
  checks.expect(!has_window_of_class(second.pi.dwProcessId, kMainWindowClass), "second copy opens no main window");
  if (box) {
    checks.expect_eq(text_of(GetDlgItem(box, 0xFFFF)),
                     "程序已经在运行中！\n\n请勿重复启动程序。\n\n如需重新启动，请先关闭已运行的实例。", "box text");
    pause_for(s.sync_dir, "box", box, checks);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  long code = wait_exit(second.pi.hProcess, 10000);
  checks.expect(code == 0, "second copy exits with status 0", std::to_string(code));
  checks.expect(WaitForSingleObject(first.pi.hProcess, 0) == WAIT_TIMEOUT && IsWindow(s.main), "first copy runs on");
}

// ---- the window's icon --------------------------------------------------------

// A 32 x 32 icon of one colour, as an .ico file.
std::string solid_icon(unsigned char r, unsigned char g, unsigned char b) {
  constexpr int kSide = 32;
  std::string out;
  auto u16 = [&](unsigned v) { out.push_back(char(v & 0xff)), out.push_back(char(v >> 8)); };
  auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  const unsigned pixels = kSide * kSide * 4, mask = kSide * 4, image = 40 + pixels + mask;
  u16(0), u16(1), u16(1);  // icon directory, one image
  out += char(kSide), out += char(kSide), out += '\0', out += '\0';
  u16(1), u16(32), u32(image), u32(6 + 16);              // its entry
  u32(40), u32(kSide), u32(kSide * 2), u16(1), u16(32);  // BITMAPINFOHEADER
  for (int i = 0; i < 6; ++i) u32(0);
  for (int i = 0; i < kSide * kSide; ++i) out += char(b), out += char(g), out += char(r), out += char(0xff);
  out.append(mask, '\0');  // all opaque
  return out;
}

// The built-in icon as the title bar draws it: `side` pixels, premultiplied
// colours and alpha, from the program's own resources.
struct IconImage {
  int side = 0;
  std::vector<unsigned char> bgra;
};

IconImage builtin_icon(const std::wstring& exe, int side) {
  IconImage img;
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return img;
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, side, side, 0));
  ICONINFO info{};
  if (icon && GetIconInfo(icon, &info)) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = side;
    bi.bmiHeader.biHeight = -side;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    img.bgra.resize(static_cast<size_t>(side) * side * 4);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, info.hbmColor, 0, side, img.bgra.data(), &bi, DIB_RGB_COLORS) == side) img.side = side;
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  if (icon) DestroyIcon(icon);
  FreeLibrary(module);
  return img;
}

// Whether the fully opaque pixels of `icon` appear somewhere in `px`.
bool shows_icon(const Pixels& px, const IconImage& icon) {
  if (icon.side == 0 || px.width < icon.side || px.height < icon.side) return false;
  for (int y0 = 0; y0 + icon.side <= px.height; ++y0) {
    for (int x0 = 0; x0 + icon.side <= px.width; ++x0) {
      int opaque = 0, same = 0;
      for (int y = 0; y < icon.side; ++y) {
        for (int x = 0; x < icon.side; ++x) {
          const unsigned char* i = &icon.bgra[(static_cast<size_t>(y) * icon.side + x) * 4];
          if (i[3] != 255) continue;
          ++opaque;
          const unsigned char* p = px.at(x0 + x, y0 + y);
          if (std::abs(p[0] - i[2]) <= 8 && std::abs(p[1] - i[1]) <= 8 && std::abs(p[2] - i[0]) <= 8) ++same;
        }
      }
      if (opaque > 0 && same * 10 >= opaque * 9) return true;
    }
  }
  return false;
}

int count_colour(const Pixels& px, unsigned char r, unsigned char g, unsigned char b) {
  int n = 0;
  for (int y = 0; y < px.height; ++y) {
    for (int x = 0; x < px.width; ++x) {
      const unsigned char* p = px.at(x, y);
      n += p[0] == r && p[1] == g && p[2] == b;
    }
  }
  return n;
}

// "app.ico" in the program's folder first, then in the working folder, then
// the built-in icon. Each row starts the program with another working folder
// and reads the title bar's icon off the screen.
void check_icon_order(UiSession& s) {
  const std::wstring program_icon = s.app_dir + L"\\app.ico";
  const std::wstring work_dir = s.app_dir + L"\\work";
  const std::wstring work_icon = work_dir + L"\\app.ico";
  CreateDirectoryW(work_dir.c_str(), nullptr);
  fakes::write_fake_tools(std::filesystem::path(work_dir), adapter_with(fakes::FakeAdapter::enabled, s.addr));
  const std::string red = solid_icon(255, 0, 0), green = solid_icon(0, 255, 0);
  enum class Shown { kRed, kGreen, kBuiltIn };
  struct Row {
    const char* what;
    bool in_program_folder;  // red icon
    bool in_work_folder;     // green icon
    Shown want;
  };
  const Row rows[] = {
      {"icons in both folders: the program's folder wins", true, true, Shown::kRed},
      {"icon beside the program only", true, false, Shown::kRed},
      {"icon in the working folder only", false, true, Shown::kGreen},
      {"no icon file: the built-in icon", false, false, Shown::kBuiltIn},
  };
  const int small = GetSystemMetrics(SM_CXSMICON);
  int n = 0;
  for (const Row& row : rows) {
    DeleteFileW(program_icon.c_str());
    DeleteFileW(work_icon.c_str());
    if (row.in_program_folder) write_file(program_icon, red);
    if (row.in_work_folder) write_file(work_icon, green);
    Launched app;
    HWND main = launch_window(s.exe, work_dir, app);
    if (!s.checks.expect(main != nullptr, std::string(row.what) + ": window shown")) continue;
    Sleep(500);  // its first paint
    RECT w{};
    GetWindowRect(main, &w);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    int caption = origin.y - w.top;  // border and title bar
    RECT corner{w.left, w.top, w.left + 2 * caption, w.top + caption};
    Pixels px = screen_pixels(s.sync_dir, "pixels-icon-" + std::to_string(++n), corner, s.checks);
    int reds = count_colour(px, 255, 0, 0), greens = count_colour(px, 0, 255, 0);
    bool builtin = false;
    for (int side : {small, 16, 20, 24, 32}) builtin = builtin || shows_icon(px, builtin_icon(s.exe, side));
    const int enough = small * small / 2;
    bool ok = row.want == Shown::kRed     ? reds >= enough && greens == 0
              : row.want == Shown::kGreen ? greens >= enough && reds == 0
                                          : builtin && reds == 0 && greens == 0;
    s.checks.expect(ok, row.what,
                    std::to_string(reds) + " red, " + std::to_string(greens) + " green pixels, built-in " +
                        (builtin ? "seen" : "not seen") + " in " + std::to_string(px.width) + "x" +
                        std::to_string(px.height));
    PostMessageW(main, WM_CLOSE, 0, 0);
    wait_exit(app.pi.hProcess, 10000);
  }
  DeleteFileW(program_icon.c_str());
  DeleteFileW(work_icon.c_str());
}

// Once more with Wine's services already up: the start-up a user sees.
void check_warm_start(UiSession& s) {
  fakes::write_fake_tools(std::filesystem::path(s.app_dir), adapter_with(fakes::FakeAdapter::enabled, s.addr));
  Stopwatch again;
  Launched third;
  HWND main3 = launch_window(s.exe, s.app_dir, third);
  s.checks.expect(main3 != nullptr, "a new copy starts once the first has closed");
  if (main3) {
    std::printf("warm_startup_ms %.1f\n", again.ms());
    PostMessageW(main3, WM_CLOSE, 0, 0);
    s.checks.expect(wait_exit(third.pi.hProcess, 10000) == 0, "it closes with status 0");
  }
}

int run(const std::vector<std::wstring>& args) {
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: ui_driver APP_DIR SYNC_DIR DPI ADDR\n");
    return 2;
  }
  UiSession s;
  s.app_dir = args[0];
  s.sync_dir = args[1];
  s.dpi = _wtoi(args[2].c_str());
  s.addr = narrow(args[3]);
  s.exe = s.app_dir + L"\\Orrinvale.exe";
  Checks& checks = s.checks;
  TextMeter meter(s.dpi);

  write_file(s.app_dir + L"\\server_config.json", kConfig);
  if (!fakes::write_fake_tools(std::filesystem::path(s.app_dir), adapter_with(fakes::FakeAdapter::enabled, s.addr))) {
    std::fprintf(stderr, "cannot write the fake tools\n");
    return 2;
  }
  Stopwatch watch;
  Launched first;
  if (!s.start(s.exe, s.app_dir, first)) return 1;
  std::printf("startup_ms %.1f\n", watch.ms());

  check_initial_state(s);
  check_bring_up(s, meter);
  Sleep(1500);  // let the traffic panel tick at least once
  checks.expect_eq(s.text(kIdRateDown), "0 B/s", "idle panel still shows 0 B/s");
  pause_for(s.sync_dir, "main", s.main, checks);
  check_pick_and_save(s);
  check_traffic(s, meter);
  check_refresh_outcomes(s, meter);
  check_long_status(s, meter);
  check_resize(s, meter);
  check_second_copy(s, first);

  PostMessageW(s.main, WM_CLOSE, 0, 0);
  long code = wait_exit(first.pi.hProcess, 10000);
  checks.expect(code == 0, "closing the window ends the process with status 0", std::to_string(code));

  check_warm_start(s);
  check_icon_order(s);

  std::printf("%d passed, %d failed\n", checks.passed, checks.failed);
  return checks.failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return driver_main(argc, argv, run); }
