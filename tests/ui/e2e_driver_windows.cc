// Drives the real Orrinvale window end to end: adapter bring-up against fake
// system tools, VIN read, Start, a tester finding the vehicle and reading the
// VIN through the relay, Stop, bad input, adapter removal and closing.
//
//   e2e_driver.exe test APP_DIR SYNC_DIR ADDR SERVER_PORT VIN TESTER_EXE
//   e2e_driver.exe demo APP_DIR SYNC_DIR ADDR SERVER_PORT VIN TESTER_EXE
//   e2e_driver.exe fakes APP_DIR ADDR
//
// APP_DIR holds a copy of Orrinvale.exe and is the folder it starts in. The
// stand-ins for Windows' own tools go into the system folder and devcon's
// beside the program, keeping their state in APP_DIR, so its bring-up finds a
// loopback adapter holding ADDR (127.0.0.x). Look-alikes of Windows' tools
// planted in APP_DIR must never run. The remote server (vehicle-sim) listens on
// 127.0.0.1:SERVER_PORT and answers with VIN. "test" writes its own history
// file; "demo" keeps the one it finds, which must name the server, and only
// reads the VIN, starts, runs the tester and pauses for a screenshot.
// "fakes" only writes the fake tools. Pauses work as in ui_driver: write
// SYNC_DIR\NAME.req ("x y w h"), wait for NAME.done.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_tools.h"
#include "app/win32/control_ids.h"
#include "link/link_frames.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/ui/driver.h"

