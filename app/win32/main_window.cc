/*
 * Runs the main window, turning its Win32 messages into actions for the application and showing
 * the application's texts, lists and dialogs. The constructor makes the hidden window and its
 * menu; setup_ui() later makes the controls, gives them fonts, builds the grid and fits the
 * window, in that order, since each step uses the one before. Texts, history and log lines that
 * come earlier wait in members until the controls exist. Input goes through handle() and
 * on_command() to act(), and the application answers through the View methods, which find a
 * control by id and widen the text for it.
 */
#include "app/win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <optional>

#include "app/texts.h"
#include "app/win32/control_ids.h"
#include "app/win32/resource.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

using text::narrow;
using text::widen;

// Children clipped: the window's own background paint never covers a control,
// so a control that did not change is never erased and redrawn.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;  // Tab moves between the controls
constexpr COLORREF kStatusBlue = RGB(0, 0, 255);

// Has no default case, so a compiler can warn when a Field is added without its control. The -1
// after the switch matches the id of a Control that was given none, so a lookup with it is meant
// to find nothing.
int field_control(Field f) {
  switch (f) {
    case Field::kVin: return kIdVin;
    case Field::kServerIp: return kIdServer;
    case Field::kServerPort: return kIdPort;
    case Field::kAdapterStatus: return kIdAdapterStatus;
    case Field::kAdapterIp: return kIdAdapterIp;
    case Field::kStatus: return kIdStatus;
    case Field::kRateDown: return kIdRateDown;
    case Field::kRateUp: return kIdRateUp;
    case Field::kTotalDown: return kIdTotalDown;
    case Field::kTotalUp: return kIdTotalUp;
  }
  return -1;
}

// Ties a control or menu id to the action it asks for.
struct Item {
  int id;
  Action action;
};
// Read in both directions: on_command() goes from id to action, enable_command() from action to
// id. An item added in build_menu() needs a row here too, or choosing it does nothing and it
// cannot be greyed.
constexpr Item kMenuItems[] = {
    {kIdMenuConnectionCheck, Action::kConnectionCheck}, {kIdMenuSaveLog, Action::kSaveLog},
    {kIdMenuRestartElevated, Action::kRestartElevated}, {kIdMenuOpenFolder, Action::kOpenFolder},
    {kIdMenuSetAddress, Action::kSetAddress},           {kIdMenuTrace, Action::kTrace},
    {kIdMenuSaveCapture, Action::kSaveCapture},         {kIdMenuAbout, Action::kAbout},
};
// Searched only for BN_CLICKED, after the menu items and the history list have been ruled out.
constexpr Item kButtons[] = {
    {kIdRefresh, Action::kRefresh}, {kIdRemove, Action::kRemove}, {kIdSave, Action::kSave},
    {kIdReadVin, Action::kReadVin}, {kIdStart, Action::kStart},   {kIdStop, Action::kStop},
};

// "工具(&T)" and "帮助(&H)"; Alt+T and Alt+H open them.
HMENU build_menu() {
  HMENU tools = CreatePopupMenu();
  HMENU help = CreatePopupMenu();
  HMENU bar = CreateMenu();
  // Nothing is attached to the bar yet, so each handle that was made has to be destroyed on its
  // own. The null result gives a window without a menu, which enable_command() allows for.
  if (!tools || !help || !bar) {
    for (HMENU m : {tools, help, bar}) {
      if (m) DestroyMenu(m);
    }
    return nullptr;
  }
  // The widened label is a temporary; that is enough, because AppendMenuW copies the string before
  // it returns.
  auto item = [](HMENU menu, int id, const char* label) {
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(id), widen(label).c_str());
  };
  item(tools, kIdMenuConnectionCheck, texts::kConnectionCheck);
  item(tools, kIdMenuSaveLog, texts::kSaveLog);
  item(tools, kIdMenuTrace, texts::kTrace);
  item(tools, kIdMenuSaveCapture, texts::kSaveCapture);
  AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
  item(tools, kIdMenuRestartElevated, texts::kRestartElevated);
  item(tools, kIdMenuOpenFolder, texts::kOpenFolder);
  AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
  item(tools, kIdMenuSetAddress, texts::kSetAddress);
  item(help, kIdMenuAbout, texts::kAbout);
  // From here the bar owns the popup, and destroying the bar destroys it as well. That is why the
  // constructor has a single handle to release.
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), widen("工具(&T)").c_str());
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), widen("帮助(&H)").c_str());
  return bar;
}

