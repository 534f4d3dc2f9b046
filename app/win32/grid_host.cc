#include "app/win32/grid_host.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/win32/dpi.h"

namespace orv::app::win32 {
namespace {

// How many rows a drop-down list opens to.
constexpr int kDropDownRows = 10;

// A CJK ideograph, the unit of widths meant for Chinese text.
constexpr wchar_t kIdeograph = L'\x56fd';

struct ClassAndStyle {
  const wchar_t* cls;
  DWORD style;
  DWORD ex_style;
};

ClassAndStyle class_and_style(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
    case ControlKind::kValue: return {WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
    case ControlKind::kStatus: return {WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN | SS_CENTERIMAGE, 0};
    case ControlKind::kText:
    case ControlKind::kWrapped: return {WC_STATICW, SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::kEntry: return {WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::kButton: return {WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0};
    case ControlKind::kGroup:
      // Transparent, so the window's background shows inside the frame: a
      // group box draws only its lines and caption, and clipping it out of
      // the window's paint would leave stale pixels there.
      return {WC_BUTTONW, BS_GROUPBOX, WS_EX_TRANSPARENT};
    case ControlKind::kCombo: return {WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0};
    case ControlKind::kLog:
      // No ES_AUTOHSCROLL: long lines wrap at word boundaries. Not a tab
      // stop: tabbing in would select the whole log and Tab could not leave.
      return {WC_EDITW, WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE};
  }
  return {WC_STATICW, 0, 0};
}

}  // namespace

// ---- controls ----

Control& GridHost::add(Control c, const std::wstring& text) {
  const ClassAndStyle k = class_and_style(c.kind);
  c.hwnd = CreateWindowExW(k.ex_style, k.cls, text.c_str(), WS_CHILD | WS_VISIBLE | k.style, 0, 0, 0, 0, window_.hwnd(),
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr), nullptr);
  return controls_.insert_or_assign(c.id, c).first->second;
}

Control* GridHost::find(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

void GridHost::drop(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  DestroyWindow(it->second.hwnd);
  controls_.erase(it);
}

void GridHost::apply_fonts(bool redraw) {
  for (const auto& [id, c] : controls_) {
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(window_.fonts().get(c.font)), redraw);
  }
}

// ---- measuring ----

int GridHost::text_width(const Control& c, const std::wstring& text) const {
  return static_cast<int>(window_.fonts().text_size(window_.hwnd(), c.font, text).cx);
}

layout::Size GridHost::wrapped_size(const Control& c, const std::wstring& text) const {
  // As the static draws it: word breaks at the column's width.
  const int width = text_width(c, std::wstring(c.ideographs, kIdeograph));
  HWND hwnd = window_.hwnd();
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, window_.fonts().get(c.font));
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  // A single word wider than the column would be cut: the column grows.
  return {std::max<int>(width, r.right), std::max<int>(window_.fonts().metrics(c.font).line, r.bottom)};
}

layout::Size GridHost::measure(int id) {
  const Control* c = find(id);
  if (!c) return {};
  const FontMetrics& m = window_.fonts().metrics(c->font);
  auto width = [&] { return text_width(*c, window_text(c->hwnd)); };
  auto s = [&](int px) { return window_.scale(px); };
  switch (c->kind) {
    case ControlKind::kLabel:
    case ControlKind::kValue: return {width(), m.line};
    case ControlKind::kText: {
      int w = width();
      if (c->ideographs > 0) w = std::max(w, text_width(*c, std::wstring(c->ideographs, kIdeograph)));
      return {w, m.line};
    }
    case ControlKind::kWrapped: return wrapped_size(*c, window_text(c->hwnd));
    case ControlKind::kStatus: return {width() + s(6), m.line + s(4)};
    case ControlKind::kEntry: return {c->chars * m.avg_char + s(8), m.line + s(7)};
    case ControlKind::kButton:
      // Never narrower than the caption, so no label is cut off.
      return {std::max(c->chars * m.avg_char, width()) + s(12), m.line + s(9)};
    case ControlKind::kCombo: {
      RECT r;
      GetWindowRect(c->hwnd, &r);  // a drop-down list sizes its closed height itself
      return {c->chars * m.avg_char + dpi::system_metric(SM_CXVSCROLL, window_.dpi()) + s(8), r.bottom - r.top};
    }
    case ControlKind::kLog: return {c->chars * m.avg_char, 8 * m.line + s(6)};
    case ControlKind::kGroup: break;
  }
  return {};
}

layout::Measure GridHost::measure_once(std::unordered_map<int, layout::Size>& memo) {
  return [this, &memo](int id) {
    auto it = memo.find(id);
    if (it == memo.end()) it = memo.emplace(id, measure(id)).first;
    return it->second;
  };
}

layout::Size GridHost::required() {
  if (!grid_) return {};
  std::unordered_map<int, layout::Size> memo;
  return grid_->required(measure_once(memo));
}

// ---- placing ----

void GridHost::arrange() {
  HWND hwnd = window_.hwnd();
  if (!grid_ || !hwnd) return;
  RECT client;
  GetClientRect(hwnd, &client);
  std::unordered_map<int, layout::Size> memo;
  struct Target {
    Control* control;
    RECT from;
    layout::Rect to;
  };
  std::vector<Target> targets;
  grid_->arrange({0, 0, client.right, client.bottom}, measure_once(memo), [&](int id, layout::Rect r) {
    Control* c = find(id);
    if (!c || !c->hwnd) return;
    RECT now = rect_in_parent(c->hwnd);
    if (now.left == r.x && now.top == r.y && now.right - now.left == r.w && now.bottom - now.top == r.h) return;
    // A drop-down list's window also holds its open list.
    if (c->kind == ControlKind::kCombo) r.h += kDropDownRows * window_.fonts().metrics(c->font).line;
    targets.push_back({c, now, r});
  });
  if (targets.empty()) return;
  // No copying of old pixels to the new places: when several controls move
  // at once, one's old pixels can land where another now stands, and the
  // copy would be taken for a fresh paint.
  constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(targets.size()));
  for (const Target& t : targets) {
    if (batch) batch = DeferWindowPos(batch, t.control->hwnd, nullptr, t.to.x, t.to.y, t.to.w, t.to.h, kFlags);
  }
  if (!batch || !EndDeferWindowPos(batch)) {
    for (const Target& t : targets) SetWindowPos(t.control->hwnd, nullptr, t.to.x, t.to.y, t.to.w, t.to.h, kFlags);
  }
  std::map<int, RECT> moved_from;
  for (const Target& t : targets) moved_from.emplace(t.control->id, t.from);
  repaint_uncovered(moved_from);
}

