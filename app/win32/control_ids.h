// The main window's controls, for the window itself and for UI automation.
// All are direct children of the main window, found with GetDlgItem(main, id).
//
// The main window: class kMainWindowClass, title "Orrinvale".
// Labels and frames carry their caption as window text. Entries, the history
// drop-down and the log have no caption of their own: each comes right after
// its label in creation (z) order, which is where accessibility tools take
// their name from (VIN entry <- "车辆 VIN:", history <- "服务器历史:",
// server entry <- "服务器:", port entry <- "端口:", log <- "运行日志:").
// Value labels (adapter status and address, traffic figures, status line)
// show their value as window text.
#pragma once

namespace orv::app::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"OrrinvaleMainWindow";

// IDs below 100 are avoided: 1 and 2 are IDOK and IDCANCEL, which dialog
// keyboard handling sends on Enter and Esc.
enum ControlId : int {
  // Adapter frame.
  kIdAdapterFrame = 100,       // group box "网卡状态"
  kIdAdapterStatusLabel = 101, // "状态:"
  kIdAdapterStatus = 102,      // adapter_status_var, blue
  kIdAdapterIpLabel = 103,     // "IP地址:"
  kIdAdapterIp = 104,          // adapter_ip_var
  kIdRefresh = 105,            // button "刷新"
  kIdRemove = 106,             // button "卸载"

  // Inputs.
  kIdVinLabel = 110,      // "车辆 VIN:"
  kIdVin = 111,           // entry, vin_var
  kIdHistoryLabel = 112,  // "服务器历史:"
  kIdHistory = 113,       // drop-down list server_select_cb
  kIdSave = 114,          // button "💾 保存"
  kIdServerLabel = 115,   // "服务器:"
  kIdServer = 116,        // entry, server_ip_var
  kIdPortLabel = 117,     // "端口:"
  kIdPort = 118,          // entry, server_port_var

  // Button row.
  kIdReadVin = 120,  // read_vin_btn "🔎 读取VIN"
  kIdStart = 121,    // start_btn "▶ 启动"
  kIdStop = 122,     // stop_btn "⏹ 停止"

  // Traffic frame.
  kIdTrafficFrame = 130,     // group box "网络流量"
  kIdRateDownLabel = 131,    // "实时下行:"
  kIdRateDown = 132,         // rate_down_var
  kIdRateUpLabel = 133,      // "实时上行:"
  kIdRateUp = 134,           // rate_up_var
  kIdTotalDownLabel = 135,   // "累计下行:"
  kIdTotalDown = 136,        // total_down_var
  kIdTotalUpLabel = 137,     // "累计上行:"
  kIdTotalUp = 138,          // total_up_var

  // Log and status line.
  kIdLogLabel = 140,  // "运行日志:"
  kIdLog = 141,       // log_text, read-only multi-line edit
  kIdStatus = 150,    // status_bar, status_var
};

}  // namespace orv::app::win32
