#include "app/win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <optional>

#include "app/win32/control_ids.h"
#include "app/win32/dpi.h"
#include "app/win32/resource.h"
#include "platform/text.h"

namespace orv::app::win32 {
namespace {

using text::narrow;
using text::widen;

constexpr UINT kMsgRunTasks = WM_APP + 1;
constexpr UINT_PTR kTaskTimer = 1;
// Children clipped: the window's own background paint never covers a control,
// so a control that did not change is never erased and redrawn.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;  // Tab moves between the controls
constexpr COLORREF kStatusBlue = RGB(0, 0, 255);
constexpr int kDropDownRows = 10;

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

struct MenuItem {
  int id;
  Command command;
};
constexpr MenuItem kMenuItems[] = {
    {kIdMenuConnectionCheck, Command::kConnectionCheck}, {kIdMenuSaveLog, Command::kSaveLog},
    {kIdMenuRestartElevated, Command::kRestartElevated}, {kIdMenuOpenFolder, Command::kOpenFolder},
    {kIdMenuSetAddress, Command::kSetAddress},           {kIdMenuAbout, Command::kAbout},
};

// "工具(&T)" and "帮助(&H)"; Alt+T and Alt+H open them.
HMENU build_menu() {
  HMENU tools = CreatePopupMenu();
  HMENU help = CreatePopupMenu();
  HMENU bar = CreateMenu();
  if (!tools || !help || !bar) {
    for (HMENU m : {tools, help, bar}) {
      if (m) DestroyMenu(m);
    }
    return nullptr;
  }
  auto item = [](HMENU menu, int id, const char* label) {
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(id), widen(label).c_str());
  };
  item(tools, kIdMenuConnectionCheck, "连接诊断...");
  item(tools, kIdMenuSaveLog, "保存日志...");
  AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
  item(tools, kIdMenuRestartElevated, "以管理员身份重新启动");
  item(tools, kIdMenuOpenFolder, "打开程序所在文件夹");
  AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
  item(tools, kIdMenuSetAddress, "为虚拟网卡设置地址 169.254.100.100");
  item(help, kIdMenuAbout, "关于 Orrinvale");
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

std::wstring window_text(HWND hwnd) {
  std::wstring s(GetWindowTextLengthW(hwnd) + 1, L'\0');
  s.resize(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size())));
  return s;
}

// Where `child` sits in its parent's client area.
RECT rect_in_parent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The edit control breaks lines only at CR LF.
std::wstring to_crlf(const std::wstring& s) {
  std::wstring out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\n' && (i == 0 || s[i - 1] != L'\r')) out += L'\r';
    out += s[i];
  }
  return out;
}

}  // namespace

MainWindow::MainWindow(const MainWindowArgs& args) : args_(args) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wnd_proc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(IDI_APP));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainWindowClass;
  RegisterClassExW(&wc);

  HMENU menu = build_menu();
  CreateWindowExW(kExStyle, kMainWindowClass, widen(args.title).c_str(), kStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu, inst, this);
  if (!hwnd_) {
    if (menu) DestroyMenu(menu);
    return;
  }

  // The size is for the client area, at the dpi of wherever the window landed.
  dpi_ = dpi::for_window(hwnd_);
  resize_client(scale(args.client_width), scale(args.client_height));
  fonts_.create(dpi_, hwnd_);
  load_icons(args.icon_file);
  HWND target = hwnd_;
  tasks_.set_wake([target] { PostMessageW(target, kMsgRunTasks, 0, 0); });
}