void GridHost::repaint_uncovered(const std::map<int, RECT>& moved_from) {
  // Each moved control repaints itself where it now is. What is left to
  // paint is where a control was and no longer is; for a group box, all of
  // where it was, since it never paints inside its lines.
  HRGN stale = CreateRectRgn(0, 0, 0, 0);
  for (const auto& [id, from] : moved_from) {
    const Control& c = controls_.at(id);
    HRGN was = CreateRectRgnIndirect(&from);
    if (c.kind != ControlKind::kGroup) {
      RECT now = rect_in_parent(c.hwnd);
      HRGN is = CreateRectRgnIndirect(&now);
      CombineRgn(was, was, is, RGN_DIFF);
      DeleteObject(is);
    }
    CombineRgn(stale, stale, was, RGN_OR);
    DeleteObject(was);
  }
  RECT box;
  if (GetRgnBox(stale, &box) != NULLREGION) {
    // Now, so the window's background is down before the group boxes draw
    // their lines over it.
    RedrawWindow(window_.hwnd(), nullptr, stale, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    for (const auto& [id, c] : controls_) {
      if (c.kind != ControlKind::kGroup) continue;
      RECT r = rect_in_parent(c.hwnd);
      if (RectInRegion(stale, &r)) RedrawWindow(c.hwnd, nullptr, nullptr, RDW_INVALIDATE);
    }
  }
  DeleteObject(stale);
}

// ---- fitting the window ----

void GridHost::fit_exactly(const RECT* over) {
  HWND hwnd = window_.hwnd();
  if (!grid_ || !hwnd) return;
  const layout::Size want = required();
  const RECT frame = window_.frame_around(want.w, want.h);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  RECT now{};
  GetWindowRect(hwnd, &now);
  int x = now.left, y = now.top;
  if (over) {
    x = over->left + ((over->right - over->left) - w) / 2;
    y = over->top + ((over->bottom - over->top) - h) / 2;
  }
  RECT target{x, y, x + w, y + h};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& work = mi.rcWork;
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  }
  if (x != now.left || y != now.top || w != now.right - now.left || h != now.bottom - now.top) {
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  arrange();
}

SIZE GridHost::contents_client_size() {
  layout::Size want = required();
  // Only as far as the screen reaches: a text wider than the screen is cut
  // at the window's edge.
  const RECT frame = window_.frame_around(0, 0);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromWindow(window_.hwnd(), MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& work = mi.rcWork;
    want.w = std::min<int>(want.w, work.right - work.left - (frame.right - frame.left));
    want.h = std::min<int>(want.h, work.bottom - work.top - (frame.bottom - frame.top));
  }
  return {want.w, want.h};
}

void GridHost::fit_to_contents() {
  HWND hwnd = window_.hwnd();
  if (!grid_ || !hwnd) return;
  if (!user_sized_ && !IsZoomed(hwnd) && !IsIconic(hwnd)) {
    SIZE want = contents_client_size();
    RECT client;
    GetClientRect(hwnd, &client);
    int width = std::max<int>(client.right, want.cx);
    int height = std::max<int>(client.bottom, want.cy);
    if (width != client.right || height != client.bottom) resize_client(width, height);
  }
  arrange();
}

void GridHost::set_window_pos(int x, int y, int width, int height, UINT flags) {
  HWND hwnd = window_.hwnd();
  self_sizing_ = true;
  SetWindowPos(hwnd, nullptr, x, y, width, height, flags | SWP_NOZORDER | SWP_NOACTIVATE);
  self_sizing_ = false;
  RECT client;
  GetClientRect(hwnd, &client);
  own_client_ = {client.right, client.bottom};
}

void GridHost::resize_client(int width, int height) {
  const RECT r = window_.frame_around(width, height);
  set_window_pos(0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE);
}

void GridHost::place_window(const RECT& r) { set_window_pos(r.left, r.top, r.right - r.left, r.bottom - r.top, 0); }

void GridHost::sized(WPARAM kind, int width, int height) {
  if (kind == SIZE_MINIMIZED) return;
  if (!self_sizing_ && kind == SIZE_RESTORED && (width != own_client_.cx || height != own_client_.cy)) {
    user_sized_ = true;
  }
  arrange();
}

void GridHost::limit_tracking(MINMAXINFO* mmi) {
  SIZE want = contents_client_size();
  const RECT r = window_.frame_around(want.cx, want.cy);
  mmi->ptMinTrackSize.x = std::max<LONG>(mmi->ptMinTrackSize.x, r.right - r.left);
  mmi->ptMinTrackSize.y = std::max<LONG>(mmi->ptMinTrackSize.y, r.bottom - r.top);
}

}  // namespace orv::app::win32