namespace {

using namespace orv::app::win32;
using namespace orv::uitest;
using orv::link::Bytes;
using orv::text::narrow;
using orv::text::widen;
namespace net = orv::net;
namespace fakes = orv::adapter::fakes;

fakes::FakeSystem fake_system(const std::string& addr, bool has_devcon = true) {
  fakes::FakeSystem sys;
  sys.adapter = fakes::FakeAdapter::enabled;
  sys.ip = addr;
  sys.has_devcon = has_devcon;
  return sys;
}

// --- Look-alikes of Windows' own tools beside the program -------------------

const char* const kSystemTools[] = {"netsh", "ipconfig", "wmic", "pnputil"};

// <tool>.exe (the stand-in, which logs the path it ran from) and <tool>.bat
// (which leaves <tool>.bat.ran) for each of Windows' own tools, in `dir`.
bool plant_look_alikes(const std::wstring& dir) {
  bool ok = true;
  for (const char* tool : kSystemTools) {
    std::error_code ec;
    std::wstring base = dir + L"\\" + widen(tool);
    ok &= std::filesystem::copy_file(fakes::stand_in_exe(), base + L".exe",
                                     std::filesystem::copy_options::overwrite_existing, ec);
    write_file(base + L".bat", std::string("@echo ran>\"%~dp0") + tool + ".bat.ran\"\r\n@exit /b 0\r\n");
  }
  return ok;
}

void remove_look_alikes(const std::wstring& dir) {
  for (const char* tool : kSystemTools) {
    for (const wchar_t* ext : {L".exe", L".bat", L".bat.ran"}) DeleteFileW((dir + L"\\" + widen(tool) + ext).c_str());
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// --- The program's sockets, seen from outside --------------------------------

// One identification request to ADDR:6811; the VIN of a 56-byte answer.
std::string ask_announcement(const std::string& addr, int wait_ms) {
  net::Socket s = net::open_udp();
  net::bind_to(s.get(), *net::ipv4("0.0.0.0", 0));
  net::set_recv_timeout(s.get(), wait_ms);
  const Bytes request = orv::link::from_hex("00 00 00 00 00 11");
  net::send_to(s.get(), request.data(), request.size(), *net::ipv4(addr, 6811));
  std::uint8_t reply[512];
  net::Address from;
  auto r = net::recv_from(s.get(), reply, sizeof reply, &from);
  if (r.status != net::Io::kOk || r.bytes != orv::link::kAnnouncementSize) return "";
  return std::string(reply + r.bytes - 17, reply + r.bytes);
}

bool tcp_accepts(const std::string& addr) {
  net::Socket s = net::open_tcp();
  return net::connect_to(s.get(), *net::ipv4(addr, 6801), 500);
}

// Sends the VIN read request on a connected socket and returns the VIN of the
// first positive response, skipping the server's acknowledgement.
std::string vin_through(net::socket_t s) {
  net::set_recv_timeout(s, 5000);
  Bytes req = orv::link::vin_read_request();
  if (net::send_all(s, req.data(), req.size()).status != net::Io::kOk) return "";
  Bytes buf;
  std::uint8_t chunk[4096];
  for (;;) {
    while (auto f = orv::link::take_frame(buf)) {
      if (f->control == 0x0001) return orv::link::find_vin(f->payload).value_or("");
    }
    auto r = net::recv_some(s, chunk, sizeof chunk);
    if (r.status != net::Io::kOk) return "";
    buf.insert(buf.end(), chunk, chunk + r.bytes);
  }
}

// --- tester-sim --------------------------------------------------------------

struct RunResult {
  long code = -1;
  std::string output;
};

RunResult run_captured(const std::wstring& exe, const std::wstring& args, int timeout_ms) {
  RunResult result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  BOOL ok =
      CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    result.output = "cannot start " + narrow(exe);
    return result;
  }
  // The pipe closes when the child ends; a hung child is ended after the time-out.
  std::thread reader([&] {
    char buf[1024];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
  });
  result.code = wait_exit(pi.hProcess, timeout_ms);
  if (result.code == -1) TerminateProcess(pi.hProcess, 99);
  reader.join();
  CloseHandle(read_end);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}

struct E2eSession : Session {
  std::wstring app_dir, sync_dir, tester;
  std::string addr, port, vin;
  bool show_tester = false;  // the demo shows what the tester saw

  std::string running_text() const { return "运行中：" + addr + " → 127.0.0.1:" + port; }

  // Runs tester-sim against the adapter address and checks both of its findings.
  void run_tester(const std::string& what) {
    RunResult r = run_captured(tester, L"--local " + widen(addr), 30000);
    if (show_tester) {
      std::istringstream lines(r.output);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("  tester-sim: %s\n", line.c_str());
      }
    }
    // Wine answers from its wildcard-bound socket, so any 127.x source is accepted.
    bool announced = r.output.find("(56 bytes): VIN " + vin) != std::string::npos &&
                     r.output.find("announcement from 127.") != std::string::npos;
    bool relayed = r.output.find("VIN via relay: " + vin) != std::string::npos;
    std::string detail = "exit " + std::to_string(r.code);
    if (!announced || !relayed || r.code != 0) detail += "; output:\n" + r.output;
    checks.expect(announced, what + ": tester finds the vehicle with the VIN", announced ? "" : detail);
    checks.expect(relayed && r.code == 0, what + ": tester reads the VIN through the relay", detail);
  }

  // Presses Start and times the first answered identification request.
  double start_and_time_announcement() {
    Stopwatch w;
    click(kIdStart);
    std::string got;
    while (w.ms() < 8000) {
      got = ask_announcement(addr, 25);
      if (!got.empty()) break;
    }
    double ms = w.ms();
    checks.expect_eq(got, vin, "announcement after Start carries the VIN");
    return got.empty() ? -1 : ms;
  }
};

std::string history_head(const std::wstring& app_dir) {
  std::string json = read_file(app_dir + L"\\server_config.json");
  size_t at = json.find("\"servers\"");
  if (at == std::string::npos) return "";
  size_t open = json.find('"', json.find('[', at));
  if (open == std::string::npos) return "";
  size_t close = json.find('"', open + 1);
  return json.substr(open + 1, close - open - 1);
}

// "1.5 KB" and the like, in bytes; -1 when unreadable.
double bytes_of(const std::string& s) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return -1;
  std::string unit = end;
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  for (int i = 0; i < 5; ++i) {
    if (unit == units[i]) return v * std::pow(1024.0, i);
  }
  return -1;
}

bool launch_and_wait_ready(E2eSession& s, Launched& app) {
  if (!s.start(s.app_dir + L"\\Orrinvale.exe", s.app_dir, app)) return false;
  bool up = s.wait_text(kIdAdapterStatus, "已启用", 60000) && s.wait_text(kIdAdapterIp, s.addr, 10000);
  s.checks.expect(up, "bring-up shows \"已启用\" and " + s.addr,
                  s.text(kIdAdapterStatus) + " / " + s.text(kIdAdapterIp));
  return up;
}