int button_control(Button b) {
  switch (b) {
    case Button::kRefresh: return kIdRefresh;
    case Button::kRemove: return kIdRemove;
    case Button::kSave: return kIdSave;
    case Button::kReadVin: return kIdReadVin;
    case Button::kStart: return kIdStart;
    case Button::kStop: return kIdStop;
  }
  return -1;
}

// The edit control breaks lines only at CR LF.
std::wstring to_crlf(const std::wstring& s) {
  std::wstring out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Looks back in the input, not the output, so an existing pair is left alone: "a\nb" becomes
    // "a\r\nb", while "a\r\nb" comes through unchanged.
    if (s[i] == L'\n' && (i == 0 || s[i - 1] != L'\r')) out += L'\r';
    out += s[i];
  }
  return out;
}

}  // namespace

// On failure hwnd() stays null, and the caller has to check it before using the window. The grid
// is still empty here, so the first size comes from the arguments and not from any contents.
MainWindow::MainWindow(const MainWindowArgs& args) : args_(args) {
  register_class(kMainWindowClass, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP)));
  HMENU menu = build_menu();
  if (!create(
          {.cls = kMainWindowClass, .title = widen(args.title), .style = kStyle, .ex_style = kExStyle, .menu = menu})) {
    // A menu is destroyed with its window, but here there is no window to take it, so it is still
    // ours to release.
    if (menu) DestroyMenu(menu);
    return;
  }
  // The size is for the client area, at the dpi of wherever the window landed.
  grid_.resize_client(scale(args.client_width), scale(args.client_height));
  set_icon(args.icon_file);
  pump(tasks_);
}

// The check dialog goes first, while its owner window and the members its callback reaches through
// `this` still exist. Destroying the window here, and not in the base destructor, lets WM_DESTROY
// still reach this class's handle().
MainWindow::~MainWindow() {
  check_.reset();
  destroy();
}

void MainWindow::show(int show_cmd) {
  ShowWindow(hwnd(), show_cmd);
  // Paints at once instead of waiting for the message loop to reach WM_PAINT.
  UpdateWindow(hwnd());
}

// Cases that break, and messages not listed, get the base class's handling; those that return end
// here.
LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: on_command(LOWORD(wp), HIWORD(wp)); return 0;
    // For WM_SIZE the two halves of `lp` are the client width and height, not those of the whole
    // window.
    case WM_SIZE: grid_.sized(wp, LOWORD(lp), HIWORD(lp)); return 0;
    case WM_GETMINMAXINFO:
      // The user can make the window larger, never smaller than its contents.
      if (!grid_.has_grid()) break;
      grid_.limit_tracking(reinterpret_cast<MINMAXINFO*>(lp));
      return 0;
    case WM_CTLCOLORSTATIC:
      if (LRESULT brush = colour_static(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp))) return brush;
      break;
    case WM_CLOSE:
      // The application hears of the close while the window and its controls still exist, so it
      // can still read them. destroy() then brings WM_DESTROY, whose quit message ends the loop in
      // WinMain.
      act(Action::kClose);
      destroy();
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return Window::handle(msg, wp, lp);
}

