/*
 * Shows the trace's rows in a window that is built by the first show() and built again if it was
 * closed since. A 200 ms timer runs refresh(), which only tells the virtual list how many items
 * there are; the list then asks for the text of visible cells through on_notify(). Item i of the
 * list stands for row base_ + i of rows_, and painting and copying both rely on that, so base_ and
 * the list's item count must change together. Closing goes through destroy(), and destroyed()
 * resets the state for the next opening.
 */
#include "app/win32/trace_window.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "app/win32/control_ids.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

using text::widen;

constexpr char kTitle[] = "报文跟踪";
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 200;
// Column widths at 96 dpi, in the order of kTraceHeadings.
constexpr int kColumnWidths[] = {90, 45, 95, 85, 230, 220, 45, 210, 100};
// make_columns() counts by the headings and indexes the widths with the same number, so a missing
// width would be read past the end.
static_assert(std::size(kColumnWidths) == std::size(kTraceHeadings));
constexpr int kMargin = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

// The window's client area at 96 dpi: every column in view.
constexpr int kClientWidth = 1170;
constexpr int kClientHeight = 480;

// `r` moved, and shrunk where it must be, onto the work area of its screen.
RECT on_screen(RECT r) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi)) return r;
  const RECT& work = mi.rcWork;
  const LONG w = std::min(r.right - r.left, work.right - work.left);
  const LONG h = std::min(r.bottom - r.top, work.bottom - work.top);
  // The size was cut to the work area first, so the upper bound never falls below the lower one,
  // as std::clamp requires. For a work area from 0 to 1920, a window 1200 wide at x = 1000 moves
  // to 1920 - 1200 = 720.
  const LONG x = std::clamp(r.left, work.left, work.right - w);
  const LONG y = std::clamp(r.top, work.top, work.bottom - h);
  return {x, y, x + w, y + h};
}

}  // namespace

TraceWindow::TraceWindow(HWND owner, TraceRows& rows) : owner_(owner), rows_(rows) {}

// Destroyed here rather than left to ~Window(), because in the base destructor virtual calls no
// longer reach this class, and handle() and destroyed() would be skipped.
TraceWindow::~TraceWindow() { destroy(); }

void TraceWindow::show() {
  if (!hwnd() && !create()) return;
  // SW_SHOW alone would leave a minimized window minimized.
  if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  ShowWindow(hwnd(), SW_SHOW);
  SetForegroundWindow(hwnd());
  SetFocus(list_);
}

bool TraceWindow::create() {
  register_class(kTraceWindowClass, nullptr);
  RECT o{};
  GetWindowRect(owner_, &o);
  // Made where the owner is, so it starts at the owner's screen's dpi, then
  // sized for that dpi.
  if (!Window::create({.cls = kTraceWindowClass,
                       .title = widen(kTitle),
                       .style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                       .ex_style = WS_EX_CONTROLPARENT,
                       .x = o.left + 40,
                       .y = o.top + 40,
                       .width = 100,
                       .height = 100,
                       .owner = owner_})) {
    return false;
  }
  // For a child window the menu argument carries the control id, which WM_COMMAND and GetDlgItem()
  // use later. The buttons start with no size; layout() places them.
  auto button = [this](int id, const char* label) {
    HWND b = CreateWindowExW(0, L"BUTTON", widen(label).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                             0, 0, 0, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(fonts().get(FontRole::kUi)), FALSE);
  };
  button(kIdTraceClear, "清空");
  button(kIdTraceCopy, "复制");
  // LVS_OWNERDATA makes the list virtual: it stores no text, only a count and the selection.
  // LVS_SHOWSELALWAYS keeps the selection visible while a button has the focus.
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0, 0, 0,
                          0, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTraceList)), nullptr, nullptr);
  if (!list_) {
    // Tearing the half-built window down makes hwnd() null again, so the next show() starts over
    // instead of finding a window without a list.
    destroy();
    return false;
  }
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts().get(FontRole::kUi)), FALSE);
  make_columns();
  // The nine columns add up to 1120. With a margin of 8 on both sides, a client width of 1170
  // leaves 34 for the list's edge and a vertical scroll bar.
  const RECT frame = frame_around(scale(kClientWidth), scale(kClientHeight));
  const LONG x = o.left + scale(40), y = o.top + scale(40);
  const RECT r = on_screen({x, y, x + frame.right - frame.left, y + frame.bottom - frame.top});
  SetWindowPos(hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  layout();
  // Rows made before the window opened are shown at once.
  refresh();
  // The timer belongs to the window and ends with it, so nothing has to kill it.
  SetTimer(hwnd(), kRefreshTimer, kRefreshMs, nullptr);
  return true;
}

