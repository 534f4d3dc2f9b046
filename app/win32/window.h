// What every window of the program shares: its class, the binding of the
// HWND to its object at WM_NCCREATE, its dpi with the fonts made for it, and
// tasks posted from other threads. A window derives from Window, creates
// itself with create() and answers its messages in handle().
#pragma once

#include <windows.h>

#include <string>

#include "app/win32/task_queue.h"
#include "app/win32/ui_fonts.h"

namespace orv::app::win32 {

// The text of a control or window, as it is now.
std::wstring window_text(HWND hwnd);

// Where `child` sits in its parent's client area.
RECT rect_in_parent(HWND child);

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  UINT dpi() const { return dpi_; }
  int scale(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
  const UiFonts& fonts() const { return fonts_; }
  // The window's rectangle around a client area of `width` x `height` at
  // the origin, for the window's style, menu bar and dpi.
  RECT frame_around(int width, int height) const;

  // Tab, Enter and Esc among the window's controls; true when `msg` was
  // handled and must not be dispatched again.
  bool dialog_message(MSG* msg);

 protected:
  struct Params {
    const wchar_t* cls = nullptr;
    std::wstring title;
    DWORD style = 0;
    DWORD ex_style = 0;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int width = CW_USEDEFAULT;
    int height = CW_USEDEFAULT;
    HWND owner = nullptr;
    HMENU menu = nullptr;
  };

  // Registers the class `name` once per process, with the button-face
  // background and `icon` (null: none).
  static void register_class(const wchar_t* name, HICON icon);

  // Creates the window and takes the dpi it landed at, with fonts for it;
  // false when there is no window. Messages reach handle() from WM_NCCREATE
  // on.
  bool create(const Params& p);
  void destroy();

  // A message to this window. What it does not handle goes to Window::handle,
  // which answers the dpi change and the task pump, and else DefWindowProcW.
  virtual LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // The window now stands at a new dpi, its fonts and icons remade for it;
  // `suggested` is where the system would put it. By default it goes there.
  virtual void dpi_changed(const RECT& suggested);
  // WM_NCDESTROY: the HWND and its children are gone.
  virtual void destroyed() {}

  // Runs `tasks` on this window's thread: a posted message wakes the pump,
  // a timer waits for a delayed task. Until the window is gone.
  void pump(TaskQueue& tasks);

  // The program's icon on the title bar and taskbar, from `icon_file`
  // beside the program or in the working folder, else the built-in one;
  // loaded again at each dpi.
  void set_icon(const std::string& icon_file);

 private:
  static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_tasks();
  void load_icons();

  HWND hwnd_ = nullptr;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  UINT dpi_ = 96;
  UiFonts fonts_;
  TaskQueue* tasks_ = nullptr;
  bool has_icon_ = false;
  std::string icon_file_;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

}  // namespace orv::app::win32