// Returns the background brush, or 0 to leave the control to the default handling. The system owns
// the brushes from GetSysColorBrush, so they must not be deleted. The text background is set to
// the same colour as the brush, or the text would stand on a strip of another colour.
LRESULT MainWindow::colour_static(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  if (id == kIdAdapterStatus) {
    SetTextColor(dc, kStatusBlue);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  if (id == kIdLog) {
    // Read-only edits default to the dialog colour; the log stays white.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  return 0;
}

void MainWindow::dpi_changed(const RECT& suggested) {
  grid_.apply_fonts(true);
  // The grid holds its paddings in pixels, worked out for the old dpi, and the font's line height,
  // so it is built anew after the fonts change: a padding of 8 becomes 12 at 144 dpi. Before
  // setup_ui() there is no grid to replace.
  if (grid_.has_grid()) build_grid();
  grid_.place_window(suggested);
  // Comes after the move to the suggested rectangle, because the new fonts may ask for more room
  // than that rectangle gives.
  grid_.fit_to_contents();
}

void MainWindow::on_command(int id, int code) {
  // Menu items, from the menu bar or sent by id.
  for (const Item& m : kMenuItems) {
    // The notification code is not looked at, so an item works the same from the menu and when its
    // id is sent as a command.
    if (m.id == id) {
      act(m.action);
      return;
    }
  }
  if (id == kIdHistory) {
    if (code != CBN_SELCHANGE) return;
    LRESULT i = SendMessageW(grid_.find(kIdHistory)->hwnd, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected. The index is used on history_, so the list's
    // entries and history_ must stay in the same order.
    if (i < 0 || i >= static_cast<LRESULT>(history_.size())) return;
    // Set before the action is sent, so that history_text() already gives the new choice while the
    // application handles it.
    history_shown_ = history_[i];
    act(Action::kSelectServer);
    return;
  }
  // Drops the other notifications, such as those an entry sends while the user types.
  if (code != BN_CLICKED) return;
  for (const Item& b : kButtons) {
    if (b.id == id) act(b.action);
  }
}

// The two child windows are asked before the main one, and the first to handle the message ends
// the search. Both pointers are null until their window is first shown.
bool MainWindow::dialog_message(MSG* msg) {
  if (check_ && check_->dialog_message(msg)) return true;
  if (trace_ && trace_->dialog_message(msg)) return true;
  return Window::dialog_message(msg);
}

// Runs nothing itself: the task goes into the queue that the constructor handed to pump().
void MainWindow::post(std::function<void()> task, int delay_ms) { tasks_.post(std::move(task), delay_ms); }

// ---- controls ----

Control& MainWindow::add_control(int id, ControlKind kind, const std::string& text, FontRole font, int chars) {
  return grid_.add({.id = id, .kind = kind, .font = font, .chars = chars}, widen(text));
}

// The starting texts go in before the controls, which are created with whatever fields_ holds. The
// status and the four traffic fields are overwritten here; the other five keep what set_text()
// stored earlier.
void MainWindow::setup_ui() {
  fields_[static_cast<int>(Field::kStatus)] = "正在初始化网卡...";
  for (Field f : {Field::kRateDown, Field::kRateUp}) fields_[static_cast<int>(f)] = "0 B/s";
  for (Field f : {Field::kTotalDown, Field::kTotalUp}) fields_[static_cast<int>(f)] = "0 B";
  create_controls();
  grid_.apply_fonts(true);
  build_grid();
  grid_.fit_to_contents();
}

void MainWindow::create_controls() {
  auto field = [this](Field f) { return fields_[static_cast<int>(f)]; };
  constexpr FontRole ui = FontRole::kUi;
  constexpr FontRole mono9 = FontRole::kMono9;

  // Creation order is the tab order and puts each label before its entry.
  add_control(kIdAdapterFrame, ControlKind::kGroup, "网卡状态", ui);
  add_control(kIdAdapterStatusLabel, ControlKind::kLabel, "状态:", ui);
  add_control(kIdAdapterStatus, ControlKind::kValue, field(Field::kAdapterStatus), ui);
  add_control(kIdAdapterIpLabel, ControlKind::kLabel, "IP地址:", ui);
  add_control(kIdAdapterIp, ControlKind::kValue, field(Field::kAdapterIp), mono9);
  add_control(kIdRefresh, ControlKind::kButton, texts::kRefresh, ui, 8);
  add_control(kIdRemove, ControlKind::kButton, "卸载", ui, 8);

  add_control(kIdVinLabel, ControlKind::kLabel, "车辆 VIN:", ui);
  add_control(kIdVin, ControlKind::kEntry, field(Field::kVin), mono9, 20);
  add_control(kIdHistoryLabel, ControlKind::kLabel, "服务器历史:", ui);
  // Only the window handle is kept from the returned Control, for filling the list once all
  // controls exist.
  HWND combo = add_control(kIdHistory, ControlKind::kCombo, "", ui, 20).hwnd;
  add_control(kIdSave, ControlKind::kButton, "💾 保存", ui, 8);
  add_control(kIdServerLabel, ControlKind::kLabel, "服务器:", ui);
  add_control(kIdServer, ControlKind::kEntry, field(Field::kServerIp), mono9, 20);
  add_control(kIdPortLabel, ControlKind::kLabel, "端口:", ui);
  add_control(kIdPort, ControlKind::kEntry, field(Field::kServerPort), mono9, 10);

  add_control(kIdReadVin, ControlKind::kButton, texts::kReadVin, ui, 10);
  add_control(kIdStart, ControlKind::kButton, texts::kStart, ui, 10);
  HWND stop = add_control(kIdStop, ControlKind::kButton, "⏹ 停止", ui, 10).hwnd;
  // Stop begins disabled, until enable() turns it on.
  EnableWindow(stop, FALSE);

  add_control(kIdTrafficFrame, ControlKind::kGroup, "网络流量", ui);
  add_control(kIdRateDownLabel, ControlKind::kLabel, "实时下行:", ui);
  add_control(kIdRateDown, ControlKind::kValue, field(Field::kRateDown), ui);
  add_control(kIdRateUpLabel, ControlKind::kLabel, "实时上行:", ui);
  add_control(kIdRateUp, ControlKind::kValue, field(Field::kRateUp), ui);
  add_control(kIdTotalDownLabel, ControlKind::kLabel, "累计下行:", ui);
  add_control(kIdTotalDown, ControlKind::kValue, field(Field::kTotalDown), ui);
  add_control(kIdTotalUpLabel, ControlKind::kLabel, "累计上行:", ui);
  add_control(kIdTotalUp, ControlKind::kValue, field(Field::kTotalUp), ui);

  add_control(kIdLogLabel, ControlKind::kLabel, "运行日志:", ui);
  HWND log = add_control(kIdLog, ControlKind::kLog, "", FontRole::kMono8, 20).hwnd;
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);  // the log has no length limit
  add_control(kIdStatus, ControlKind::kStatus, field(Field::kStatus), ui);

  // Entries that set_history_entries() stored before the list existed. None is selected here; that
  // is left to select_history() or the next set of entries.
  for (const std::string& e : history_) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(e).c_str()));
  }
  // The log control exists by now, so append_log() writes to it and does not push back into the
  // vector being walked.
  for (const std::string& line : pending_log_) append_log(line);
  pending_log_.clear();
}

