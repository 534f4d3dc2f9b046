// Starts the real Orrinvale window over history files it cannot use:
//   config_driver.exe APP_DIR
// APP_DIR holds a copy of Orrinvale.exe. For each file the driver writes it as
// server_config.json beside the program, starts the program and checks that
// the window comes up with an empty history, that the log reports the failed
// read, and that the program closes normally without rewriting the file.
// Prints one line per check and a summary.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/win32/control_ids.h"
#include "tests/ui/probe_windows.h"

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
    Sleep(200);
  }
}

void check_file(const std::wstring& app_dir, const BadFile& f, Checks& checks) {
  std::printf("== %s (%zu bytes)\n", f.name, f.bytes.size());
  const std::string tag = std::string(f.name) + ": ";
  const std::wstring config = app_dir + L"\\server_config.json";
  write_file(config, f.bytes);

  Launched app;
  launch(app_dir + L"\\Orrinvale.exe", app_dir, app);
  HWND main = app.ok ? wait_top_window(app.pi.dwProcessId, kMainWindowClass, L"Orrinvale", 30000) : nullptr;
  if (!checks.expect(main != nullptr, tag + "main window shown")) {
    if (app.ok) {
      long code = wait_exit(app.pi.hProcess, 0);
      checks.expect(false, tag + "program still running", code == -1 ? "yes, but no window" : "exit code " + std::to_string(code));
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
    checks.expect(first.find(f.reason) != std::string::npos, tag + "the reason names \"" + f.reason + "\"",
                  first);
  }

  HWND combo = GetDlgItem(main, kIdHistory);
  LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  checks.expect(count == 0, tag + "history list is empty", std::to_string(count));
  checks.expect_eq(text_of(combo), "", tag + "history shows no text");
  checks.expect_eq(text_of(GetDlgItem(main, kIdServer)), "", tag + "server field is empty");
  checks.expect(IsWindowEnabled(GetDlgItem(main, kIdStart)) != FALSE, tag + "start button is usable");

  Sleep(500);
  checks.expect(WaitForSingleObject(app.pi.hProcess, 0) == WAIT_TIMEOUT && IsWindow(main),
                tag + "program keeps running");

  dismiss_boxes(app.pi.dwProcessId);
  PostMessageW(main, WM_CLOSE, 0, 0);
  long code = wait_exit(app.pi.hProcess, 15000);
  if (code == -1) TerminateProcess(app.pi.hProcess, 1);
  checks.expect(code == 0, tag + "closing ends the program with status 0", std::to_string(code));
  checks.expect(read_file(config) == f.bytes, tag + "the file is left as it was");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fprintf(stderr, "usage: config_driver APP_DIR\n");
    return 2;
  }
  const std::wstring app_dir = argv[1];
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
