// What the application logic needs of a window. The Win32 window implements
// it; tests use a recording fake. Everything but post() is called on the UI
// thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/trace_rows.h"
#include "diagnosis/diagnosis.h"

namespace orv::app {

// The connection check's rows, as the window shows them.
using diagnosis::CheckResult;
using diagnosis::CheckState;
using diagnosis::Remedy;

// Texts bound to controls: entries are two-way, labels one-way.
enum class Field {
  kVin,            // the VIN entry
  kServerIp,       // the server entry
  kServerPort,     // the port entry
  kAdapterStatus,  // the adapter frame's state, after "状态:"
  kAdapterIp,      // the adapter frame's address, after "IP地址:"
  kStatus,         // the status line
  kRateDown,       // the traffic panel's four values
  kRateUp,
  kTotalDown,
  kTotalUp,
};

enum class Button { kRefresh, kRemove, kSave, kReadVin, kStart, kStop };

// What the user asks for, whether by a button, the server list, a menu
// item or a remedy button of the connection check: the window sends each
// one to QuenloApp::act and leaves the rest to the application.
enum class Action {
  kRefresh,          // "刷新"
  kRemove,           // "卸载"
  kSave,             // "💾 保存"
  kReadVin,          // "🔎 读取VIN"
  kStart,            // "▶ 启动"
  kStop,             // "⏹ 停止"
  kSelectServer,     // an entry picked from the server history
  kClose,            // the window is about to close
  kConnectionCheck,  // "连接诊断...", and the dialog's "重新诊断"
  kSaveLog,          // "保存日志..."
  kTrace,            // "报文跟踪..."
  kSaveCapture,      // "保存报文记录..."
  kRestartElevated,  // "以管理员身份重新启动"
  kOpenFolder,       // "打开程序所在文件夹"
  kSetAddress,       // "为虚拟网卡设置地址 169.254.100.100"
  kAbout,            // "关于 Orrinvale"
  kAddFirewallRule,  // "添加防火墙规则", a remedy only
};

// The action a remedy button asks for; none for a sentence without one.
std::optional<Action> remedy_action(Remedy r);

enum class BoxKind { kError, kWarning, kInfo };

class View {
 public:
  virtual ~View() = default;

  // Builds every control once, during the application's construction.
  virtual void setup_ui() = 0;

  virtual std::string text(Field f) = 0;
  virtual void set_text(Field f, const std::string& value) = 0;
  virtual void enable(Button b, bool on) = 0;

  // The server history drop-down: its entries, selecting one, its shown text.
  virtual void set_history_entries(const std::vector<std::string>& entries) = 0;
  virtual void select_history(int index) = 0;
  virtual std::string history_text() = 0;

  // Appends one line (without its "\n") to the log and scrolls to the end.
  virtual void append_log(const std::string& line) = 0;

  virtual void show_box(BoxKind kind, const std::string& title, const std::string& text) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;

  // Greys the menu item of `a` out, or back in; actions without one are
  // left alone.
  virtual void enable_command(Action a, bool on) = 0;
  // The connection check's dialog, with the rows known so far and whether
  // the last one is in. A closed dialog opens only when `open` is set (the
  // user asked for the check); an open one is updated where it stands.
  virtual void show_check(const std::vector<CheckResult>& rows, bool finished, bool open) = 0;
  // The trace window over `rows`, opened or brought to the front. `rows`
  // outlives the view.
  virtual void show_trace(TraceRows& rows) = 0;
  // The standard Save As dialog, starting in `folder` with `name`; absent
  // when the user cancels.
  virtual std::optional<std::string> ask_save_path(const std::string& folder, const std::string& name) = 0;
  // Closes the window as its close button does; the process then ends.
  virtual void close_window() = 0;

  // Runs `task` on the UI thread after `delay_ms` (0: as soon as possible).
  // Callable from any thread, also before the event loop runs. Tasks posted
  // with the same delay from one thread run in the order posted.
  virtual void post(std::function<void()> task, int delay_ms = 0) = 0;
};

}  // namespace orv::app