MainWindow::~MainWindow() {
  check_.reset();
  if (hwnd_) DestroyWindow(hwnd_);
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void MainWindow::show(int show_cmd) {
  ShowWindow(hwnd_, show_cmd);
  UpdateWindow(hwnd_);
}

LRESULT CALLBACK MainWindow::wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MainWindow* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kMsgRunTasks:
      run_tasks();
      return 0;
    case WM_TIMER:
      if (wp == kTaskTimer) {
        KillTimer(hwnd_, kTaskTimer);
        run_tasks();
        return 0;
      }
      break;
    case WM_COMMAND:
      on_command(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_SIZE:
      if (wp == SIZE_MINIMIZED) return 0;
      if (!self_sizing_ && wp == SIZE_RESTORED &&
          (LOWORD(lp) != own_client_.cx || HIWORD(lp) != own_client_.cy)) {
        user_sized_ = true;
      }
      relayout();
      return 0;
    case WM_DPICHANGED: {
      set_dpi(HIWORD(wp));
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      self_sizing_ = true;
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      self_sizing_ = false;
      RECT client;
      GetClientRect(hwnd_, &client);
      own_client_ = {client.right, client.bottom};
      fit_to_contents();
      return 0;
    }
    case WM_GETMINMAXINFO:
      // The user can make the window larger, never smaller than its contents.
      if (grid_) {
        SIZE want = contents_client_size();
        RECT r{0, 0, want.cx, want.cy};
        dpi::adjust_window_rect(&r, kStyle, GetMenu(hwnd_) != nullptr, kExStyle, dpi_);
        MINMAXINFO* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMinTrackSize.x = std::max<LONG>(mmi->ptMinTrackSize.x, r.right - r.left);
        mmi->ptMinTrackSize.y = std::max<LONG>(mmi->ptMinTrackSize.y, r.bottom - r.top);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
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
      break;
    }
    case WM_CLOSE:
      if (actions_.closing) actions_.closing();
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void MainWindow::on_command(int id, int code) {
  // Menu items, from the menu bar or sent by id.
  for (const MenuItem& m : kMenuItems) {
    if (m.id == id) {
      run_command(m.command);
      return;
    }
  }
  if (id == kIdHistory) {
    if (code != CBN_SELCHANGE) return;
    LRESULT i = SendMessageW(find(kIdHistory)->hwnd, CB_GETCURSEL, 0, 0);
    if (i < 0 || i >= static_cast<LRESULT>(history_.size())) return;
    history_shown_ = history_[i];
    if (actions_.select_server) actions_.select_server();
    return;
  }
  if (code != BN_CLICKED) return;
  const std::function<void()>* action = nullptr;
  switch (id) {
    case kIdRefresh: action = &actions_.refresh; break;
    case kIdRemove: action = &actions_.remove; break;
    case kIdSave: action = &actions_.save; break;
    case kIdReadVin: action = &actions_.read_vin; break;
    case kIdStart: action = &actions_.start; break;
    case kIdStop: action = &actions_.stop; break;
    default: return;
  }
  if (*action) (*action)();
}

void MainWindow::run_command(Command c) {
  if (!actions_.command) return;
  check_requested_ = c == Command::kConnectionCheck;
  actions_.command(c);
  check_requested_ = false;
}

bool MainWindow::dialog_message(MSG* msg) {
  if (check_ && check_->dialog_message(msg)) return true;
  return hwnd_ && IsDialogMessageW(hwnd_, msg);
}

void MainWindow::run_tasks() {
  int next = tasks_.run_due();
  if (!hwnd_) return;
  if (next == 0) {
    PostMessageW(hwnd_, kMsgRunTasks, 0, 0);
  } else if (next > 0) {
    SetTimer(hwnd_, kTaskTimer, static_cast<UINT>(next), nullptr);
  }
}

void MainWindow::post(std::function<void()> task, int delay_ms) {
  tasks_.post(std::move(task), delay_ms);
}

// The icon file in the program's folder, else the one in the working folder;
// empty when neither exists.
std::wstring MainWindow::find_icon_file(const std::string& icon_file) {
  if (icon_file.empty()) return {};
  const std::wstring name = widen(icon_file);
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) {
      exe.clear();
      break;
    }
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::wstring beside_program;
  size_t slash = exe.find_last_of(L"\\/");
  if (slash != std::wstring::npos) beside_program = exe.substr(0, slash + 1) + name;
  // Spelled out: a bare name would let the loader search other folders.
  std::wstring in_work_folder(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(in_work_folder.size()), in_work_folder.data(), nullptr);
  in_work_folder.resize(n < in_work_folder.size() ? n : 0);
  for (const std::wstring& path : {beside_program, in_work_folder}) {
    if (path.empty()) continue;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
  }
  return {};
}

void MainWindow::load_icons(const std::string& icon_file) {
  // A file that is found but cannot be read leaves the built-in icon.
  const std::wstring path = find_icon_file(icon_file);
  const bool from_file = !path.empty();
  auto load = [&](int metric) {
    int size = dpi::system_metric(metric, dpi_);
    HANDLE icon = nullptr;
    if (from_file) icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE);
    if (!icon) {
      icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, size,
                        size, 0);
    }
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

void MainWindow::set_dpi(UINT dpi) {
  dpi_ = dpi;
  fonts_.create(dpi_, hwnd_);
  apply_fonts();
  if (grid_) build_grid();
  load_icons(args_.icon_file);
}

// ---- controls ----

MainWindow::Control& MainWindow::add_control(int id, Kind kind, const std::string& text,
                                             FontRole font, int chars) {
  const wchar_t* cls = WC_STATICW;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD ex = 0;
  switch (kind) {
    case Kind::kLabel:
    case Kind::kValue:
      style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
      break;
    case Kind::kStatus:
      style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN | SS_CENTERIMAGE;
      break;
    case Kind::kEntry:
      cls = WC_EDITW;
      style |= WS_TABSTOP | ES_AUTOHSCROLL;
      ex = WS_EX_CLIENTEDGE;
      break;
    case Kind::kButton:
      cls = WC_BUTTONW;
      style |= WS_TABSTOP | BS_PUSHBUTTON;
      break;
    case Kind::kGroup:
      // Transparent, so the window's background shows inside the frame: a
      // group box draws only its lines and caption, and clipping it out of
      // the window's paint would leave stale pixels there.
      cls = WC_BUTTONW;
      style |= BS_GROUPBOX;
      ex = WS_EX_TRANSPARENT;
      break;
    case Kind::kCombo:
      cls = WC_COMBOBOXW;
      style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
      break;
    case Kind::kLog:
      // No ES_AUTOHSCROLL: long lines wrap at word boundaries. Not a tab
      // stop: tabbing in would select the whole log and Tab could not leave.
      cls = WC_EDITW;
      style |= WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
      ex = WS_EX_CLIENTEDGE;
      break;
  }
  HWND h = CreateWindowExW(ex, cls, widen(text).c_str(), style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
  controls_.push_back(Control{id, kind, font, chars, h});
  return controls_.back();
}

MainWindow::Control* MainWindow::find(int id) {
  for (Control& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void MainWindow::setup_ui() {
  fields_[static_cast<int>(Field::kStatus)] = "正在初始化网卡...";
  for (Field f : {Field::kRateDown, Field::kRateUp}) fields_[static_cast<int>(f)] = "0 B/s";
  for (Field f : {Field::kTotalDown, Field::kTotalUp}) fields_[static_cast<int>(f)] = "0 B";
  create_controls();
  apply_fonts();
  build_grid();
  fit_to_contents();
}

void MainWindow::create_controls() {
  auto field = [this](Field f) { return fields_[static_cast<int>(f)]; };
  constexpr FontRole ui = FontRole::kUi;
  constexpr FontRole mono9 = FontRole::kMono9;
  controls_.reserve(40);

  // Creation order is the tab order and puts each label before its entry.
  add_control(kIdAdapterFrame, Kind::kGroup, "网卡状态", ui);
  add_control(kIdAdapterStatusLabel, Kind::kLabel, "状态:", ui);
  add_control(kIdAdapterStatus, Kind::kValue, field(Field::kAdapterStatus), ui);
  add_control(kIdAdapterIpLabel, Kind::kLabel, "IP地址:", ui);
  add_control(kIdAdapterIp, Kind::kValue, field(Field::kAdapterIp), mono9);
  add_control(kIdRefresh, Kind::kButton, "刷新", ui, 8);
  add_control(kIdRemove, Kind::kButton, "卸载", ui, 8);

  add_control(kIdVinLabel, Kind::kLabel, "车辆 VIN:", ui);
  add_control(kIdVin, Kind::kEntry, field(Field::kVin), mono9, 20);
  add_control(kIdHistoryLabel, Kind::kLabel, "服务器历史:", ui);
  HWND combo = add_control(kIdHistory, Kind::kCombo, "", ui, 20).hwnd;
  add_control(kIdSave, Kind::kButton, "💾 保存", ui, 8);
  add_control(kIdServerLabel, Kind::kLabel, "服务器:", ui);
  add_control(kIdServer, Kind::kEntry, field(Field::kServerIp), mono9, 20);
  add_control(kIdPortLabel, Kind::kLabel, "端口:", ui);
  add_control(kIdPort, Kind::kEntry, field(Field::kServerPort), mono9, 10);

  add_control(kIdReadVin, Kind::kButton, "🔎 读取VIN", ui, 10);
  add_control(kIdStart, Kind::kButton, "▶ 启动", ui, 10);
  HWND stop = add_control(kIdStop, Kind::kButton, "⏹ 停止", ui, 10).hwnd;
  EnableWindow(stop, FALSE);

  add_control(kIdTrafficFrame, Kind::kGroup, "网络流量", ui);
  add_control(kIdRateDownLabel, Kind::kLabel, "实时下行:", ui);
  add_control(kIdRateDown, Kind::kValue, field(Field::kRateDown), ui);
  add_control(kIdRateUpLabel, Kind::kLabel, "实时上行:", ui);
  add_control(kIdRateUp, Kind::kValue, field(Field::kRateUp), ui);
  add_control(kIdTotalDownLabel, Kind::kLabel, "累计下行:", ui);
  add_control(kIdTotalDown, Kind::kValue, field(Field::kTotalDown), ui);
  add_control(kIdTotalUpLabel, Kind::kLabel, "累计上行:", ui);
  add_control(kIdTotalUp, Kind::kValue, field(Field::kTotalUp), ui);

  add_control(kIdLogLabel, Kind::kLabel, "运行日志:", ui);
  HWND log = add_control(kIdLog, Kind::kLog, "", FontRole::kMono8, 20).hwnd;
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);  // the log has no length limit
  add_control(kIdStatus, Kind::kStatus, field(Field::kStatus), ui);

  for (const std::string& e : history_) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(e).c_str()));
  }
  for (const std::string& line : pending_log_) append_log(line);
  pending_log_.clear();
}

