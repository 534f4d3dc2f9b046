/*
 * Keeps the dialog's child controls in step with the latest check rows. show() stores the rows,
 * sync() then creates, updates or drops controls by id, and fit() builds a layout from them and
 * sizes the window. That order matters, because build_grid() looks in grid_ to learn which remedy
 * controls exist. Clicks come back through handle() to on_command(), which works out the row from
 * the control's id and passes the action to act_.
 */
#include "app/win32/check_dialog.h"

#include <algorithm>

#include "app/win32/control_ids.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

using text::widen;

// Without WS_VISIBLE the window stays hidden until show() has it filled, sized and placed.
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

// Id 324 gives row 1 and, in part_of(), offset 4: the second row's remedy button. Check
// is_row_part() first: division truncates towards zero, so 302 would also come out as row 0.
int row_of(int id) { return (id - kIdCheckRowFirst) / kIdCheckRowStride; }
int part_of(int id) { return (id - kIdCheckRowFirst) % kIdCheckRowStride; }
bool is_row_part(int id) { return id >= kIdCheckRowFirst; }

// A passed check shows no sentence even if it carries one. The button doesn't depend on this;
// sync() decides it from `remedy` alone.
bool has_remedy_text(const CheckResult& r) { return !r.remedy_text.empty() && r.state != CheckState::kPassed; }

// The summary the status line also gets, counted the same way.
std::string summary_of(const std::vector<CheckResult>& rows) {
  // A passed row counts in neither: one broken, one risk, one unknown and one passed give 2 and 1.
  int to_handle = 0, undetermined = 0;
  for (const CheckResult& r : rows) {
    if (r.state == CheckState::kBroken || r.state == CheckState::kRisk) ++to_handle;
    if (r.state == CheckState::kUnknown) ++undetermined;
  }
  return diagnosis::summary_text(to_handle, undetermined);
}

}  // namespace

CheckDialog::CheckDialog(HWND owner, std::function<void(Action)> act) : owner_(owner), act_(std::move(act)) {}

// Done while this class is still whole: in the base destructor, virtual calls no longer reach its
// overrides and grid_ is gone.
CheckDialog::~CheckDialog() { destroy(); }

bool CheckDialog::create() {
  register_class(kCheckDialogClass, nullptr);
  // Made where the owner is, so it starts at the owner's screen's dpi.
  RECT o{};
  GetWindowRect(owner_, &o);
  if (!Window::create({.cls = kCheckDialogClass,
                       .title = widen(kTitle),
                       .style = kStyle,
                       .ex_style = kExStyle,
                       .x = o.left,
                       .y = o.top,
                       .width = 100,
                       .height = 100,
                       .owner = owner_})) {
    return false;
  }
  // An entry left here would name a control of an earlier window, and ensure() would update that
  // instead of making a new one.
  grid_.clear();
  sync();
  // Replaces the 100 by 100 starting size and the owner's corner; needs the controls from sync()
  // to measure.
  fit(true);
  return true;
}

LRESULT CheckDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // IDOK and IDCANCEL from the keyboard arrive with a high word of 0, which equals BN_CLICKED,
      // so they take this path too.
      if (HIWORD(wp) == BN_CLICKED) on_command(LOWORD(wp));
      return 0;
    case DM_GETDEFID: {
      // Enter presses the focused button, else "关闭".
      HWND focus = GetFocus();
      int id = kIdCheckClose;
      // The focus must be on a direct child, as another window's control id would mean nothing
      // here.
      if (focus && GetParent(focus) == hwnd() && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) {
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
        // The static fills its background with this brush. It belongs to the system and must not
        // be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_CLOSE: destroy(); return 0;
  }
  return Window::handle(msg, wp, lp);
}

void CheckDialog::dpi_changed(const RECT& suggested) {
  // Fonts come first because fit() measures the texts with them. Only the suggested position is
  // used; the size follows from the contents.
  grid_.apply_fonts(false);
  SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  fit(false);
}

