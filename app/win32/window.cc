/*
 * Binds each HWND to its Window object and handles what the windows share: dpi, fonts, icons and
 * posted tasks. wnd_proc() stores the object in the window's user data at WM_NCCREATE, sends later
 * messages to the virtual handle(), and cuts the link at WM_NCDESTROY, so a non-null hwnd_ means a
 * live window. With pump(), a post to the queue becomes a window message that leads to
 * run_tasks(), which arranges its own next run by message or timer.
 */
#include "app/win32/window.h"

#include <filesystem>

#include "app/win32/dpi.h"
#include "app/win32/resource.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

constexpr UINT kMsgRunTasks = WM_APP + 1;
constexpr UINT_PTR kTaskTimer = 1;

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The icon file in the program's folder, else the one in the working folder;
// empty when neither exists.
std::wstring find_icon_file(const std::string& icon_file) {
  if (icon_file.empty()) return {};
  const std::wstring name = text::widen(icon_file);
  std::wstring beside_program;
  const std::filesystem::path dir = fs::executable_dir();
  if (!dir.empty()) beside_program = (dir / name).wstring();
  // Spelled out: a bare name would let the loader search other folders.
  std::wstring in_work_folder(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(in_work_folder.size()), in_work_folder.data(), nullptr);
  // The first call returned the size with the terminator, this one the length without it, so 9 is
  // followed by 8 for an 8-character path. A result that is not smaller means failure or a path
  // that has grown since, and leaves the string empty.
  in_work_folder.resize(n < in_work_folder.size() ? n : 0);
  for (const std::wstring& path : {beside_program, in_work_folder}) {
    if (!path.empty() && is_file(path)) return path;
  }
  return {};
}

}  // namespace

std::wstring window_text(HWND hwnd) {
  std::wstring s(GetWindowTextLengthW(hwnd) + 1, L'\0');
  // The buffer has room for the terminator; resizing to the count actually copied drops it again.
  s.resize(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size())));
  return s;
}

RECT rect_in_parent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

Window::~Window() {
  // A derived window destroys itself first; this only catches one that did
  // not, and its last messages then go to Window::handle.
  destroy();
  // Only after destroy(), while no window shows these icons any more.
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void Window::register_class(const wchar_t* name, HICON icon) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The class is already there, so the icon given on the first registration stays.
  if (GetClassInfoExW(inst, name, &wc)) return;
  wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wnd_proc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

bool Window::create(const Params& p) {
  style_ = p.style;
  ex_style_ = p.ex_style;
  // The return value is not needed: wnd_proc() sets hwnd_ during this call, and clears it again if
  // creation fails after WM_NCCREATE. Until the call returns, handle() runs with the old dpi_ and
  // without the new fonts.
  CreateWindowExW(p.ex_style, p.cls, p.title.c_str(), p.style, p.x, p.y, p.width, p.height, p.owner, p.menu,
                  GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  dpi_ = dpi::for_window(hwnd_);
  fonts_.create(dpi_, hwnd_);
  return true;
}

void Window::destroy() {
  if (hwnd_) DestroyWindow(hwnd_);
}

RECT Window::frame_around(int width, int height) const {
  RECT r{0, 0, width, height};
  // The client area starts at the origin, so left and top come out negative or zero; the window's
  // size is right - left by bottom - top.
  dpi::adjust_window_rect(&r, style_, hwnd_ && GetMenu(hwnd_) != nullptr, ex_style_, dpi_);
  return r;
}

bool Window::dialog_message(MSG* msg) { return hwnd_ && IsDialogMessageW(hwnd_, msg); }

LRESULT CALLBACK Window::wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is bound yet.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // Cleared before destroyed() runs, so the derived class already sees a null hwnd(). The object
    // is not touched after that call.
    self->hwnd_ = nullptr;
    self->destroyed();
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kMsgRunTasks:
      if (!tasks_) break;
      run_tasks();
      return 0;
    case WM_TIMER:
      if (!tasks_ || wp != kTaskTimer) break;
      // A window timer repeats until it is killed, while this one is meant for a single wait;
      // run_tasks() sets it again if needed.
      KillTimer(hwnd_, kTaskTimer);
      run_tasks();
      return 0;
    case WM_DPICHANGED: {
      const UINT dpi = HIWORD(wp);
      if (dpi != dpi_) {
        dpi_ = dpi;
        fonts_.create(dpi_, hwnd_);
      }
      if (has_icon_) load_icons();
      dpi_changed(*reinterpret_cast<const RECT*>(lp));
      return 0;
    }
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Window::dpi_changed(const RECT& suggested) {
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The queue is kept by pointer and must outlive its use here. Setting the wake also sends one, so
// tasks posted earlier get run. The lambda copies the HWND, so posting threads do not read this
// object's hwnd_.
void Window::pump(TaskQueue& tasks) {
  tasks_ = &tasks;
  HWND target = hwnd_;
  tasks.set_wake([target] { PostMessageW(target, kMsgRunTasks, 0, 0); });
}

void Window::run_tasks() {
  int next = tasks_->run_due();
  // A task may have destroyed the window, and there is nothing left to post to or to time.
  if (!hwnd_) return;
  if (next == 0) {
    // Posted instead of looping here, so other messages get a turn between passes.
    PostMessageW(hwnd_, kMsgRunTasks, 0, 0);
  } else if (next > 0) {
    // Using the same id replaces a wait that is still running, so at most one task timer exists.
    SetTimer(hwnd_, kTaskTimer, static_cast<UINT>(next), nullptr);
  }
}

void Window::set_icon(const std::string& icon_file) {
  has_icon_ = true;
  icon_file_ = icon_file;
  load_icons();
}

void Window::load_icons() {
  // A file that is found but cannot be read leaves the built-in icon.
  const std::wstring path = find_icon_file(icon_file_);
  const bool from_file = !path.empty();
  // Loaded at the size for the window's dpi, for example 32 pixels for the big icon at 96 dpi and
  // 48 at 144. The icons are not shared ones, so this object has to destroy them.
  auto load = [&](int metric) {
    int size = dpi::system_metric(metric, dpi_);
    HANDLE icon = nullptr;
    if (from_file) icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE);
    if (!icon) icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, size, size, 0);
    return static_cast<HICON>(icon);
  };
  HICON big = load(SM_CXICON);
  HICON small = load(SM_CXSMICON);
  if (big) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
  big_icon_ = big;
  small_icon_ = small;
}

}  // namespace orv::app::win32