void read_vin(E2eSession& s) {
  Stopwatch w;
  s.click(kIdReadVin);
  bool filled = s.wait_text(kIdVin, s.vin, 15000);
  double ms = w.ms();
  s.checks.expect(filled, "VIN read fills the VIN field", s.text(kIdVin));
  if (filled) figure("vin_read_ms", ms);
  s.checks.expect(s.wait_text(kIdStatus, "VIN 已更新", 2000), "status after VIN read", s.text(kIdStatus));
}

void start_running(E2eSession& s, const char* figure_name) {
  double ms = s.start_and_time_announcement();
  if (ms >= 0 && figure_name) figure(figure_name, ms);
  s.checks.expect(s.wait_text(kIdStatus, s.running_text(), 3000), "running status line", s.text(kIdStatus));
  s.checks.expect(!s.enabled(kIdStart) && s.enabled(kIdStop), "Start disabled, Stop enabled");
}

int run_demo(E2eSession& s) {
  s.show_tester = true;
  Launched app;
  if (launch_and_wait_ready(s, app)) {
    s.checks.expect_eq(s.text(kIdServer) + ":" + s.text(kIdPort), "127.0.0.1:" + s.port,
                       "fields filled from the history");
    read_vin(s);
    start_running(s, "start_to_announcement_ms");
    const std::string down0 = s.text(kIdTotalDown);
    s.run_tester("demo");
    // The panel's next update, so the screenshot shows the traffic.
    wait_for([&] { return bytes_of(s.text(kIdTotalDown)) > bytes_of(down0); }, 3000);
    pause_for(s.sync_dir, "running", s.main, s.checks);
    PostMessageW(s.main, WM_CLOSE, 0, 0);
    s.checks.expect(wait_exit(app.pi.hProcess, 5000) == 0, "window closed");
  }
  std::printf("%d passed, %d failed\n", s.checks.passed, s.checks.failed);
  return s.checks.failed == 0 ? 0 : 1;
}

// ---- Trace ------------------------------------------------------------------

constexpr int kTraceColumns = 9;

// The rows of the trace's list that show HSFZ frames: "direction type
// service", in order, with the answer's response time.
struct TraceSeen {
  std::vector<std::string> frames;
  std::string answer_time;
  int rows = 0;
};

TraceSeen read_trace(const RemoteListView& list) {
  TraceSeen seen;
  seen.rows = list.count();
  for (int i = 0; i < seen.rows; ++i) {
    std::vector<std::string> c = list.row(i, kTraceColumns);
    if (c[3] == "Diagnostic" || c[3] == "Ack") seen.frames.push_back(c[2] + " " + c[3] + " " + c[5]);
    if (c[5].rfind("62 ", 0) == 0) seen.answer_time = c[8];
  }
  return seen;
}