void CheckDialog::on_command(int id) {
  if (id == kIdCheckClose || id == IDCANCEL || id == IDOK) {
    destroy();
    return;
  }
  if (id == kIdCheckRerun) {
    act_(Action::kConnectionCheck);
    return;
  }
  if (!is_row_part(id) || part_of(id) != kCheckRemedyButton) return;
  size_t row = static_cast<size_t>(row_of(id));
  // Ignores a button whose row is gone: id 334 is row 2, out of range when two rows are left.
  if (row >= rows_.size()) return;
  // The rows may change before the action returns.
  if (auto a = remedy_action(rows_[row].remedy)) act_(*a);
}

void CheckDialog::show(const std::vector<CheckResult>& rows, bool finished, bool open) {
  // Stored before anything else, since create() and sync() both read them.
  rows_ = rows;
  finished_ = finished;
  if (!hwnd()) {
    if (!open || !create()) return;
    ShowWindow(hwnd(), SW_SHOW);
    if (HWND close = GetDlgItem(hwnd(), kIdCheckClose)) SetFocus(close);
    return;
  }
  sync();
  fit(false);
  if (open) {
    // SW_SHOW alone would leave a minimized window minimized.
    if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
    ShowWindow(hwnd(), SW_SHOW);
    SetActiveWindow(hwnd());
  }
}

void CheckDialog::ensure(int id, ControlKind kind, const std::string& text) {
  std::wstring wide = widen(text);
  if (Control* c = grid_.find(id)) {
    // Setting the same text again would repaint the control each time a row comes in. `kind`
    // counts only at creation, so an id must keep one kind.
    if (window_text(c->hwnd) != wide) SetWindowTextW(c->hwnd, wide.c_str());
    return;
  }
  Control c{.id = id, .kind = kind};
  if (kind == ControlKind::kButton) c.chars = kButtonChars;
  if (kind == ControlKind::kWrapped) c.ideographs = kWrapIdeographs;
  // A minimum, not a limit: a longer name still widens its column.
  if (is_row_part(id) && part_of(id) == kCheckName) c.ideographs = kNameIdeographs;
  HWND h = grid_.add(c, wide).hwnd;
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fonts().get(FontRole::kUi)), FALSE);
}

void CheckDialog::sync() {
  ensure(kIdCheckState, ControlKind::kText, finished_ ? summary_of(rows_) : kRunning);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CheckResult& r = rows_[i];
    const int row = static_cast<int>(i);
    ensure(check_row_id(row, kCheckSymbol), ControlKind::kText, state_symbol(r.state));
    ensure(check_row_id(row, kCheckName), ControlKind::kText, r.name);
    ensure(check_row_id(row, kCheckFinding), ControlKind::kWrapped, r.finding);
    if (has_remedy_text(r)) {
      ensure(check_row_id(row, kCheckRemedyText), ControlKind::kWrapped, r.remedy_text);
    } else {
      grid_.drop(check_row_id(row, kCheckRemedyText));
    }
    if (r.remedy != Remedy::kNone) {
      ensure(check_row_id(row, kCheckRemedyButton), ControlKind::kButton, remedy_label(r.remedy));
    } else {
      grid_.drop(check_row_id(row, kCheckRemedyButton));
    }
    // A symbol keeps its text when only its state's colour would change.
    if (HWND symbol = part(check_row_id(row, kCheckSymbol))) InvalidateRect(symbol, nullptr, TRUE);
  }
  // Rows past the end, from an earlier check.
  const std::map<int, Control>& parts = grid_.controls();
  // The map is sorted by id, so the last rows are at its end. Going from three rows to one drops
  // ids from 334 down to 320 and stops at row 0; with no rows it stops at the buttons, whose ids
  // are below 310.
  while (!parts.empty() && is_row_part(parts.rbegin()->first) &&
         static_cast<size_t>(row_of(parts.rbegin()->first)) >= rows_.size()) {
    grid_.drop(parts.rbegin()->first);
  }
  ensure(kIdCheckRerun, ControlKind::kButton, "重新诊断");
  ensure(kIdCheckClose, ControlKind::kButton, "关闭");
  EnableWindow(part(kIdCheckRerun), finished_);
  // New controls start at the end of the tab order or wherever they were made, so this runs once
  // all of them exist.
  restack();
  // A remedy button that went away took the focus with it.
  HWND focus = GetFocus();
  // Also covers "重新诊断" being disabled while focused. The active window test keeps updates from
  // pulling the focus out of another window.
  if (GetActiveWindow() == hwnd() && (!focus || focus == hwnd() || !IsWindowEnabled(focus))) {
    SetFocus(part(kIdCheckClose));
  }
}

