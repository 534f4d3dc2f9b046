// What the application logic needs of a window. The Win32 window implements
// it; tests use a recording fake. Everything but post() is called on the UI
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orv::app {

// Texts bound to controls: entries are two-way, labels one-way.
enum class Field {
  kVin,            // vin_var
  kServerIp,       // server_ip_var
  kServerPort,     // server_port_var
  kAdapterStatus,  // adapter_status_var
  kAdapterIp,      // adapter_ip_var
  kStatus,         // status_var
  kRateDown,       // rate_down_var
  kRateUp,         // rate_up_var
  kTotalDown,      // total_down_var
  kTotalUp,        // total_up_var
};

enum class Button { kRefresh, kRemove, kSave, kReadVin, kStart, kStop };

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

  // Runs `task` on the UI thread after `delay_ms` (0: as soon as possible).
  // Callable from any thread, also before the event loop runs. Tasks posted
  // with the same delay from one thread run in the order posted.
  virtual void post(std::function<void()> task, int delay_ms = 0) = 0;
};

}  // namespace orv::app