// "报文跟踪..." while the tester has read the VIN through the relay: the
// window shows the request, the acknowledgement and the timed answer, 复制
// copies the rows, and "保存报文记录..." writes the capture (the script reads
// it with tshark).
void check_trace(E2eSession& s) {
  PostMessageW(s.main, WM_COMMAND, MAKEWPARAM(kIdMenuTrace, 0), 0);
  HWND trace = wait_top_window(s.pid, kTraceWindowClass, L"报文跟踪", 10000);
  if (!s.checks.expect(trace != nullptr, "trace: 报文跟踪... opens the window")) return;
  RemoteListView list(GetDlgItem(trace, kIdTraceList));
  s.checks.expect(list.ok(), "trace: the list can be read");
  TraceSeen seen;
  const std::vector<std::string> want = {"测试软件→车辆 Diagnostic 22 ReadDataByIdentifier F190", "车辆→测试软件 Ack ",
                                         "车辆→测试软件 Diagnostic 62 ReadDataByIdentifier F190"};
  // The rows of every tester run so far, each reading the VIN once.
  bool shown = wait_for(
      [&] {
        seen = read_trace(list);
        return seen.frames.size() >= want.size();
      },
      5000);
  std::string all;
  for (const auto& f : seen.frames) all += "\n    " + f;
  s.checks.expect(shown && std::equal(want.begin(), want.end(), seen.frames.begin()),
                  "trace: the request, its acknowledgement and the answer", all);
  s.checks.expect(std::regex_match(seen.answer_time, std::regex(R"(\d+ ms)")), "trace: the answer's response time",
                  seen.answer_time);
  // Shown and drawn, frame and all, before the screenshot.
  wait_for([&] { return GetForegroundWindow() == trace; }, 2000);
  Sleep(500);
  pause_for(s.sync_dir, "trace", trace, s.checks);

  empty_clipboard();
  list.select_all();
  PostMessageW(GetDlgItem(trace, kIdTraceCopy), BM_CLICK, 0, 0);
  std::string copied;
  wait_for([&] { return !(copied = clipboard_text()).empty(); }, 3000);
  const std::vector<std::string> lines = lines_of(copied);
  std::string first;
  for (int c = 0; c < kTraceColumns; ++c) first += (c ? "\t" : "") + list.cell(0, c);
  s.checks.expect(static_cast<int>(lines.size()) == seen.rows && !lines.empty() && lines[0] == first,
                  "trace: 复制 copies every selected row, tab-separated",
                  std::to_string(lines.size()) + " lines of " + std::to_string(seen.rows) +
                      "; first: " + (lines.empty() ? "" : lines[0]));

  PostMessageW(GetDlgItem(trace, kIdTraceClear), BM_CLICK, 0, 0);
  s.checks.expect(wait_for([&] { return list.count() == 0; }, 3000), "trace: 清空 empties the list");

  // Saved through Save As: the name offered, then a bare name, which lands
  // in the program's folder.
  PostMessageW(s.main, WM_COMMAND, MAKEWPARAM(kIdMenuSaveCapture, 0), 0);
  HWND dialog = nullptr;
  wait_for([&] { return (dialog = owned_dialog(s.pid, s.main)) != nullptr; }, 10000);
  HWND name_box = nullptr;
  wait_for(
      [&] {
        for (HWND c : children(dialog)) {
          if (class_of(c) == "Edit" && text_of(c).find("Orrinvale-报文-") != std::string::npos) name_box = c;
        }
        return name_box != nullptr;
      },
      5000);
  const std::string offered = name_box ? text_of(name_box) : "";
  s.checks.expect(std::regex_match(offered, std::regex(R"((.*\\)?Orrinvale-报文-\d{8}-\d{6}\.pcapng)")),
                  "trace: Save As offers \"Orrinvale-报文-YYYYMMDD-HHMMSS.pcapng\"", offered);
  if (name_box) {
    set_text_of(name_box, "trace.pcapng");
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  }
  bool saved = wait_for([&] { return s.text(kIdLog).find("✅ 报文记录已保存：") != std::string::npos; }, 10000);
  s.checks.expect(saved && file_exists(s.app_dir + L"\\trace.pcapng"), "trace: the capture is saved and logged");
  // Cleared rows leave the capture whole: it holds the exchange still.
  PostMessageW(trace, WM_CLOSE, 0, 0);
  s.checks.expect(wait_for([&] { return !IsWindow(trace); }, 3000) && IsWindow(s.main),
                  "trace: the window closes, the main window stays");
}

void check_stop(E2eSession& s) {
  // A tester connection from before Stop must outlive it.
  net::Socket held = net::open_tcp();
  bool connected = net::connect_to(held.get(), *net::ipv4(s.addr, 6801), 2000);
  s.checks.expect(connected, "connection to 6801 opened before Stop");
  Stopwatch w;
  s.click(kIdStop);
  bool refused = wait_for([&] { return !tcp_accepts(s.addr); }, 5000);
  double ms = w.ms();
  s.checks.expect(refused && ms < 2000, "6801 refuses new connections within about 1 s after Stop",
                  std::to_string(static_cast<int>(ms)) + " ms");
  if (refused) figure("stop_to_refused_ms", ms);
  s.checks.expect(s.wait_text(kIdStatus, "已停止", 2000), "status \"已停止\"", s.text(kIdStatus));
  s.checks.expect(s.enabled(kIdStart) && !s.enabled(kIdStop), "Start enabled, Stop disabled");
  s.checks.expect_eq(connected ? vin_through(held.get()) : "", s.vin,
                     "connection opened before Stop still relays to the server");
}