// Builds the whole tree from the current dpi and font metrics. It moves no control, so both
// callers lay the window out afterwards with fit_to_contents().
void MainWindow::build_grid() {
  using namespace layout;
  const int s2 = scale(2), s4 = scale(4), s5 = scale(5), s6 = scale(6), s8 = scale(8), s10 = scale(10);
  // Labelled frames: the caption sits on the top edge, content starts below it.
  const Insets group{s2, fonts().metrics(FontRole::kUi).line + s2, s2, s4};

  // The outer grid has two rows: the main area, which carries the weight, and the status line
  // below it.
  auto window = std::make_unique<Grid>();
  window->col_weight(0, 1).row_weight(0, 1);
  Grid& main = window->add_grid(at(0, 0).stick(kFill), -1, {s8, s8, s8, s8});
  window->add(kIdStatus, at(1, 0).stick(kEW).pad_x(s8).pad_y(0, s6));
  // Column 1 holds the entries and row 7 the log, so these are what grow with the window.
  main.col_weight(1, 1).row_weight(7, 1);

  // Main has four columns, and a row that runs the full width spans all of them. The frame's id
  // goes in with its nested grid instead of through add(), which ties the frame to the area of its
  // contents.
  Grid& adapter = main.add_grid(at(0, 0).span(1, 4).stick(kEW).pad_y(0, s8), kIdAdapterFrame, group);
  adapter.col_weight(1, 1);
  adapter.add(kIdAdapterStatusLabel, at(0, 0).stick(kW).pad_x(s8, s2).pad_y(s4));
  adapter.add(kIdAdapterStatus, at(0, 1).stick(kW).pad_y(s4));
  adapter.add(kIdAdapterIpLabel, at(1, 0).stick(kW).pad_x(s8, s2).pad_y(s4));
  adapter.add(kIdAdapterIp, at(1, 1).stick(kW).pad_y(s4));
  // Spans both rows, so the buttons stand beside the two label lines.
  Grid& adapter_buttons = adapter.add_grid(at(0, 2).span(2, 1).stick(kE).pad_x(s4).pad_y(s4));
  adapter_buttons.add(kIdRefresh, at(0, 0).pad_x(0, s4));
  adapter_buttons.add(kIdRemove, at(0, 1));

  main.add(kIdVinLabel, at(1, 0).stick(kW).pad_y(s2));
  main.add(kIdVin, at(1, 1).span(1, 3).stick(kEW).pad_y(s2).pad_x(s8, 0));
  main.add(kIdHistoryLabel, at(2, 0).stick(kW).pad_y(s2));
  main.add(kIdHistory, at(2, 1).span(1, 2).stick(kEW).pad_x(s8, s6));
  main.add(kIdSave, at(2, 3).stick(kE));
  main.add(kIdServerLabel, at(3, 0).stick(kW).pad_y(s2));
  main.add(kIdServer, at(3, 1).stick(kEW).pad_y(s2).pad_x(s8, 0));
  main.add(kIdPortLabel, at(3, 2).stick(kW).pad_x(s10, 0).pad_y(s2));
  main.add(kIdPort, at(3, 3).stick(kW).pad_y(s2).pad_x(s5, 0));

  Grid& buttons = main.add_grid(at(4, 0).span(1, 4).stick(kE).pad_y(s6));
  buttons.add(kIdReadVin, at(0, 0).pad_x(0, s4));
  buttons.add(kIdStart, at(0, 1).pad_x(0, s4));
  buttons.add(kIdStop, at(0, 2));

  Grid& traffic = main.add_grid(at(5, 0).span(1, 4).stick(kEW).pad_y(s4, s2), kIdTrafficFrame, group);
  // Each row is label, value, label, value. Labels stick to the right of their cell and values to
  // the left, so each pair meets at the border between its columns.
  static constexpr int kTraffic[2][4] = {
      {kIdRateDownLabel, kIdRateDown, kIdRateUpLabel, kIdRateUp},
      {kIdTotalDownLabel, kIdTotalDown, kIdTotalUpLabel, kIdTotalUp},
  };
  for (int col = 0; col < 4; ++col) traffic.col_weight(col, 1);
  for (int row = 0; row < 2; ++row) {
    traffic.add(kTraffic[row][0], at(row, 0).stick(kE).pad_x(s6, s2));
    traffic.add(kTraffic[row][1], at(row, 1).stick(kW));
    traffic.add(kTraffic[row][2], at(row, 2).stick(kE).pad_x(s6, s2));
    traffic.add(kTraffic[row][3], at(row, 3).stick(kW));
  }

  main.add(kIdLogLabel, at(6, 0).stick(kNW).pad_y(s8, s2));
  Grid& log = main.add_grid(at(7, 0).span(1, 4).stick(kFill).pad_y(s2));
  log.col_weight(0, 1).row_weight(0, 1);
  log.add(kIdLog, at(0, 0).stick(kFill));

  // Replaces any earlier grid. Only the pointer moves, so the nested grids filled above stay where
  // they are.
  grid_.set_grid(std::move(window));
}

