// The windows' controls and commands, for the windows themselves and for UI
// automation.
//
// The main window: class kMainWindowClass, title "Orrinvale". Its controls
// are direct children, found with GetDlgItem(main, id). Labels and frames
// carry their caption as window text. Entries, the history drop-down and the
// log have no caption of their own: each comes right after its label in
// creation (z) order, which is where accessibility tools take their name from
// (VIN entry <- "车辆 VIN:", history <- "服务器历史:", server entry <-
// "服务器:", port entry <- "端口:", log <- "运行日志:"). Value labels (adapter
// status and address, traffic figures, status line) show their value as
// window text. Field:: and Button:: name what the application calls each
// control through View.
//
// The menu bar's items send WM_COMMAND to the main window with their ID in
// the low word of wParam (high word 0, lParam 0); a driver can send the same
// message. A greyed-out item still runs when its command is sent this way.
//
// The connection check's dialog: class kCheckDialogClass, title "连接诊断",
// a top-level window owned by the main window, its controls direct children
// (GetDlgItem(dialog, id)). Rows come in the order of the checks; row i
// (from 0) holds the controls kIdCheckRowFirst + i * kIdCheckRowStride + the
// offsets of CheckRowPart. A row's remedy sentence and button exist only
// where the check has them.
#pragma once

namespace orv::app::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"OrrinvaleMainWindow";
inline constexpr wchar_t kCheckDialogClass[] = L"OrrinvaleCheckDialog";
inline constexpr wchar_t kTraceWindowClass[] = L"OrrinvaleTraceWindow";

// IDs below 100 are avoided: 1 and 2 are IDOK and IDCANCEL, which dialog
// keyboard handling sends on Enter and Esc.
enum ControlId : int {
  // Adapter frame.
  kIdAdapterFrame = 100,        // group box "网卡状态"
  kIdAdapterStatusLabel = 101,  // "状态:"
  kIdAdapterStatus = 102,       // Field::kAdapterStatus, blue
  kIdAdapterIpLabel = 103,      // "IP地址:"
  kIdAdapterIp = 104,           // Field::kAdapterIp
  kIdRefresh = 105,             // button "刷新", Button::kRefresh
  kIdRemove = 106,              // button "卸载", Button::kRemove

  // Inputs.
  kIdVinLabel = 110,      // "车辆 VIN:"
  kIdVin = 111,           // entry, Field::kVin
  kIdHistoryLabel = 112,  // "服务器历史:"
  kIdHistory = 113,       // read-only drop-down list of the server history
  kIdSave = 114,          // button "💾 保存", Button::kSave
  kIdServerLabel = 115,   // "服务器:"
  kIdServer = 116,        // entry, Field::kServerIp
  kIdPortLabel = 117,     // "端口:"
  kIdPort = 118,          // entry, Field::kServerPort

  // Button row.
  kIdReadVin = 120,  // "🔎 读取VIN", Button::kReadVin
  kIdStart = 121,    // "▶ 启动", Button::kStart
  kIdStop = 122,     // "⏹ 停止", Button::kStop

  // Traffic frame.
  kIdTrafficFrame = 130,    // group box "网络流量"
  kIdRateDownLabel = 131,   // "实时下行:"
  kIdRateDown = 132,        // Field::kRateDown
  kIdRateUpLabel = 133,     // "实时上行:"
  kIdRateUp = 134,          // Field::kRateUp
  kIdTotalDownLabel = 135,  // "累计下行:"
  kIdTotalDown = 136,       // Field::kTotalDown
  kIdTotalUpLabel = 137,    // "累计上行:"
  kIdTotalUp = 138,         // Field::kTotalUp

  // Log and status line.
  kIdLogLabel = 140,  // "运行日志:"
  kIdLog = 141,       // the log, a read-only multi-line edit
  kIdStatus = 150,    // the status line, Field::kStatus
};

// The menu bar: "工具(&T)" and "帮助(&H)". Action:: names the application's
// side of each.
enum MenuId : int {
  kIdMenuConnectionCheck = 200,  // "连接诊断...", Action::kConnectionCheck
  kIdMenuSaveLog = 201,          // "保存日志...", Action::kSaveLog
  kIdMenuRestartElevated = 202,  // "以管理员身份重新启动", greyed out when elevated
  kIdMenuOpenFolder = 203,       // "打开程序所在文件夹"
  kIdMenuSetAddress = 204,       // "为虚拟网卡设置地址 169.254.100.100"
  kIdMenuAbout = 210,            // "关于 Orrinvale"
  kIdMenuTrace = 205,            // "报文跟踪...", Action::kTrace
  kIdMenuSaveCapture = 206,      // "保存报文记录...", Action::kSaveCapture
};

// The trace window "报文跟踪": class kTraceWindowClass.
enum TraceWindowId : int {
  kIdTraceClear = 400,  // button "清空"
  kIdTraceCopy = 401,   // button "复制"
  kIdTraceList = 402,   // the rows: a list view in virtual mode
};

// The connection check's dialog.
enum CheckDialogId : int {
  kIdCheckState = 300,  // "正在诊断..." while the checks run, then the summary
  kIdCheckRerun = 301,  // button "重新诊断", enabled once the check has finished
  kIdCheckClose = 302,  // button "关闭"
  kIdCheckRowFirst = 310,
  kIdCheckRowStride = 10,
};

// Offsets within a row of the dialog.
enum CheckRowPart : int {
  kCheckSymbol = 0,        // "✅", "⚠️", "❌" or "❓"
  kCheckName = 1,          // "管理员权限", ...
  kCheckFinding = 2,       // what was found
  kCheckRemedyText = 3,    // the remedy in one sentence; absent for a passed check
  kCheckRemedyButton = 4,  // the remedy's button; absent where there is none
};

constexpr int check_row_id(int row, CheckRowPart part) { return kIdCheckRowFirst + row * kIdCheckRowStride + part; }

}  // namespace orv::app::win32