void check_bad_input(E2eSession& s) {
  struct Case {
    const char* what;
    std::string vin, server, port;
    const char* message;
  };
  const std::string server = "127.0.0.1";
  const Case cases[] = {
      {"letters in the port", s.vin, server, "68a1", "服务器端口必须是数字！"},
      {"empty port", s.vin, server, "", "服务器端口必须是数字！"},
      {"16-character VIN", s.vin.substr(0, 16), server, s.port, "VIN 必须是 17 位字符！"},
      {"18-character VIN", s.vin + "X", server, s.port, "VIN 必须是 17 位字符！"},
      {"VIN of blanks", std::string(17, ' '), server, s.port, "VIN 必须是 17 位字符！"},
      {"empty server", s.vin, "", s.port, "服务器 IP 不能为空！"},
  };
  const std::string status_before = s.text(kIdStatus);
  for (const Case& c : cases) {
    s.set(kIdVin, c.vin);
    s.set(kIdServer, c.server);
    s.set(kIdPort, c.port);
    s.click(kIdStart);
    s.answer_box("输入错误", c.message, IDOK, 5000, c.what);
    bool nothing = s.enabled(kIdStart) && !s.enabled(kIdStop) && s.text(kIdStatus) == status_before &&
                   ask_announcement(s.addr, 300).empty() && !tcp_accepts(s.addr);
    s.checks.expect(nothing, std::string(c.what) + ": nothing starts");
  }
  s.set(kIdVin, s.vin);
  s.set(kIdServer, server);
  s.set(kIdPort, s.port);
}

void check_removal(E2eSession& s) {
  const std::wstring calls = s.app_dir + L"\\calls.log";
  const std::string question = "确定要卸载虚拟网卡吗？\n卸载后需要重新安装才能使用。";
  start_running(s, nullptr);

  s.click(kIdRemove);
  s.answer_box("确认卸载", question, IDNO, 5000, "removal answered no");
  // The box is gone; once the About box comes, the click's handler has
  // returned and what it left for the window has run.
  s.settle();
  s.checks.expect(read_file(calls).find("remove") == std::string::npos && s.text(kIdStatus) == s.running_text() &&
                      s.enabled(kIdStop) && s.text(kIdAdapterStatus) == "已启用",
                  "answering no changes nothing");

  s.click(kIdRemove);
  s.answer_box("确认卸载", question, IDYES, 5000, "removal answered yes");
  bool done = s.answer_box("卸载完成", "虚拟网卡已成功卸载！", IDOK, 30000, "removal succeeds");
  if (done) {
    s.checks.expect_eq(s.text(kIdAdapterStatus), "未安装", "adapter status after removal");
    s.checks.expect_eq(s.text(kIdAdapterIp), "无", "adapter address after removal");
    s.checks.expect_eq(s.text(kIdStatus), "网卡已卸载", "status after removal");
    s.checks.expect(s.enabled(kIdStart) && !s.enabled(kIdStop), "removal stopped the services");
    s.checks.expect(wait_for([&] { return !tcp_accepts(s.addr); }, 3000), "6801 closed after removal");
  }

  // Adapter back, then a removal that fails: no devcon at all.
  fakes::write_fake_tools(std::filesystem::path(s.app_dir), fake_system(s.addr));
  s.click(kIdRefresh);
  bool back = s.wait_text(kIdAdapterStatus, "已启用", 60000) && s.wait_text(kIdAdapterIp, s.addr, 10000);
  s.checks.expect(back, "refresh finds the adapter again", s.text(kIdAdapterIp));
  fakes::write_fake_tools(std::filesystem::path(s.app_dir), fake_system(s.addr, false));
  s.click(kIdRemove);
  s.answer_box("确认卸载", question, IDYES, 5000, "failing removal answered yes");
  s.answer_box("卸载失败", "虚拟网卡卸载失败，可能需要手动卸载。\n请通过设备管理器手动删除网卡。", IDOK, 30000,
               "removal fails");
  s.checks.expect_eq(s.text(kIdAdapterIp), s.addr, "adapter address unchanged after failed removal");
}