void MainWindow::apply_fonts() {
  for (const Control& c : controls_) {
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.get(c.font)), TRUE);
  }
}

void MainWindow::build_grid() {
  using namespace layout;
  const int s2 = scale(2), s4 = scale(4), s5 = scale(5), s6 = scale(6), s8 = scale(8),
            s10 = scale(10);
  // Labelled frames: the caption sits on the top edge, content starts below it.
  const Insets group{s2, fonts_.metrics(FontRole::kUi).line + s2, s2, s4};

  auto window = std::make_unique<Grid>();
  window->col_weight(0, 1).row_weight(0, 1);
  Grid& main = window->add_grid(at(0, 0).stick(kFill), -1, {s8, s8, s8, s8});
  window->add(kIdStatus, at(1, 0).stick(kEW).pad_x(s8).pad_y(0, s6));
  main.col_weight(1, 1).row_weight(7, 1);

  Grid& adapter = main.add_grid(at(0, 0).span(1, 4).stick(kEW).pad_y(0, s8), kIdAdapterFrame, group);
  adapter.col_weight(1, 1);
  adapter.add(kIdAdapterStatusLabel, at(0, 0).stick(kW).pad_x(s8, s2).pad_y(s4));
  adapter.add(kIdAdapterStatus, at(0, 1).stick(kW).pad_y(s4));
  adapter.add(kIdAdapterIpLabel, at(1, 0).stick(kW).pad_x(s8, s2).pad_y(s4));
  adapter.add(kIdAdapterIp, at(1, 1).stick(kW).pad_y(s4));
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

  grid_ = std::move(window);
}

