#include "app/win32/check_dialog.h"

#include <algorithm>

#include "app/win32/control_ids.h"
#include "app/win32/dpi.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

using text::widen;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// Tab moves between the controls; the frame of a dialog, without an icon.
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr char kTitle[] = "连接诊断";
constexpr char kRunning[] = "正在诊断...";

// Findings wrap at this many ideographs; the dialog keeps one width while
// rows come in.
constexpr int kWrapIdeographs = 36;
// Room for the longest check name, so the columns stay put as rows come in.
constexpr int kNameIdeographs = 8;
constexpr int kButtonChars = 8;

std::wstring window_text(HWND hwnd) {
  std::wstring s(GetWindowTextLengthW(hwnd) + 1, L'\0');
  s.resize(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size())));
  return s;
}

int row_of(int id) { return (id - kIdCheckRowFirst) / kIdCheckRowStride; }
int part_of(int id) { return (id - kIdCheckRowFirst) % kIdCheckRowStride; }
bool is_row_part(int id) { return id >= kIdCheckRowFirst; }

bool has_remedy_text(const CheckResult& r) { return !r.remedy_text.empty() && r.state != CheckState::kPassed; }

// The summary the status line also gets, counted the same way.
std::string summary_of(const std::vector<CheckResult>& rows) {
  int to_handle = 0, undetermined = 0;
  for (const CheckResult& r : rows) {
    if (r.state == CheckState::kBroken || r.state == CheckState::kRisk) ++to_handle;
    if (r.state == CheckState::kUnknown) ++undetermined;
  }
  return diagnosis::summary_text(to_handle, undetermined);
}

}  // namespace

CheckDialog::CheckDialog(HWND owner, CheckDialogActions actions) : owner_(owner), actions_(std::move(actions)) {}

CheckDialog::~CheckDialog() {
  if (hwnd_) DestroyWindow(hwnd_);
}

bool CheckDialog::create() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(inst, kCheckDialogClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kCheckDialogClass;
    RegisterClassExW(&wc);
  }
  // Made where the owner is, so it starts at the owner's screen's dpi.
  RECT o{};
  GetWindowRect(owner_, &o);
  CreateWindowExW(kExStyle, kCheckDialogClass, widen(kTitle).c_str(), kStyle, o.left, o.top, 100, 100, owner_,
                  nullptr, inst, this);
  if (!hwnd_) return false;
  dpi_ = dpi::for_window(hwnd_);
  fonts_.create(dpi_, hwnd_);
  parts_.clear();
  sync();
  fit(true);
  return true;
}

LRESULT CALLBACK CheckDialog::wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CheckDialog* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<CheckDialog*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CheckDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->parts_.clear();
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

LRESULT CheckDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) on_command(LOWORD(wp));
      return 0;
    case DM_GETDEFID: {
      // Enter presses the focused button, else "关闭".
      HWND focus = GetFocus();
      int id = kIdCheckClose;
      if (focus && GetParent(focus) == hwnd_ && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) {
        id = GetDlgCtrlID(focus);
      }
      return MAKELRESULT(id, DC_HASDEFID);
    }
    case WM_CTLCOLORSTATIC: {
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      if (is_row_part(id) && part_of(id) == kCheckSymbol) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, symbol_colour(id));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_DPICHANGED: {
      set_dpi(HIWORD(wp));
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
      fit(false);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void CheckDialog::on_command(int id) {
  if (id == kIdCheckClose || id == IDCANCEL || id == IDOK) {
    DestroyWindow(hwnd_);
    return;
  }
  if (id == kIdCheckRerun) {
    if (actions_.rerun) actions_.rerun();
    return;
  }
  if (!is_row_part(id) || part_of(id) != kCheckRemedyButton) return;
  size_t row = static_cast<size_t>(row_of(id));
  if (row >= rows_.size()) return;
  // A copy: the remedy may change the rows before it returns.
  Remedy remedy = rows_[row].remedy;
  if (actions_.remedy) actions_.remedy(remedy);
}

bool CheckDialog::dialog_message(MSG* msg) {
  return hwnd_ && IsDialogMessageW(hwnd_, msg);
}

void CheckDialog::show(const std::vector<CheckResult>& rows, bool finished, bool open) {
  rows_ = rows;
  finished_ = finished;
  if (!hwnd_) {
    if (!open || !create()) return;
    ShowWindow(hwnd_, SW_SHOW);
    if (HWND close = GetDlgItem(hwnd_, kIdCheckClose)) SetFocus(close);
    return;
  }
  sync();
  fit(false);
  if (open) {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    ShowWindow(hwnd_, SW_SHOW);
    SetActiveWindow(hwnd_);
  }
}

void CheckDialog::ensure(int id, Kind kind, const std::string& text) {
  std::wstring wide = widen(text);
  auto it = parts_.find(id);
  if (it != parts_.end()) {
    if (window_text(it->second.hwnd) != wide) SetWindowTextW(it->second.hwnd, wide.c_str());
    return;
  }
  const wchar_t* cls = kind == Kind::kButton ? L"BUTTON" : L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  style |= kind == Kind::kButton ? (WS_TABSTOP | BS_PUSHBUTTON) : (SS_LEFT | SS_NOPREFIX);
  HWND h = CreateWindowExW(0, cls, wide.c_str(), style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.get(FontRole::kUi)), FALSE);
  parts_.emplace(id, Part{kind, h});
}