void CheckDialog::restack() {
  std::vector<HWND> order;
  order.push_back(part(kIdCheckState));
  // Walking the map by id gives rows top to bottom and parts in offset order. The buttons have
  // lower ids than the rows, so they are added separately.
  for (const auto& [id, c] : grid_.controls()) {
    if (is_row_part(id)) order.push_back(c.hwnd);
  }
  order.push_back(part(kIdCheckRerun));
  order.push_back(part(kIdCheckClose));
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
    // Each check takes three grid rows: check 1 has its finding in row 4, its sentence in 5 and
    // its button in 6. With two checks the bottom buttons go in row 7.
    const int r = 1 + 3 * i;
    grid->add(check_row_id(i, kCheckSymbol), at(r, 0).stick(kNW).pad_x(0, s6).pad_y(s8, 0));
    grid->add(check_row_id(i, kCheckName), at(r, 1).stick(kNW).pad_x(0, s12).pad_y(s8, 0));
    grid->add(check_row_id(i, kCheckFinding), at(r, 2).stick(kNW).pad_y(s8, 0));
    if (grid_.controls().count(check_row_id(i, kCheckRemedyText))) {
      grid->add(check_row_id(i, kCheckRemedyText), at(r + 1, 2).stick(kNW).pad_y(s2, 0));
    }
    if (grid_.controls().count(check_row_id(i, kCheckRemedyButton))) {
      grid->add(check_row_id(i, kCheckRemedyButton), at(r + 2, 2).stick(kW).pad_y(s4, 0));
    }
  }
  Grid& buttons = grid->add_grid(at(1 + 3 * rows, 0).span(1, 3).stick(kE).pad_y(s12, 0));
  buttons.add(kIdCheckRerun, at(0, 0).pad_x(0, s6));
  buttons.add(kIdCheckClose, at(0, 1));
  return grid;
}

void CheckDialog::fit(bool center) {
  if (!hwnd()) return;
  grid_.set_grid(build_grid());
  RECT owner{};
  if (center) GetWindowRect(owner_, &owner);
  // With no owner rectangle the window keeps its top left corner, moved only as far as the
  // screen's work area requires.
  grid_.fit_exactly(center ? &owner : nullptr);
}

HWND CheckDialog::part(int id) {
  const Control* c = grid_.find(id);
  return c ? c->hwnd : nullptr;
}

COLORREF CheckDialog::symbol_colour(int id) const {
  size_t row = static_cast<size_t>(row_of(id));
  // A symbol may paint after rows_ has shrunk and before sync() drops it; it is then grey.
  CheckState state = row < rows_.size() ? rows_[row].state : CheckState::kUnknown;
  switch (state) {
    case CheckState::kPassed: return RGB(0, 128, 0);
    case CheckState::kRisk: return RGB(176, 96, 0);
    case CheckState::kBroken: return RGB(192, 0, 0);
    case CheckState::kUnknown: break;
  }
  return GetSysColor(COLOR_GRAYTEXT);
}

}  // namespace orv::app::win32
