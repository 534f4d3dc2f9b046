// What the window-test drivers share: their start, and a session with the
// real Orrinvale window that they drive from outside by control ID.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/probe_windows.h"

namespace orv::uitest {

// A driver's wmain: stdout byte for byte (the checks print UTF-8), window
// coordinates in physical pixels as the window itself uses them, sockets
// ready; then `run` with the arguments after the program's name. What `run`
// returns is the exit status.
int driver_main(int argc, wchar_t** argv, int (*run)(const std::vector<std::wstring>& args));

// Starts `exe` in `work_dir` and waits for its main window; null when the
// program did not start or showed none within `timeout_ms`.
HWND launch_window(const std::wstring& exe, const std::wstring& work_dir, Launched& app, int timeout_ms = 30000);

// The program's main window, reached by control ID, and the checks made on
// it. A driver derives its own session from this one.
struct Session {
  HWND main = nullptr;
  DWORD pid = 0;
  Checks checks;

  virtual ~Session() = default;

  // launch_window for this session's window, checked as `what`.
  bool start(const std::wstring& exe, const std::wstring& work_dir, Launched& app,
             const std::string& what = "main window shown");

  HWND item(int id) const { return GetDlgItem(main, id); }
  std::string text(int id) const { return text_of(item(id)); }
  void set(int id, const std::string& utf8) const { set_text_of(item(id), utf8); }
  // Posted, as a click is: the handler may open a modal box.
  void click(int id) const { PostMessageW(item(id), BM_CLICK, 0, 0); }
  bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }

  // Polls `done` until `timeout_ms`; false on time-out. A driver that reads
  // more on the way overrides it.
  virtual bool wait(const std::function<bool()>& done, int timeout_ms) { return wait_for(done, timeout_ms); }
  bool wait_text(int id, const std::string& want, int timeout_ms) {
    return wait([&] { return text(id) == want; }, timeout_ms);
  }

  // Finds a box of the program by title, checks its text and closes it with
  // `answer`; returns once it is gone.
  bool answer_box(const std::string& title, const std::string& want_text, int answer, int timeout_ms,
                  const std::string& what);

  // Returns once the window has run everything posted to it before the call,
  // the lines its log was sent among them: the About item, posted behind
  // them, shows its box only then. The box is closed again. False when it
  // did not come.
  bool settle(int timeout_ms = 10000);
};

}  // namespace orv::uitest
