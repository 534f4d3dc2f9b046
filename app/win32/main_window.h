// The one top-level window: its menu bar and controls, laid out on the grid,
// serving the application through View.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/view.h"
#include "app/win32/check_dialog.h"
#include "app/win32/trace_window.h"
#include "app/win32/grid_host.h"
#include "app/win32/task_queue.h"
#include "app/win32/window.h"

namespace orv::app::win32 {

struct MainWindowArgs {
  std::string title = "Orrinvale";
  int client_width = 360;  // at 96 dpi; scaled to the window's dpi
  int client_height = 400;
  std::string icon_file = "app.ico";  // replaces the built-in icon when present
};

// Where the window sends what the user asks for: the application's act().
using ActionSink = std::function<void(Action)>;

class MainWindow final : public Window, public View {
 public:
  // Creates the window hidden; controls come with setup_ui().
  explicit MainWindow(const MainWindowArgs& args);
  ~MainWindow() override;

  void set_actions(ActionSink act) { act_ = std::move(act); }
  void show(int show_cmd);
  // Keyboard navigation for the window and its dialog; true when `msg` was
  // handled and must not be dispatched again.
  bool dialog_message(MSG* msg);

  // View.
  void setup_ui() override;
  std::string text(Field f) override;
  void set_text(Field f, const std::string& value) override;
  void enable(Button b, bool on) override;
  void set_history_entries(const std::vector<std::string>& entries) override;
  void select_history(int index) override;
  std::string history_text() override;
  void append_log(const std::string& line) override;
  void show_box(BoxKind kind, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  void enable_command(Action a, bool on) override;
  void show_check(const std::vector<CheckResult>& rows, bool finished, bool open) override;
  void show_trace(TraceRows& rows) override;
  std::optional<std::string> ask_save_path(const std::string& folder, const std::string& name) override;
  void close_window() override;
  void post(std::function<void()> task, int delay_ms) override;

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void dpi_changed(const RECT& suggested) override;
  LRESULT colour_static(HDC dc, HWND control);

  void create_controls();
  Control& add_control(int id, ControlKind kind, const std::string& text, FontRole font, int chars = 0);
  void build_grid();
  void on_command(int id, int code);
  void act(Action a) {
    if (act_) act_(a);
  }

  MainWindowArgs args_;
  ActionSink act_;
  TaskQueue tasks_;
  GridHost grid_{*this};
  std::array<std::string, 10> fields_;  // bound texts, by Field
  std::vector<std::string> history_;
  std::vector<std::string> pending_log_;  // lines that came before the log existed
  std::string history_shown_;
  std::unique_ptr<TraceWindow> trace_;
  std::unique_ptr<CheckDialog> check_;
};

}  // namespace orv::app::win32
