// Starts the real Orrinvale window over history files it cannot use:
//   config_driver.exe APP_DIR
// APP_DIR holds a copy of Orrinvale.exe. For each file the driver writes it as
// server_config.json beside the program, starts the program and checks that
// the window comes up with an empty history, that the log reports the failed
// read, and that the program closes normally without rewriting the file.
//   config_driver.exe --protected APP_DIR
// APP_DIR cannot be written (the script mounts it read-only) and holds a
// server_config.json that came with the program. The driver saves a server,
// starts the program again and finds the server at the head of the list,
// kept in the local application data folder the log names.
// Prints one line per check and a summary.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/win32/control_ids.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/ui/driver.h"

namespace {

using namespace orv::app::win32;
using namespace orv::uitest;

constexpr char kFailedRead[] = "⚠️ 读取配置失败：";
constexpr int kDeep = 100000;

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Fixed seed: every run writes the same bytes.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(20240608);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(byte(gen));
  return out;
}

struct BadFile {
  const char* name;
  std::string bytes;
  const char* reason;  // the log line names this
};

// Any message box the program raised meanwhile (the adapter check may ask
// something under Wine) is answered so that closing is not held up.
struct BoxSearch {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK find_box(HWND h, LPARAM lp) {
  auto& s = *reinterpret_cast<BoxSearch*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(h, &owner);
  wchar_t cls[64];
  if (owner == s.pid && IsWindowVisible(h) && GetClassNameW(h, cls, 64) && std::wstring(cls) == L"#32770") {
    s.found = h;
    return FALSE;
  }
  return TRUE;
}

void dismiss_boxes(DWORD pid) {
  for (int i = 0; i < 5; ++i) {
    BoxSearch s{pid};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&s));
    if (!s.found) return;
    PostMessageW(s.found, WM_COMMAND, IDCANCEL, 0);
    wait_for([&] { return !IsWindow(s.found); }, 3000);
  }
}

void check_file(const std::wstring& app_dir, const BadFile& f, Checks& checks) {
  std::printf("== %s (%zu bytes)\n", f.name, f.bytes.size());
  const std::string tag = std::string(f.name) + ": ";
  const std::wstring config = app_dir + L"\\server_config.json";
  write_file(config, f.bytes);

  Launched app;
  HWND main = launch_window(app_dir + L"\\Orrinvale.exe", app_dir, app);
  if (!checks.expect(main != nullptr, tag + "main window shown")) {
    if (app.ok) {
      long code = wait_exit(app.pi.hProcess, 0);
      checks.expect(false, tag + "program still running",
                    code == -1 ? "yes, but no window" : "exit code " + std::to_string(code));
      TerminateProcess(app.pi.hProcess, 1);
    }
    return;
  }

  // The line is logged while the window is built and shows once its loop runs.
  HWND log = GetDlgItem(main, kIdLog);
  std::vector<std::string> lines;
  wait_for(
      [&] {
        lines = lines_of(text_of(log));
        return !lines.empty();
      },
      10000);
  checks.expect(!lines.empty() && lines.front().rfind(kFailedRead, 0) == 0,
                tag + "first log line reports the failed read", lines.empty() ? "log empty" : lines.front());
  int reports = 0;
  for (const std::string& line : lines) reports += line.rfind(kFailedRead, 0) == 0;
  checks.expect(reports == 1, tag + "reported once", std::to_string(reports));
  if (!lines.empty()) {
    const std::string& first = lines.front();
    checks.expect(first.size() > sizeof kFailedRead - 1, tag + "the line gives the reason", first);
    checks.expect(first.find(f.reason) != std::string::npos, tag + "the reason names \"" + f.reason + "\"", first);
  }

  HWND combo = GetDlgItem(main, kIdHistory);
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  checks.expect(count == 0, tag + "history list is empty", std::to_string(count));
  checks.expect_eq(text_of(combo), "", tag + "history shows no text");
  checks.expect_eq(text_of(GetDlgItem(main, kIdServer)), "", tag + "server field is empty");
  checks.expect(IsWindowEnabled(GetDlgItem(main, kIdStart)) != FALSE, tag + "start button is usable");

  // Whatever the start queued has run once the About box comes; the program
  // must still be there after it.
  Session window;
  window.main = main;
  window.pid = app.pi.dwProcessId;
  window.settle();
  checks.expect(WaitForSingleObject(app.pi.hProcess, 0) == WAIT_TIMEOUT && IsWindow(main),
                tag + "program keeps running");

  dismiss_boxes(app.pi.dwProcessId);
  PostMessageW(main, WM_CLOSE, 0, 0);
  long code = wait_exit(app.pi.hProcess, 15000);
  if (code == -1) TerminateProcess(app.pi.hProcess, 1);
  checks.expect(code == 0, tag + "closing ends the program with status 0", std::to_string(code));
  checks.expect(read_file(config) == f.bytes, tag + "the file is left as it was");
}

// ---- a program folder that cannot be written

