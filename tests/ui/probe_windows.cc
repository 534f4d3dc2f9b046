/*
 * Finds the windows of another process, reads and sets their text, reads its list views and combo
 * boxes, and measures text, time and pixels for UI checks. Searches by process id and class yield
 * an HWND, which the other functions take. Text goes through messages that Windows copies between
 * processes, while list view cells need a block of memory inside the target. Polling mostly goes
 * through wait_for, and screen captures come from an outside script that answers through files in
 * a shared folder. Many failures come back as marker strings, empty values or null, so callers
 * must test the result.
 */
#include "tests/ui/probe_windows.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/text.h"

namespace orv::uitest {
namespace {

// Limits each message, not each call: text_of sends two messages and may take twice as long.
constexpr UINT kTimeoutMs = 5000;

// Filter and result for match. A null cls or title accepts any value, and found stays null when
// nothing fits.
struct Search {
  DWORD pid;
  const wchar_t* cls;
  const std::wstring* title;
  bool want_visible;
  HWND found = nullptr;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so found is the first
// match in Z order. The buffer limits titles that can match to 255 characters.
BOOL CALLBACK match(HWND h, LPARAM lp) {
  Search& s = *reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != s.pid || (s.want_visible && !IsWindowVisible(h))) return TRUE;
  wchar_t buf[256];
  if (s.cls && (!GetClassNameW(h, buf, 256) || std::wstring(buf) != s.cls)) return TRUE;
  if (s.title) {
    int n = GetWindowTextW(h, buf, 256);
    if (std::wstring(buf, n) != *s.title) return TRUE;
  }
  s.found = h;
  return FALSE;
}

}  // namespace

// Closes only the handles; the process itself keeps running.
Launched::~Launched() {
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
}

void launch(const std::wstring& exe, const std::wstring& dir, Launched& out) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // The quotes keep a path with spaces together as the first argument. The string must be writable
  // because CreateProcessW may modify its command line.
  std::wstring cmd = L"\"" + exe + L"\"";
  out.ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &out.pi);
}

HWND find_top_window(DWORD pid, const wchar_t* cls, const std::wstring& title) {
  Search s{pid, cls, &title, true};
  EnumWindows(match, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND wait_top_window(DWORD pid, const wchar_t* cls, const std::wstring& title, int timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND h = find_top_window(pid, cls, title)) return h;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32. The search comes first, so even a zero timeout looks once.
    if (static_cast<int>(GetTickCount() - start) > timeout_ms) return nullptr;
    Sleep(1);
  }
}

// Counts hidden windows too, unlike find_top_window and top_windows.
bool has_window_of_class(DWORD pid, const wchar_t* cls) {
  Search s{pid, cls, nullptr, false};
  EnumWindows(match, reinterpret_cast<LPARAM>(&s));
  return s.found != nullptr;
}

// Collects visible windows only. A pid of 0 means every process; cls must not be null, since it is
// compared without a check.
std::vector<HWND> top_windows(DWORD pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    std::vector<HWND> found;
  } s{pid, cls, {}};
  EnumWindows(
      [](HWND h, LPARAM lp) CALLBACK -> BOOL {
        auto& s = *reinterpret_cast<Search*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        wchar_t name[64];
        if ((s.pid == 0 || pid == s.pid) && IsWindowVisible(h) && GetClassNameW(h, name, 64) &&
            std::wstring(name) == s.cls) {
          s.found.push_back(h);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// EnumChildWindows also descends into children of children, so the result is the whole subtree,
// not one level.
std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM lp) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string class_of(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return text::narrow(name);
}

// "#32770" is the system's class for dialog boxes. Only a visible dialog owned directly by this
// owner is found.
HWND owned_dialog(DWORD pid, HWND owner) {
  for (HWND h : top_windows(pid, L"#32770")) {
    if (GetWindow(h, GW_OWNER) == owner) return h;
  }
  return nullptr;
}

std::string text_of(HWND h) {
  DWORD_PTR len = 0;
  if (!h || !SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &len)) {
    return "<no window>";
  }
  // One more than the length, for the terminator that WM_GETTEXT writes. The string is then built
  // from got, as the text may have become shorter between the two messages.
  std::vector<wchar_t> buf(len + 1);
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, kTimeoutMs,
                      &got);
  return text::narrow(std::wstring(buf.data(), got));
}

void set_text_of(HWND h, const std::string& utf8) {
  std::wstring w = text::widen(utf8);
  DWORD_PTR r;
  SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, kTimeoutMs, &r);
}

namespace {
// Capacity of the remote text buffer in wchar_t, terminator included.
constexpr int kCellChars = 1024;
}  // namespace