// ---- View ----

std::string MainWindow::text(Field f) {
  Control* c = grid_.find(field_control(f));
  // The user can change an entry at any time, so its text is read from the control; the copy in
  // fields_ may be behind. Other fields change only through set_text(), where the copy is enough.
  if (c && c->kind == ControlKind::kEntry) return narrow(window_text(c->hwnd));
  return fields_[static_cast<int>(f)];
}

void MainWindow::set_text(Field f, const std::string& value) {
  std::string& held = fields_[static_cast<int>(f)];
  Control* c = grid_.find(field_control(f));
  // Before setup_ui() the value is only stored, and create_controls() makes the control with it.
  if (!c) {
    held = value;
    return;
  }
  std::wstring wide = widen(value);
  if (c->kind == ControlKind::kEntry) {
    // Compares with the live text, not with `held`, because the user may have typed since.
    // Skipping an equal text matters, as setting it would send the caret back to the start.
    if (window_text(c->hwnd) != wide) SetWindowTextW(c->hwnd, wide.c_str());
    // Entries are given their width in characters, so a new text does not call for a new layout.
    held = value;
    return;
  }
  if (held == value) return;  // the panel sets the same texts every second
  // Has to be taken before the text changes, since the measure depends on the text. Going from "0
  // B/s" to "5 B/s" leaves the size alone where digits are equally wide, but "12.5 KB/s" is wider
  // and leads to a new fit.
  layout::Size before = grid_.measure(c->id);
  SetWindowTextW(c->hwnd, wide.c_str());
  held = value;
  // A label repaints itself; only a change of size moves anything else.
  if (grid_.measure(c->id) != before) grid_.fit_to_contents();
}