void CheckDialog::drop(int id) {
  auto it = parts_.find(id);
  if (it == parts_.end()) return;
  DestroyWindow(it->second.hwnd);
  parts_.erase(it);
}

void CheckDialog::sync() {
  ensure(kIdCheckState, Kind::kText, finished_ ? summary_of(rows_) : kRunning);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CheckResult& r = rows_[i];
    const int row = static_cast<int>(i);
    ensure(check_row_id(row, kCheckSymbol), Kind::kText, state_symbol(r.state));
    ensure(check_row_id(row, kCheckName), Kind::kText, r.name);
    ensure(check_row_id(row, kCheckFinding), Kind::kWrapped, r.finding);
    if (has_remedy_text(r)) {
      ensure(check_row_id(row, kCheckRemedyText), Kind::kWrapped, r.remedy_text);
    } else {
      drop(check_row_id(row, kCheckRemedyText));
    }
    if (r.remedy != Remedy::kNone) {
      ensure(check_row_id(row, kCheckRemedyButton), Kind::kButton, remedy_label(r.remedy));
    } else {
      drop(check_row_id(row, kCheckRemedyButton));
    }
    // A symbol keeps its text when only its state's colour would change.
    if (HWND symbol = parts_.at(check_row_id(row, kCheckSymbol)).hwnd) InvalidateRect(symbol, nullptr, TRUE);
  }
  // Rows past the end, from an earlier check.
  while (!parts_.empty() && is_row_part(parts_.rbegin()->first) &&
         static_cast<size_t>(row_of(parts_.rbegin()->first)) >= rows_.size()) {
    drop(parts_.rbegin()->first);
  }
  ensure(kIdCheckRerun, Kind::kButton, "重新诊断");
  ensure(kIdCheckClose, Kind::kButton, "关闭");
  EnableWindow(parts_.at(kIdCheckRerun).hwnd, finished_);
  restack();
  // A remedy button that went away took the focus with it.
  HWND focus = GetFocus();
  if (GetActiveWindow() == hwnd_ && (!focus || focus == hwnd_ || !IsWindowEnabled(focus))) {
    SetFocus(parts_.at(kIdCheckClose).hwnd);
  }
}

void CheckDialog::restack() {
  std::vector<HWND> order;
  order.push_back(parts_.at(kIdCheckState).hwnd);
  for (const auto& [id, part] : parts_) {
    if (is_row_part(id)) order.push_back(part.hwnd);
  }
  order.push_back(parts_.at(kIdCheckRerun).hwnd);
  order.push_back(parts_.at(kIdCheckClose).hwnd);
  HWND after = HWND_TOP;
  for (HWND h : order) {
    SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = h;
  }
}

std::unique_ptr<layout::Grid> CheckDialog::build_grid() const {
  using namespace layout;
  const int s2 = scale(2), s4 = scale(4), s6 = scale(6), s8 = scale(8), s12 = scale(12);
  auto grid = std::make_unique<Grid>(-1, Insets{s12, s8, s12, s12});
  grid->add(kIdCheckState, at(0, 0).span(1, 3).stick(kW).pad_y(0, s2));
  const int rows = static_cast<int>(rows_.size());
  for (int i = 0; i < rows; ++i) {
    const int r = 1 + 3 * i;
    grid->add(check_row_id(i, kCheckSymbol), at(r, 0).stick(kNW).pad_x(0, s6).pad_y(s8, 0));
    grid->add(check_row_id(i, kCheckName), at(r, 1).stick(kNW).pad_x(0, s12).pad_y(s8, 0));
    grid->add(check_row_id(i, kCheckFinding), at(r, 2).stick(kNW).pad_y(s8, 0));
    if (parts_.count(check_row_id(i, kCheckRemedyText))) {
      grid->add(check_row_id(i, kCheckRemedyText), at(r + 1, 2).stick(kNW).pad_y(s2, 0));
    }
    if (parts_.count(check_row_id(i, kCheckRemedyButton))) {
      grid->add(check_row_id(i, kCheckRemedyButton), at(r + 2, 2).stick(kW).pad_y(s4, 0));
    }
  }
  Grid& buttons = grid->add_grid(at(1 + 3 * rows, 0).span(1, 3).stick(kE).pad_y(s12, 0));
  buttons.add(kIdCheckRerun, at(0, 0).pad_x(0, s6));
  buttons.add(kIdCheckClose, at(0, 1));
  return grid;
}