layout::Size MainWindow::measure(int id) {
  Control* c = find(id);
  if (!c) return {};
  const FontMetrics& m = fonts_.metrics(c->font);
  auto text_width = [&] { return static_cast<int>(fonts_.text_size(hwnd_, c->font, window_text(c->hwnd)).cx); };
  switch (c->kind) {
    case Kind::kLabel:
    case Kind::kValue:
      return {text_width(), m.line};
    case Kind::kStatus:
      return {text_width() + scale(6), m.line + scale(4)};
    case Kind::kEntry:
      return {c->chars * m.avg_char + scale(8), m.line + scale(7)};
    case Kind::kButton:
      // Never narrower than the caption, so no label is cut off.
      return {std::max(c->chars * m.avg_char, text_width()) + scale(12), m.line + scale(9)};
    case Kind::kCombo: {
      RECT r;
      GetWindowRect(c->hwnd, &r);  // a drop-down list sizes its closed height itself
      return {c->chars * m.avg_char + dpi::system_metric(SM_CXVSCROLL, dpi_) + scale(8),
              r.bottom - r.top};
    }
    case Kind::kLog:
      return {c->chars * m.avg_char, 8 * m.line + scale(6)};
    case Kind::kGroup:
      break;
  }
  return {};
}

layout::Measure MainWindow::measure_once(std::unordered_map<int, layout::Size>& memo) {
  return [this, &memo](int id) {
    auto it = memo.find(id);
    if (it == memo.end()) it = memo.emplace(id, measure(id)).first;
    return it->second;
  };
}