// Windows does not translate pointers in list view messages, so the LVITEMW and its text must lie
// in the list's own process. The block holds one LVITEMW followed by kCellChars characters. The
// struct is copied byte for byte, so both processes need the same pointer size. On failure mem_
// stays null, which cell and select_all test.
RemoteListView::RemoteListView(HWND list) : list_(list) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process_) return;
  mem_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, sizeof(LVITEMW) + kCellChars * sizeof(wchar_t),
                                           MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

RemoteListView::~RemoteListView() {
  // Must come before CloseHandle, because freeing the block needs the process handle.
  if (mem_) VirtualFreeEx(process_, mem_, 0, MEM_RELEASE);
  if (process_) CloseHandle(process_);
}

int RemoteListView::count() const { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }

std::string RemoteListView::cell(int item, int column) const {
  if (!mem_) return "<no access>";
  LVITEMW it{};
  it.iSubItem = column;
  // An address in the target process: it may be passed to ReadProcessMemory but not dereferenced
  // here.
  it.pszText = reinterpret_cast<LPWSTR>(mem_ + sizeof(LVITEMW));
  it.cchTextMax = kCellChars;
  if (!WriteProcessMemory(process_, mem_, &it, sizeof it, nullptr)) return "<no access>";
  const auto n = static_cast<int>(SendMessageW(list_, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(mem_)));
  // Keeps the reply within the buffer: -1 becomes 0 and 5000 becomes 1024. An empty cell skips the
  // read and gives an empty string.
  std::wstring w(static_cast<size_t>(std::clamp(n, 0, kCellChars)), L'\0');
  if (!w.empty() && !ReadProcessMemory(process_, it.pszText, w.data(), w.size() * sizeof(wchar_t), nullptr)) {
    return "<no access>";
  }
  return text::narrow(w);
}

std::vector<std::string> RemoteListView::row(int item, int columns) const {
  std::vector<std::string> r;
  for (int c = 0; c < columns; ++c) r.push_back(cell(item, c));
  return r;
}

void RemoteListView::select_all() const {
  if (!mem_) return;
  LVITEMW it{};
  // Only bits in the mask change, so the focus state is left alone. Item -1 in the message below
  // means all items.
  it.stateMask = LVIS_SELECTED;
  it.state = LVIS_SELECTED;
  if (WriteProcessMemory(process_, mem_, &it, sizeof it, nullptr)) {
    SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(mem_));
  }
}

// An empty result may mean a clipboard still busy after two seconds, one with no text, or empty
// text. The handle belongs to the clipboard, so the text is copied before closing and the handle
// is not freed.
std::string clipboard_text() {
  std::string out;
  // Another program may hold the clipboard for a moment.
  if (!wait_for([] { return OpenClipboard(nullptr) != FALSE; }, 2000)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = text::narrow(std::wstring(p));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

void empty_clipboard() {
  if (!wait_for([] { return OpenClipboard(nullptr) != FALSE; }, 2000)) return;
  EmptyClipboard();
  CloseClipboard();
}

std::string combo_item(HWND combo, int index) {
  LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
  // CB_ERR, which is negative, is the reply for an index out of range.
  if (len < 0) return "<no item>";
  std::vector<wchar_t> buf(len + 1);
  SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buf.data()));
  return text::narrow(std::wstring(buf.data(), len));
}

RECT rect_in_parent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // Treats the RECT as two points and maps them from screen to parent client coordinates. With the
  // parent's client origin at (100,200), a corner at (110,220) becomes (10,20).
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

long wait_exit(HANDLE process, int timeout_ms) {
  if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<long>(code);
}

bool Checks::expect(bool ok, const std::string& what, const std::string& detail) {
  ok ? ++passed : ++failed;
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  // Flushed at once so that results already printed survive if the test program later crashes.
  std::fflush(stdout);
  return ok;
}

bool Checks::expect_eq(const std::string& got, const std::string& want, const std::string& what) {
  return expect(got == want, what, got == want ? "" : "got \"" + got + "\", want \"" + want + "\"");
}

Stopwatch::Stopwatch() {
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
}

double Stopwatch::ms() const {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // With a frequency of 10000000, a difference of 25000 counts gives 2.5 ms.
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

// Calls done before looking at the clock, so it runs at least once. The timeout does not interrupt
// a call in progress.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  Stopwatch w;
  for (;;) {
    if (done()) return true;
    if (w.ms() > timeout_ms) return false;
    Sleep(20);
  }
}

// Binary mode keeps line ends as they are. A file that cannot be opened reads as empty.
std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

