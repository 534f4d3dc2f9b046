// Texts the user meets in more than one place: a menu item that is also a
// remedy button of the connection check, a button that a finding names, a
// box's title that the log or a test looks for. Written once, here; the
// window, the check and the tests use these.
#pragma once

namespace orv::texts {

// Buttons of the main window.
inline constexpr char kRefresh[] = "刷新";
inline constexpr char kReadVin[] = "🔎 读取VIN";
inline constexpr char kStart[] = "▶ 启动";

// The "工具(&T)" and "帮助(&H)" menus.
inline constexpr char kConnectionCheck[] = "连接诊断...";
inline constexpr char kSaveLog[] = "保存日志...";
inline constexpr char kTrace[] = "报文跟踪...";
inline constexpr char kSaveCapture[] = "保存报文记录...";
inline constexpr char kRestartElevated[] = "以管理员身份重新启动";
inline constexpr char kOpenFolder[] = "打开程序所在文件夹";
inline constexpr char kSetAddress[] = "为虚拟网卡设置地址 169.254.100.100";
inline constexpr char kAbout[] = "关于 Orrinvale";

// A remedy button only.
inline constexpr char kAddFirewallRule[] = "添加防火墙规则";

// Box titles.
inline constexpr char kAlreadyRunning[] = "程序已运行";
inline constexpr char kSaveLogFailed[] = "保存日志失败";

}  // namespace orv::texts