void MainWindow::resize_client(int width, int height) {
  RECT r{0, 0, width, height};
  dpi::adjust_window_rect(&r, kStyle, GetMenu(hwnd_) != nullptr, kExStyle, dpi_);
  self_sizing_ = true;
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  self_sizing_ = false;
  RECT client;
  GetClientRect(hwnd_, &client);
  own_client_ = {client.right, client.bottom};
}

SIZE MainWindow::contents_client_size() {
  std::unordered_map<int, layout::Size> memo;
  layout::Size want = grid_->required(measure_once(memo));
  // Only as far as the screen reaches: a text wider than the screen is cut
  // at the window's edge.
  RECT frame{0, 0, 0, 0};
  dpi::adjust_window_rect(&frame, kStyle, GetMenu(hwnd_) != nullptr, kExStyle, dpi_);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& work = mi.rcWork;
    want.w = std::min<int>(want.w, work.right - work.left - (frame.right - frame.left));
    want.h = std::min<int>(want.h, work.bottom - work.top - (frame.bottom - frame.top));
  }
  return {want.w, want.h};
}

void MainWindow::fit_to_contents() {
  if (!grid_ || !hwnd_) return;
  if (!user_sized_ && !IsZoomed(hwnd_) && !IsIconic(hwnd_)) {
    SIZE want = contents_client_size();
    RECT client;
    GetClientRect(hwnd_, &client);
    int width = std::max<int>(client.right, want.cx);
    int height = std::max<int>(client.bottom, want.cy);
    if (width != client.right || height != client.bottom) resize_client(width, height);
  }
  relayout();
}