constexpr char kMoved[] = "⚠️ 程序所在文件夹不可写，历史记录保存在：";
constexpr char kShipped[] = "{\"servers\": [\"shipped.example:6801\"]}";

// One run of the program: the window, its log once the loop shows it, and
// a normal close at the end.
struct Run {
  Launched app;
  HWND main = nullptr;
  std::vector<std::string> lines;

  bool start(const std::wstring& app_dir, Checks& checks, const std::string& tag) {
    main = launch_window(app_dir + L"\\Orrinvale.exe", app_dir, app);
    if (!checks.expect(main != nullptr, tag + "main window shown")) {
      if (app.ok) TerminateProcess(app.pi.hProcess, 1);
      return false;
    }
    wait_for([&] { return !(lines = log_lines()).empty(); }, 10000);
    return true;
  }
  std::vector<std::string> log_lines() const { return lines_of(text_of(GetDlgItem(main, kIdLog))); }
  int count(const char* prefix) const {
    int n = 0;
    for (const std::string& line : log_lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  void close(Checks& checks, const std::string& tag) {
    dismiss_boxes(app.pi.dwProcessId);
    PostMessageW(main, WM_CLOSE, 0, 0);
    long code = wait_exit(app.pi.hProcess, 15000);
    if (code == -1) TerminateProcess(app.pi.hProcess, 1);
    checks.expect(code == 0, tag + "closing ends the program with status 0", std::to_string(code));
  }
};

void check_protected(const std::wstring& app_dir, Checks& checks) {
  std::printf("== protected program folder\n");
  const std::filesystem::path local_dir = orv::fs::local_app_data() / L"Orrinvale";
  const std::wstring local = (local_dir / L"server_config.json").wstring();
  std::error_code ec;
  std::filesystem::remove_all(local_dir, ec);  // what an earlier run left
  const std::wstring beside = app_dir + L"\\server_config.json";
  if (!checks.expect(read_file(beside) == kShipped, "the shipped file is in place")) return;
  const std::string said = kMoved + orv::text::narrow(local);

  Run first;
  if (!first.start(app_dir, checks, "first run: ")) return;
  checks.expect(!first.lines.empty() && first.lines.front() == said, "first run: the log names the local file",
                first.lines.empty() ? "log empty" : first.lines.front());
  HWND combo = GetDlgItem(first.main, kIdHistory);
  checks.expect_eq(combo_item(combo, 0), "shipped.example:6801", "first run: the shipped file is read");
  set_text_of(GetDlgItem(first.main, kIdServer), "10.0.0.7");
  set_text_of(GetDlgItem(first.main, kIdPort), "6801");
  PostMessageW(GetDlgItem(first.main, kIdSave), BM_CLICK, 0, 0);
  bool saved = wait_for([&] { return combo_item(combo, 0) == "10.0.0.7:6801" && file_exists(local); }, 10000);
  checks.expect(saved, "first run: saving puts the server in the local file", combo_item(combo, 0));
  checks.expect(first.count("⚠️ 保存配置失败") == 0, "first run: no failed save in the log");
  checks.expect(first.count(kMoved) == 1, "first run: said once", std::to_string(first.count(kMoved)));
  first.close(checks, "first run: ");

  Run second;
  if (!second.start(app_dir, checks, "second run: ")) return;
  combo = GetDlgItem(second.main, kIdHistory);
  checks.expect_eq(combo_item(combo, 0), "10.0.0.7:6801", "second run: the saved server heads the list");
  checks.expect_eq(combo_item(combo, 1), "shipped.example:6801", "second run: the shipped one follows");
  checks.expect_eq(text_of(GetDlgItem(second.main, kIdServer)), "10.0.0.7", "second run: the server field");
  checks.expect(second.count("⚠️ 读取配置失败") == 0, "second run: read without complaint");
  checks.expect(second.count(kMoved) == 1, "second run: said once", std::to_string(second.count(kMoved)));
  second.close(checks, "second run: ");
  checks.expect(read_file(beside) == kShipped, "the shipped file is left as it was");
}

int run(const std::vector<std::wstring>& args) {
  if (args.size() == 2 && args[0] == L"--protected") {
    Checks checks;
    check_protected(args[1], checks);
    std::printf("%d passed, %d failed\n", checks.passed, checks.failed);
    return checks.failed == 0 ? 0 : 1;
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: config_driver [--protected] APP_DIR\n");
    return 2;
  }
  const std::wstring& app_dir = args[0];
  const BadFile files[] = {
      {"huge-number", "1e400", "1e400"},
      {"deep-servers", "{\"servers\": " + nested_arrays(kDeep) + "}", "嵌套"},
      {"deep-top-level", nested_arrays(kDeep), "JSON"},
      {"random-bytes", random_bytes(4096), "UTF-8"},
  };
  Checks checks;
  for (const BadFile& f : files) check_file(app_dir, f, checks);
  std::printf("%d passed, %d failed\n", checks.passed, checks.failed);
  return checks.failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return driver_main(argc, argv, run); }
