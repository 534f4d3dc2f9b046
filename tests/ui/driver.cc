/*
 * Starts the program and steers its window from another process, posting messages and polling for
 * their effect. driver_main prepares the process before it calls the driver's run. Session::start
 * records the window and process id, which answer_box and settle need to find dialogs; both poll
 * through the virtual wait, so a derived session's override runs there too.
 */
#include "tests/ui/driver.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/win32/control_ids.h"
#include "platform/net.h"
#include "platform/text.h"

namespace orv::uitest {

using app::win32::kIdMenuAbout;
using app::win32::kMainWindowClass;

int driver_main(int argc, wchar_t** argv, int (*run)(const std::vector<std::wstring>& args)) {
  _setmode(_fileno(stdout), _O_BINARY);
  // An unaware driver would see the window's coordinates scaled down.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  net::startup();
  // With argc 0 both ends are argv, giving an empty list instead of a reversed range.
  return run(std::vector<std::wstring>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

HWND launch_window(const std::wstring& exe, const std::wstring& work_dir, Launched& app, int timeout_ms) {
  launch(exe, work_dir, app);
  return app.ok ? wait_top_window(app.pi.dwProcessId, kMainWindowClass, L"Orrinvale", timeout_ms) : nullptr;
}

bool Session::start(const std::wstring& exe, const std::wstring& work_dir, Launched& app, const std::string& what) {
  main = launch_window(exe, work_dir, app);
  // Kept even when no window came, as long as the process started.
  pid = app.ok ? app.pi.dwProcessId : 0;
  return checks.expect(main != nullptr, what);
}

bool Session::answer_box(const std::string& title, const std::string& want_text, int answer, int timeout_ms,
                         const std::string& what) {
  HWND box = nullptr;
  wait([&] { return (box = find_top_window(pid, L"#32770", text::widen(title))) != nullptr; }, timeout_ms);
  if (!checks.expect(box != nullptr, what + ": box \"" + title + "\" shown")) return false;
  checks.expect_eq(text_of(GetDlgItem(box, 0xFFFF)), want_text, what + ": box text");
  PostMessageW(box, WM_COMMAND, answer, 0);
  wait([&] { return !IsWindow(box); }, 3000);
  // True says only that the box was found; a wrong text shows as a failed check.
  return true;
}

bool Session::settle(int timeout_ms) {
  // Posted messages reach the window in order; a sent one would overtake them.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(kIdMenuAbout, 0), 0);
  HWND box = nullptr;
  if (!wait([&] { return (box = find_top_window(pid, L"#32770", L"关于 Orrinvale")) != nullptr; }, timeout_ms)) {
    return false;
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  // Also false when the box is still open after 3 seconds.
  return wait([&] { return !IsWindow(box); }, 3000);
}

}  // namespace orv::uitest