void MainWindow::relayout() {
  if (!grid_ || !hwnd_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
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
    if (now.left == r.x && now.top == r.y && now.right - now.left == r.w &&
        now.bottom - now.top == r.h) {
      return;
    }
    // A drop-down list's window also holds its open list.
    if (c->kind == Kind::kCombo) r.h += kDropDownRows * fonts_.metrics(c->font).line;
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
  std::vector<std::pair<Control*, RECT>> moved;
  for (const Target& t : targets) moved.emplace_back(t.control, t.from);
  repaint_uncovered(moved);
}

void MainWindow::repaint_uncovered(const std::vector<std::pair<Control*, RECT>>& moved) {
  // Each moved control repaints itself where it now is. What is left to
  // paint is where a control was and no longer is; for a group box, all of
  // where it was, since it never paints inside its lines.
  HRGN stale = CreateRectRgn(0, 0, 0, 0);
  for (const auto& [c, from] : moved) {
    HRGN was = CreateRectRgnIndirect(&from);
    if (c->kind != Kind::kGroup) {
      RECT now = rect_in_parent(c->hwnd);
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
    RedrawWindow(hwnd_, nullptr, stale, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    for (const Control& c : controls_) {
      if (c.kind != Kind::kGroup) continue;
      RECT r = rect_in_parent(c.hwnd);
      if (RectInRegion(stale, &r)) RedrawWindow(c.hwnd, nullptr, nullptr, RDW_INVALIDATE);
    }
  }
  DeleteObject(stale);
}

// ---- View ----

std::string MainWindow::text(Field f) {
  Control* c = find(field_control(f));
  if (c && c->kind == Kind::kEntry) return narrow(window_text(c->hwnd));
  return fields_[static_cast<int>(f)];
}

void MainWindow::set_text(Field f, const std::string& value) {
  std::string& held = fields_[static_cast<int>(f)];
  Control* c = find(field_control(f));
  if (!c) {
    held = value;
    return;
  }
  std::wstring wide = widen(value);
  if (c->kind == Kind::kEntry) {
    if (window_text(c->hwnd) != wide) SetWindowTextW(c->hwnd, wide.c_str());
    held = value;
    return;
  }
  if (held == value) return;  // the panel sets the same texts every second
  layout::Size before = measure(c->id);
  SetWindowTextW(c->hwnd, wide.c_str());
  held = value;
  // A label repaints itself; only a change of size moves anything else.
  if (measure(c->id) != before) fit_to_contents();
}

void MainWindow::enable(Button b, bool on) {
  if (Control* c = find(button_control(b))) EnableWindow(c->hwnd, on);
}

void MainWindow::set_history_entries(const std::vector<std::string>& entries) {
  history_ = entries;
  Control* c = find(kIdHistory);
  if (!c) return;
  SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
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
  if (Control* c = find(kIdHistory)) SendMessageW(c->hwnd, CB_SETCURSEL, index, 0);
}

std::string MainWindow::history_text() { return history_shown_; }

void MainWindow::append_log(const std::string& line) {
  Control* c = find(kIdLog);
  if (!c) {
    pending_log_.push_back(line);
    return;
  }
  std::wstring add = to_crlf(widen(line)) + L"\r\n";
  int end = GetWindowTextLengthW(c->hwnd);
  SendMessageW(c->hwnd, EM_SETSEL, end, end);
  SendMessageW(c->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
  SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
}

void MainWindow::show_box(BoxKind kind, const std::string& title, const std::string& text) {
  UINT icon = kind == BoxKind::kError     ? MB_ICONERROR
              : kind == BoxKind::kWarning ? MB_ICONWARNING
                                          : MB_ICONINFORMATION;
  MessageBoxW(hwnd_, widen(text).c_str(), widen(title).c_str(), MB_OK | icon);
}

bool MainWindow::ask_yes_no(const std::string& title, const std::string& text) {
  return MessageBoxW(hwnd_, widen(text).c_str(), widen(title).c_str(), MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

void MainWindow::enable_command(Command c, bool on) {
  HMENU menu = hwnd_ ? GetMenu(hwnd_) : nullptr;
  if (!menu) return;
  for (const MenuItem& m : kMenuItems) {
    if (m.command == c) EnableMenuItem(menu, m.id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  }
}

void MainWindow::show_check(const std::vector<CheckResult>& rows, bool finished) {
  if (!hwnd_) return;
  if (!check_) {
    CheckDialogActions actions;
    actions.remedy = [this](Remedy r) {
      if (actions_.remedy) actions_.remedy(r);
    };
    actions.rerun = [this] { run_command(Command::kConnectionCheck); };
    check_ = std::make_unique<CheckDialog>(hwnd_, std::move(actions));
  }
  check_->show(rows, finished, check_requested_);
}

std::optional<std::string> MainWindow::ask_save_path(const std::string& folder, const std::string& name) {
  const std::wstring dir = widen(folder);
  const std::wstring file_name = widen(name);
  // The filter's pairs end in NULs, the list in one more (c_str's).
  std::wstring filter = widen("文本文件 (*.txt)");
  filter += L'\0';
  filter += L"*.txt";
  filter += L'\0';
  // The full path opens the dialog in `folder` even where the system would
  // rather show the last folder the user picked.
  auto ask = [&](const std::wstring& start) -> std::optional<std::wstring> {
    std::vector<wchar_t> buf(32768, L'\0');
    std::copy_n(start.begin(), std::min(start.size(), buf.size() - 1), buf.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf.data();
    ofn.nMaxFile = static_cast<DWORD>(buf.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetSaveFileNameW(&ofn)) return std::wstring(buf.data());
    return std::nullopt;
  };
  std::wstring start = file_name;
  if (!dir.empty()) start = dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + file_name;
  std::optional<std::wstring> chosen = ask(start);
  // A path the dialog refuses (too long, say) is no reason to give up: the
  // name alone, in the starting folder.
  if (!chosen && CommDlgExtendedError() != 0 && start != file_name) chosen = ask(file_name);
  if (!chosen) return std::nullopt;
  return narrow(*chosen);
}

void MainWindow::close_window() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

}  // namespace orv::app::win32