layout::Size CheckDialog::measure(int id) {
  auto it = parts_.find(id);
  if (it == parts_.end()) return {};
  const FontMetrics& m = fonts_.metrics(FontRole::kUi);
  const std::wstring t = window_text(it->second.hwnd);
  auto text_width = [&](const std::wstring& s) {
    return static_cast<int>(fonts_.text_size(hwnd_, FontRole::kUi, s).cx);
  };
  switch (it->second.kind) {
    case Kind::kText: {
      int w = text_width(t);
      if (is_row_part(id) && part_of(id) == kCheckName) {
        w = std::max(w, text_width(std::wstring(kNameIdeographs, L'\x56fd')));
      }
      return {w, m.line};
    }
    case Kind::kWrapped: {
      // As the static draws it: word breaks at the column's width.
      const int width = text_width(std::wstring(kWrapIdeographs, L'\x56fd'));
      HDC dc = GetDC(hwnd_);
      HGDIOBJ old = SelectObject(dc, fonts_.get(FontRole::kUi));
      RECT r{0, 0, width, 0};
      DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT);
      SelectObject(dc, old);
      ReleaseDC(hwnd_, dc);
      // A single word wider than the column would be cut: the column grows.
      return {std::max<int>(width, r.right), std::max<int>(m.line, r.bottom)};
    }
    case Kind::kButton:
      return {std::max(kButtonChars * m.avg_char, text_width(t)) + scale(12), m.line + scale(9)};
  }
  return {};
}

void CheckDialog::fit(bool center) {
  if (!hwnd_) return;
  std::unique_ptr<layout::Grid> grid = build_grid();
  std::unordered_map<int, layout::Size> memo;
  layout::Measure measure_once = [this, &memo](int id) {
    auto it = memo.find(id);
    if (it == memo.end()) it = memo.emplace(id, measure(id)).first;
    return it->second;
  };
  const layout::Size want = grid->required(measure_once);
  RECT frame{0, 0, want.w, want.h};
  dpi::adjust_window_rect(&frame, kStyle, false, kExStyle, dpi_);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;

  RECT now{};
  GetWindowRect(hwnd_, &now);
  int x = now.left, y = now.top;
  if (center) {
    RECT o{};
    GetWindowRect(owner_, &o);
    x = o.left + ((o.right - o.left) - w) / 2;
    y = o.top + ((o.bottom - o.top) - h) / 2;
  }
  // Whole on its screen: growing rows push it up rather than off the bottom.
  RECT target{x, y, x + w, y + h};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& work = mi.rcWork;
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  }
  if (x != now.left || y != now.top || w != now.right - now.left || h != now.bottom - now.top) {
    SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  RECT client{};
  GetClientRect(hwnd_, &client);
  grid->arrange({0, 0, client.right, client.bottom}, measure_once, [&](int id, layout::Rect r) {
    auto it = parts_.find(id);
    if (it == parts_.end()) return;
    SetWindowPos(it->second.hwnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
  });
  // Rows move down as others grow; what they uncovered is painted afresh.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CheckDialog::set_dpi(UINT dpi) {
  if (dpi == dpi_) return;
  dpi_ = dpi;
  fonts_.create(dpi_, hwnd_);
  for (const auto& [id, part] : parts_) {
    SendMessageW(part.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.get(FontRole::kUi)), FALSE);
  }
}

COLORREF CheckDialog::symbol_colour(int id) const {
  size_t row = static_cast<size_t>(row_of(id));
  CheckState state = row < rows_.size() ? rows_[row].state : CheckState::kUnknown;
  switch (state) {
    case CheckState::kPassed:
      return RGB(0, 128, 0);
    case CheckState::kRisk:
      return RGB(176, 96, 0);
    case CheckState::kBroken:
      return RGB(192, 0, 0);
    case CheckState::kUnknown:
      break;
  }
  return GetSysColor(COLOR_GRAYTEXT);
}

}  // namespace orv::app::win32