// Serves both the first build and a dpi change. LVM_SETCOLUMNW fails while the column does not
// exist, and it is inserted then; later calls update the width in place, so no column is added
// twice.
void TraceWindow::make_columns() {
  for (int i = 0; i < static_cast<int>(std::size(kTraceHeadings)); ++i) {
    std::wstring heading = widen(kTraceHeadings[i]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = heading.data();
    col.cx = scale(kColumnWidths[i]);
    col.iSubItem = i;
    if (SendMessageW(list_, LVM_SETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col)) == FALSE) {
      SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
  }
}

// At 96 dpi and a client area of 1170 x 480, the buttons are 80 x 26 at x = 8 and x = 96, and the
// list starts at y = 42 with a size of 1154 x 430. In a very small window the sizes would turn
// negative, so they stop at 0.
void TraceWindow::layout() {
  RECT c{};
  GetClientRect(hwnd(), &c);
  const int m = scale(kMargin), bw = scale(kButtonWidth), bh = scale(kButtonHeight);
  HDWP d = BeginDeferWindowPos(3);
  auto place = [&](HWND w, int x, int y, int cx, int cy) {
    // Each call may return another handle, which the next one must use. Null means the whole batch
    // is lost, and it must then be neither continued nor ended.
    if (d) d = DeferWindowPos(d, w, nullptr, x, y, std::max(cx, 0), std::max(cy, 0), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(GetDlgItem(hwnd(), kIdTraceClear), m, m, bw, bh);
  place(GetDlgItem(hwnd(), kIdTraceCopy), 2 * m + bw, m, bw, bh);
  place(list_, m, 2 * m + bh, c.right - 2 * m, c.bottom - 3 * m - bh);
  if (d) EndDeferWindowPos(d);
}

// By now Window::handle has deleted the old fonts and made new ones, so each control must be given
// its new handle. The final layout() is needed when the suggested size equals the present one,
// since no WM_SIZE follows then.
void TraceWindow::dpi_changed(const RECT& suggested) {
  for (HWND w : {GetDlgItem(hwnd(), kIdTraceClear), GetDlgItem(hwnd(), kIdTraceCopy), list_}) {
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(fonts().get(FontRole::kUi)), TRUE);
  }
  make_columns();
  Window::dpi_changed(suggested);
  layout();
}

void TraceWindow::refresh() {
  const TraceRows::Span span = rows_.span();
  // Following: nothing shown yet, or the newest item in view.
  const int top = ListView_GetTopIndex(list_);
  const int page = ListView_GetCountPerPage(list_);
  // Must be worked out before the count changes, as the new rows themselves would push the end out
  // of view. With 500 items and 20 to a page, top item 480 gives 480 + 20 >= 500 and the list
  // follows; scrolled up by one it gives 499 and stays.
  const bool following = count_ == 0 || top + page >= count_;
  // While the user reads older rows they stay where they are; rows let go
  // meanwhile show empty.
  const std::uint64_t base = following ? span.first : base_;
  // The inner min keeps the unsigned subtraction from wrapping when base lies past span.made; the
  // count is then 0. The outer one keeps the result within the list's int.
  const int count = static_cast<int>(std::min<std::uint64_t>(span.made - std::min(base, span.made), INT32_MAX));
  if (base == base_ && count == count_) return;
  const bool moved = base != base_;
  base_ = base;
  count_ = count;
  cached_row_ = UINT64_MAX;
  // With a new base each item stands for another row, so the whole list is redrawn. With the same
  // base rows were only added at the end, and the flags keep the scroll position and avoid
  // repainting what is unchanged.
  ListView_SetItemCountEx(list_, count_, moved ? 0 : LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  if (following && count_ > 0) ListView_EnsureVisible(list_, count_ - 1, FALSE);
}

// The list asks cell by cell, so a row of nine columns would be fetched and widened nine times
// without this one-row cache. The returned reference holds only until the next call, which may
// refill the cache.
const std::vector<std::wstring>& TraceWindow::item_columns(int item) {
  const std::uint64_t row = base_ + static_cast<std::uint64_t>(item);
  if (row != cached_row_) {
    cached_.clear();
    for (const std::string& c : rows_.columns(row)) cached_.push_back(widen(c));
    cached_row_ = row;
  }
  return cached_;
}

LRESULT TraceWindow::on_notify(NMHDR* n) {
  if (n->idFrom != kIdTraceList) return 0;
  if (n->code == LVN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(n);
    LVITEMW& item = info->item;
    if (!(item.mask & LVIF_TEXT) || item.cchTextMax <= 0) return 0;
    const auto& cols = item_columns(item.iItem);
    const std::wstring empty;
    const std::wstring& text = item.iSubItem >= 0 && static_cast<std::size_t>(item.iSubItem) < cols.size()
                                   ? cols[static_cast<std::size_t>(item.iSubItem)]
                                   : empty;
    // One place is kept for the terminator: a buffer of 260 takes at most 259 characters, and
    // longer text is cut. The check for cchTextMax <= 0 above keeps this subtraction from going
    // below zero.
    const std::size_t n_chars = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::copy_n(text.data(), n_chars, item.pszText);
    item.pszText[n_chars] = L'\0';
    return 0;
  }
  if (n->code == LVN_KEYDOWN) {
    auto* key = reinterpret_cast<NMLVKEYDOWN*>(n);
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (ctrl && key->wVKey == 'C') copy_selected();
    // Item -1 addresses all items at once.
    if (ctrl && key->wVKey == 'A') ListView_SetItemState(list_, -1, LVIS_SELECTED, LVIS_SELECTED);
  }
  return 0;
}

// Puts the selected rows on the clipboard from top to bottom, with tabs between columns and a line
// break after each row. Rows without columns are skipped, and if nothing is left the clipboard
// keeps what it had.
void TraceWindow::copy_selected() {
  std::string text;
  for (int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(list_, i, LVNI_SELECTED)) {
    std::vector<std::string> cols = rows_.columns(base_ + static_cast<std::uint64_t>(i));
    if (cols.empty()) continue;
    for (std::size_t c = 0; c < cols.size(); ++c) text += (c ? "\t" : "") + cols[c];
    text += "\r\n";
  }
  if (text.empty()) return;
  const std::wstring wide = widen(text);
  // The terminator is counted, as CF_UNICODETEXT requires it: 10 characters need 22 bytes.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return;
  if (void* p = GlobalLock(mem)) {
    std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(p));
    GlobalUnlock(mem);
  }
  // Opened with a real window because EmptyClipboard() makes that window the owner; with a null
  // one, SetClipboardData() would fail.
  if (OpenClipboard(hwnd())) {
    EmptyClipboard();
    // The clipboard owns the memory once it took it.
    if (SetClipboardData(CF_UNICODETEXT, mem)) mem = nullptr;
    CloseClipboard();
  }
  // Still ours when the clipboard could not be opened or did not take the block.
  if (mem) GlobalFree(mem);
}

void TraceWindow::clear() {
  rows_.clear();
  base_ = rows_.span().made;
  count_ = 0;
  cached_row_ = UINT64_MAX;
  // Emptied at once, without waiting for the next timer tick.
  ListView_SetItemCountEx(list_, 0, 0);
}

// The list died with its parent, so its handle must not be used again. A count of 0 also makes the
// first refresh() after reopening follow the newest row.
void TraceWindow::destroyed() {
  list_ = nullptr;
  count_ = 0;
  cached_row_ = UINT64_MAX;
}

LRESULT TraceWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdTraceClear) clear();
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdTraceCopy) copy_selected();
      // IsDialogMessageW turns Esc into this command, so Esc closes the window.
      if (LOWORD(wp) == IDCANCEL) destroy();
      return 0;
    case WM_NOTIFY: return on_notify(reinterpret_cast<NMHDR*>(lp));
    case WM_TIMER:
      // Timer messages end here and do not reach Window::handle, whose task timer has the same id.
      // This window does not call pump(), so the two do not meet.
      if (wp == kRefreshTimer) refresh();
      return 0;
    case WM_SIZE:
      // The first WM_SIZE can arrive while the window is still being created, before the list
      // exists.
      if (list_) layout();
      return 0;
    case WM_CLOSE: destroy(); return 0;
  }
  return Window::handle(msg, wp, lp);
}

}  // namespace orv::app::win32