void MainWindow::enable(Button b, bool on) {
  // Does nothing before the controls exist; such a call is not remembered.
  if (Control* c = grid_.find(button_control(b))) EnableWindow(c->hwnd, on);
}

void MainWindow::set_history_entries(const std::vector<std::string>& entries) {
  history_ = entries;
  Control* c = grid_.find(kIdHistory);
  if (!c) return;
  SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
  // Takes the first match: with "b" shown and the entries a, b, b, the result is 1. With no match
  // it stays -1, which clears the selection, while history_shown_ keeps the old text.
  int keep = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    SendMessageW(c->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(entries[i]).c_str()));
    if (keep < 0 && entries[i] == history_shown_) keep = static_cast<int>(i);
  }
  // A drop-down list shows only its entries; the shown text stays put as long
  // as it is still one of them.
  SendMessageW(c->hwnd, CB_SETCURSEL, keep, 0);
}

void MainWindow::select_history(int index) {
  if (index < 0 || index >= static_cast<int>(history_.size())) return;
  history_shown_ = history_[index];
  // CB_SETCURSEL sends no CBN_SELCHANGE, so a selection made by the application does not come back
  // to it as kSelectServer.
  if (Control* c = grid_.find(kIdHistory)) SendMessageW(c->hwnd, CB_SETCURSEL, index, 0);
}

std::string MainWindow::history_text() { return history_shown_; }