// Whether the log from line `from` on holds a refresh and the adapter state
// it ends with.
bool refresh_ended(const std::vector<std::string>& lines, size_t from) {
  auto begun = std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                         "🔄 刷新网卡状态...");
  return begun != lines.end() && std::any_of(begun + 1, lines.end(), [](const std::string& line) {
           for (const char* state : {"✅ 网卡已启用", "⚠️ 网卡", "❌ 未找到网卡"}) {
             if (line.rfind(state, 0) == 0) return true;
           }
           return false;
         });
}

// The bring-up has run (without devcon, so wmic, netsh and ipconfig answer);
// a refresh follows. Neither may run the look-alikes in the program's folder,
// which is also the folder the program started in.
void check_look_alikes_never_run(E2eSession& s) {
  const std::filesystem::path state(s.app_dir);
  auto count_ipconfig = [&] {
    auto calls = fakes::tool_calls(state);
    return std::count(calls.begin(), calls.end(), std::string("ipconfig /all"));
  };
  const auto before = count_ipconfig();
  const size_t lines_before = lines_of(s.text(kIdLog)).size();
  s.click(kIdRefresh);
  s.checks.expect(wait_for([&] { return count_ipconfig() > before; }, 30000), "refresh asks ipconfig");
  // The refresh names the adapter's state last, once every tool it ran has ended.
  wait_for([&] { return refresh_ended(lines_of(s.text(kIdLog)), lines_before); }, 30000);
  const std::string system = lower(narrow(orv::proc::tool_folders().system.wstring()));
  std::map<std::string, int> ran;
  std::string elsewhere;
  for (const std::string& line : fakes::tool_paths(state)) {
    std::string tool = line.substr(0, line.find('|'));
    std::string path = lower(line.substr(line.find('|') + 1));
    if (tool == "devcon") continue;
    ++ran[tool];
    std::string want = system + (tool == "wmic" ? "\\wbem\\" : "\\") + tool + ".exe";
    if (path != want) elsewhere += " " + path;
  }
  s.checks.expect(elsewhere.empty(), "Windows' own tools run only from the system folder", elsewhere);
  s.checks.expect(ran["netsh"] > 0 && ran["wmic"] > 0 && ran["ipconfig"] > 0,
                  "bring-up and refresh asked netsh, wmic and ipconfig");
  std::string markers;
  for (const char* tool : kSystemTools) {
    if (file_exists(s.app_dir + L"\\" + widen(tool) + L".bat.ran")) markers += std::string(" ") + tool + ".bat";
  }
  s.checks.expect(markers.empty(), "no look-alike .bat beside the program ran", markers);
}

