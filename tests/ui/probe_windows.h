// Looking at another process's windows: finding them, reading and setting
// texts, pressing buttons. Everything goes through window messages, so it
// works across processes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::uitest {

// A started program; the handles are closed with the object.
struct Launched {
  PROCESS_INFORMATION pi{};
  bool ok = false;
  ~Launched();
};

// Starts `exe` with `dir` as its working directory.
void launch(const std::wstring& exe, const std::wstring& dir, Launched& out);

// The first visible top-level window of `pid` with this class (or any class
// when null) and this title; null if none.
HWND find_top_window(DWORD pid, const wchar_t* cls, const std::wstring& title);

// Polls find_top_window until `timeout_ms`; null on time-out.
HWND wait_top_window(DWORD pid, const wchar_t* cls, const std::wstring& title, int timeout_ms);

// Any top-level window of `pid` with this class, visible or not.
bool has_window_of_class(DWORD pid, const wchar_t* cls);

// Every visible top-level window of `pid` (any process when 0) with this class.
std::vector<HWND> top_windows(DWORD pid, const wchar_t* cls);
// A box or common dialog of `pid`, owned by `owner`; null if none.
HWND owned_dialog(DWORD pid, HWND owner);
std::vector<HWND> children(HWND parent);
std::string class_of(HWND h);
std::string text_of(HWND h);  // WM_GETTEXT, as UTF-8
void set_text_of(HWND h, const std::string& utf8);
std::string combo_item(HWND combo, int index);

// A list view of another process, read and selected through memory placed
// in that process: the texts of a virtual list exist only there.
class RemoteListView {
 public:
  explicit RemoteListView(HWND list);
  ~RemoteListView();
  RemoteListView(const RemoteListView&) = delete;
  RemoteListView& operator=(const RemoteListView&) = delete;
  bool ok() const { return mem_ != nullptr; }
  int count() const;
  std::string cell(int item, int column) const;
  std::vector<std::string> row(int item, int columns) const;
  void select_all() const;

 private:
  HWND list_;
  HANDLE process_ = nullptr;
  char* mem_ = nullptr;
};

// The clipboard's Unicode text as UTF-8; empty when it holds none.
std::string clipboard_text();
void empty_clipboard();

// Client-area rectangle of `child` relative to its parent's client area.
RECT rect_in_parent(HWND child);

// Waits up to `timeout_ms` for the process to end; its exit code, or -1.
long wait_exit(HANDLE process, int timeout_ms);

// One printed line per check ("ok" or "FAIL"), counted for the summary.
struct Checks {
  int passed = 0;
  int failed = 0;
  bool expect(bool ok, const std::string& what, const std::string& detail = "");
  bool expect_eq(const std::string& got, const std::string& want, const std::string& what);
};

struct Stopwatch {
  LARGE_INTEGER freq{}, start{};
  Stopwatch();
  double ms() const;
};

// Polls `done` every 20 ms; false on time-out.
bool wait_for(const std::function<bool()>& done, int timeout_ms);

// The non-empty lines of `text`, without their CR LF or LF.
std::vector<std::string> lines_of(const std::string& text);

// "(x,y WxH)", for check details.
std::string rect_text(const RECT& r);

// Prints "NAME MS" for the calling script's figures file.
void figure(const std::string& name, double ms);

std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
bool file_exists(const std::wstring& path);

// Hands the window's screen rectangle to the calling script as
// SYNC_DIR\NAME.req ("x y w h") and waits for NAME.done, so the script can
// take a screenshot or sample the process meanwhile.
void pause_for(const std::wstring& sync_dir, const std::string& name, HWND window, Checks& checks);
// The same for a rectangle on the screen.
void pause_for_rect(const std::wstring& sync_dir, const std::string& name, const RECT& screen_rect, Checks& checks);

// What the screen shows in a rectangle, as the calling script captured it:
// 8-bit RGB, row by row. Empty when the script gave nothing.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Asks the script for the pixels of `screen_rect`: writes SYNC_DIR\NAME.req
// ("x y w h") and reads the binary PPM (P6) the script leaves in
// SYNC_DIR\NAME.ppm before NAME.done. NAME starts with "pixels-".
Pixels screen_pixels(const std::wstring& sync_dir, const std::string& name, const RECT& screen_rect, Checks& checks);

// The folder of the running program, with a trailing backslash.
std::wstring own_folder();

// The program's fonts, made the way it makes them: the system's message font
// at 9 points and Consolas at 9 points, at the test's dpi.
class TextMeter {
 public:
  explicit TextMeter(int dpi);
  ~TextMeter();
  TextMeter(const TextMeter&) = delete;
  TextMeter& operator=(const TextMeter&) = delete;

  // One line of text as a static control draws it.
  SIZE extent(bool mono, const std::string& utf8) const;
  // The height of `utf8` broken into lines at `width`, as a left-aligned
  // static control draws it.
  int wrapped_height(const std::string& utf8, int width) const;

 private:
  HFONT ui_ = nullptr;
  HFONT mono_ = nullptr;
};

}  // namespace orv::uitest