void MainWindow::append_log(const std::string& line) {
  Control* c = grid_.find(kIdLog);
  if (!c) {
    pending_log_.push_back(line);
    return;
  }
  std::wstring add = to_crlf(widen(line)) + L"\r\n";
  // An empty selection at the end makes EM_REPLACESEL insert there instead of replacing text. The
  // FALSE keeps the line out of the undo buffer, and the last message scrolls the new line into
  // view.
  int end = GetWindowTextLengthW(c->hwnd);
  SendMessageW(c->hwnd, EM_SETSEL, end, end);
  SendMessageW(c->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
  SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
}

// Blocks the caller until the box is closed. Messages for this thread's windows are still
// dispatched meanwhile, so handle() can run before this returns.
void MainWindow::show_box(BoxKind kind, const std::string& title, const std::string& text) {
  UINT icon = kind == BoxKind::kError ? MB_ICONERROR : kind == BoxKind::kWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
  MessageBoxW(hwnd(), widen(text).c_str(), widen(title).c_str(), MB_OK | icon);
}

bool MainWindow::ask_yes_no(const std::string& title, const std::string& text) {
  // A box that could not be shown returns 0, which counts as no.
  return MessageBoxW(hwnd(), widen(text).c_str(), widen(title).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void MainWindow::enable_command(Action a, bool on) {
  HMENU menu = hwnd() ? GetMenu(hwnd()) : nullptr;
  if (!menu) return;
  for (const Item& m : kMenuItems) {
    // MF_BYCOMMAND also finds items inside the popups, so the bar's handle is enough. An action
    // without a menu item matches no row and changes nothing.
    if (m.action == a) EnableMenuItem(menu, m.id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  }
}

void MainWindow::show_check(const std::vector<CheckResult>& rows, bool finished, bool open) {
  if (!hwnd()) return;
  // Made on the first call and reused after that. The callback holds `this`, so the dialog must
  // not outlive the window.
  if (!check_) check_ = std::make_unique<CheckDialog>(hwnd(), [this](Action a) { act(a); });
  check_->show(rows, finished, open);
}

void MainWindow::show_trace(TraceRows& rows) {
  if (!hwnd()) return;
  // `rows` is used only when the window is made; later calls show that same window whatever they
  // pass.
  if (!trace_) trace_ = std::make_unique<TraceWindow>(hwnd(), rows);
  trace_->show();
}

std::optional<std::string> MainWindow::ask_save_path(const std::string& folder, const std::string& name) {
  const std::wstring dir = widen(folder);
  const std::wstring file_name = widen(name);
  // The filter's pairs end in NULs, the list in one more (c_str's).
  const bool capture = name.ends_with(".pcapng");
  std::wstring filter = widen(capture ? "报文记录 (*.pcapng)" : "文本文件 (*.txt)");
  filter += L'\0';
  filter += capture ? L"*.pcapng" : L"*.txt";
  filter += L'\0';
  // The full path opens the dialog in `folder` even where the system would
  // rather show the last folder the user picked.
  auto ask = [&](const std::wstring& start) -> std::optional<std::wstring> {
    // Far more than MAX_PATH, to leave room for long paths. The copy stops one short of the end,
    // so the buffer always keeps a terminating NUL.
    std::vector<wchar_t> buf(32768, L'\0');
    std::copy_n(start.begin(), std::min(start.size(), buf.size() - 1), buf.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf.data();
    ofn.nMaxFile = static_cast<DWORD>(buf.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    ofn.lpstrDefExt = capture ? L"pcapng" : L"txt";
    // OFN_NOCHANGEDIR keeps the dialog from leaving the process in the folder the user browsed to,
    // which would shift every relative path.
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancel and failure both give no value here; CommDlgExtendedError() tells them apart below.
    // It is 0 after a cancel, so a user who cancels is not asked a second time.
    if (GetSaveFileNameW(&ofn)) return std::wstring(buf.data());
    return std::nullopt;
  };
  std::wstring start = file_name;
  // Adds a separator only where the folder lacks one: "C:\logs" and "a.txt" give "C:\logs\a.txt",
  // and "C:\" gives "C:\a.txt".
  if (!dir.empty()) start = dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + file_name;
  std::optional<std::wstring> chosen = ask(start);
  // A path the dialog refuses (too long, say) is no reason to give up: the
  // name alone, in the starting folder.
  if (!chosen && CommDlgExtendedError() != 0 && start != file_name) chosen = ask(file_name);
  if (!chosen) return std::nullopt;
  return narrow(*chosen);
}

// Posted, not sent, so the caller returns before the window is destroyed. It takes the same path
// as the user's own close, including the kClose action.
void MainWindow::close_window() { PostMessageW(hwnd(), WM_CLOSE, 0, 0); }

}  // namespace orv::app::win32