int run_test(E2eSession& s) {
  write_file(s.app_dir + L"\\server_config.json", "{\"servers\": [\"127.0.0.9:1234\"]}");
  const std::filesystem::path state(s.app_dir);
  s.checks.expect(fakes::write_fake_tools(state, fake_system(s.addr, false)), "stand-ins without devcon");
  s.checks.expect(plant_look_alikes(s.app_dir), "look-alikes planted beside the program");
  Launched app;
  if (!launch_and_wait_ready(s, app)) {
    remove_look_alikes(s.app_dir);
    std::printf("%d passed, %d failed\n", s.checks.passed, s.checks.failed);
    return 1;
  }
  check_look_alikes_never_run(s);
  remove_look_alikes(s.app_dir);
  s.checks.expect(fakes::write_fake_tools(state, fake_system(s.addr)), "stand-ins with devcon");
  s.set(kIdServer, "127.0.0.1");
  s.set(kIdPort, s.port);
  read_vin(s);

  start_running(s, "start_to_announcement_ms");
  s.checks.expect_eq(history_head(s.app_dir), "127.0.0.1:" + s.port, "history file holds the server first");
  std::string down0 = s.text(kIdTotalDown), up0 = s.text(kIdTotalUp);
  s.run_tester("first run");
  bool grew = wait_for(
      [&] { return bytes_of(s.text(kIdTotalDown)) > bytes_of(down0) && bytes_of(s.text(kIdTotalUp)) > bytes_of(up0); },
      2500);
  s.checks.expect(grew, "traffic totals grow after the next panel update",
                  down0 + "/" + up0 + " -> " + s.text(kIdTotalDown) + "/" + s.text(kIdTotalUp));
  pause_for(s.sync_dir, "running", s.main, s.checks);
  check_trace(s);

  check_stop(s);
  start_running(s, "restart_to_announcement_ms");
  s.run_tester("Start again after Stop");

  // Stop and Start back to back: the new run must take over the ports.
  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 2000);
  start_running(s, "immediate_restart_to_announcement_ms");
  s.run_tester("Start right after Stop");

  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 2000);
  wait_for([&] { return !tcp_accepts(s.addr); }, 3000);
  check_bad_input(s);
  start_running(s, nullptr);
  s.run_tester("Start after refused input");
  s.click(kIdStop);
  s.wait_text(kIdStatus, "已停止", 2000);

  check_removal(s);

  // Closing while the services run ends the process at once.
  start_running(s, nullptr);
  Stopwatch w;
  PostMessageW(s.main, WM_CLOSE, 0, 0);
  if (wait_for([&] { return !IsWindow(s.main); }, 10000)) figure("close_to_window_gone_ms", w.ms());
  long code = wait_exit(app.pi.hProcess, 10000);
  double ms = w.ms();
  figure("close_to_exit_ms", ms);

  // The same with nothing running: what Wine itself takes to end the process.
  double idle_ms = -1;
  Launched idle;
  HWND main2 = launch_window(s.app_dir + L"\\Orrinvale.exe", s.app_dir, idle);
  if (main2) {
    // Idle once the bring-up has said how it ended.
    wait_for([&] { return text_of(GetDlgItem(main2, kIdAdapterStatus)) != "正在检查..."; }, 60000);
    Stopwatch w2;
    PostMessageW(main2, WM_CLOSE, 0, 0);
    if (wait_exit(idle.pi.hProcess, 10000) != -1) idle_ms = w2.ms();
  }
  s.checks.expect(idle_ms >= 0, "idle window closes", idle_ms >= 0 ? "" : main2 ? "no exit within 10 s" : "no window");
  if (idle_ms >= 0) figure("idle_close_to_exit_ms", idle_ms);
  // Open connections must not hold the process: it ends as fast as an idle
  // one does, give or take Wine's own variation.
  s.checks.expect(code == 0 && idle_ms >= 0 && ms <= idle_ms + 500, "closing while running ends the process at once",
                  std::to_string(static_cast<int>(ms)) + " ms (idle " + std::to_string(static_cast<int>(idle_ms)) +
                      " ms), exit " + std::to_string(code));

  std::printf("%d passed, %d failed\n", s.checks.passed, s.checks.failed);
  return s.checks.failed == 0 ? 0 : 1;
}

int run(const std::vector<std::wstring>& args) {
  const std::wstring mode = args.empty() ? L"" : args[0];
  if (mode == L"fakes" && args.size() == 3) {
    return fakes::write_fake_tools(std::filesystem::path(args[1]), fake_system(narrow(args[2]))) ? 0 : 1;
  }
  if ((mode != L"test" && mode != L"demo") || args.size() != 7) {
    std::fprintf(stderr,
                 "usage: e2e_driver test|demo APP_DIR SYNC_DIR ADDR SERVER_PORT VIN TESTER_EXE\n"
                 "       e2e_driver fakes APP_DIR ADDR\n");
    return 2;
  }
  E2eSession s;
  s.app_dir = args[1];
  s.sync_dir = args[2];
  s.addr = narrow(args[3]);
  s.port = narrow(args[4]);
  s.vin = narrow(args[5]);
  s.tester = args[6];
  if (!fakes::write_fake_tools(std::filesystem::path(s.app_dir), fake_system(s.addr))) {
    std::fprintf(stderr, "cannot write the fake tools\n");
    return 2;
  }
  return mode == L"demo" ? run_demo(s) : run_test(s);
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return driver_main(argc, argv, run); }