// Writes NAME.req with the rectangle and waits for the script's NAME.done.
bool ask_script(const std::wstring& sync_dir, const std::string& name, const RECT& r, Checks& checks) {
  std::wstring base = sync_dir + L"\\" + text::widen(name);
  std::ostringstream geometry;
  // Left, top, width, height: a rectangle from (10,20) to (110,70) is written as "10 20 100 50".
  geometry << r.left << " " << r.top << " " << (r.right - r.left) << " " << (r.bottom - r.top);
  write_file(base + L".tmp", geometry.str());
  // The rename makes the request appear complete, so the script cannot read a half-written one.
  // Use each name once per folder: MoveFileW fails if the .req exists, and an old .done would end
  // the wait at once.
  MoveFileW((base + L".tmp").c_str(), (base + L".req").c_str());
  if (!wait_for([&] { return file_exists(base + L".done"); }, 120000)) {
    checks.expect(false, "script answered pause " + name);
    return false;
  }
  return true;
}

}  // namespace

void pause_for(const std::wstring& sync_dir, const std::string& name, HWND window, Checks& checks) {
  RECT r{};
  GetWindowRect(window, &r);
  ask_script(sync_dir, name, r, checks);
}

void pause_for_rect(const std::wstring& sync_dir, const std::string& name, const RECT& screen_rect, Checks& checks) {
  ask_script(sync_dir, name, screen_rect, checks);
}

// Expects the script to have written NAME.ppm by the time NAME.done appears. A missing, malformed
// or short image gives an empty Pixels without recording a failed check; only a script timeout
// records one.
Pixels screen_pixels(const std::wstring& sync_dir, const std::string& name, const RECT& screen_rect, Checks& checks) {
  Pixels px;
  if (!ask_script(sync_dir, name, screen_rect, checks)) return px;
  std::istringstream in(read_file(sync_dir + L"\\" + text::widen(name) + L".ppm"));
  std::string magic;
  int maxval = 0;
  in >> magic >> px.width >> px.height >> maxval;
  in.get();  // the one white-space character before the samples
  if (magic != "P6" || maxval != 255 || px.width <= 0 || px.height <= 0) return Pixels{};
  // Three bytes per pixel, so 2 by 1 takes 6. The cast comes first so that the product is computed
  // in size_t, not int.
  px.rgb.resize(static_cast<size_t>(px.width) * px.height * 3);
  in.read(reinterpret_cast<char*>(px.rgb.data()), static_cast<std::streamsize>(px.rgb.size()));
  if (static_cast<size_t>(in.gcount()) != px.rgb.size()) return Pixels{};
  return px;
}

std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L".\\";
    // A truncated path returns the full buffer size, so only a smaller n proves that it fitted;
    // otherwise the buffer doubles, from 260 to 520 and on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

TextMeter::TextMeter(int dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  LOGFONTW ui{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) {
    ui = ncm.lfMessageFont;
  } else {
    wcscpy_s(ui.lfFaceName, L"Segoe UI");
    ui.lfCharSet = DEFAULT_CHARSET;
  }
  // Nine points in pixels: 12 at 96 dpi, 18 at 144. The minus sign asks for character height
  // rather than cell height.
  ui.lfHeight = -MulDiv(9, dpi, 72);
  ui.lfWidth = 0;
  ui_ = CreateFontIndirectW(&ui);
  LOGFONTW mono{};
  mono.lfHeight = -MulDiv(9, dpi, 72);
  mono.lfWeight = FW_NORMAL;
  mono.lfCharSet = DEFAULT_CHARSET;
  mono.lfQuality = CLEARTYPE_QUALITY;
  mono.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy_s(mono.lfFaceName, L"Consolas");
  mono_ = CreateFontIndirectW(&mono);
}

TextMeter::~TextMeter() {
  DeleteObject(ui_);
  DeleteObject(mono_);
}

SIZE TextMeter::extent(bool mono, const std::string& utf8) const {
  std::wstring t = text::widen(utf8);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mono ? mono_ : ui_);
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only measures and draws nothing. DT_NOPREFIX makes "&" count as a character.
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
  // Puts the old font back before releasing the DC, so the destructor can delete ours while no DC
  // holds it.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {r.right - r.left, r.bottom - r.top};
}

int TextMeter::wrapped_height(const std::string& utf8, int width) const {
  std::wstring t = text::widen(utf8);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ui_);
  RECT r{0, 0, width, 0};
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_LEFT);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return r.right > width ? -1 : r.bottom;  // -1: a word wider than the line
}

// Drops empty lines and a trailing carriage return: "a\r\n\r\nb" gives "a" and "b". Indexes
// therefore need not match line numbers in the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string rect_text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top) + ")";
}

void figure(const std::string& name, double ms) {
  std::printf("%s %.1f\n", name.c_str(), ms);
  std::fflush(stdout);
}

}  // namespace orv::uitest
