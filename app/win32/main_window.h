// The one top-level window: builds the controls, lays them out on the grid,
// and serves the application through View. Bound to its HWND at WM_NCCREATE.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "app/view.h"
#include "app/win32/check_dialog.h"
#include "app/win32/task_queue.h"
#include "app/win32/ui_fonts.h"

namespace orv::app::win32 {

struct MainWindowArgs {
  std::string title = "Orrinvale";
  int client_width = 360;   // at 96 dpi; scaled to the window's dpi
  int client_height = 400;
  std::string icon_file = "app.ico";  // replaces the built-in icon when present
};

// What the controls do; the application wires these to its handlers.
struct MainWindowActions {
  std::function<void()> refresh;
  std::function<void()> remove;
  std::function<void()> save;
  std::function<void()> read_vin;
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void()> select_server;
  std::function<void()> closing;  // before the window is destroyed
  std::function<void(Command)> command;  // the menu's items
  std::function<void(Remedy)> remedy;    // the connection check's remedy buttons
};

class MainWindow final : public View {
 public:
  // Creates the window hidden; controls come with setup_ui().
  explicit MainWindow(const MainWindowArgs& args);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void set_actions(MainWindowActions actions) { actions_ = std::move(actions); }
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
  void enable_command(Command c, bool on) override;
  void show_check(const std::vector<CheckResult>& rows, bool finished) override;
  std::optional<std::string> ask_save_path(const std::string& folder, const std::string& name) override;
  void close_window() override;
  void post(std::function<void()> task, int delay_ms) override;

 private:
  enum class Kind { kLabel, kValue, kEntry, kButton, kCombo, kGroup, kLog, kStatus };
  struct Control {
    int id;
    Kind kind;
    FontRole font;
    int chars;  // width in average characters; 0: from the text
    HWND hwnd = nullptr;
  };

  static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  void create_controls();
  Control& add_control(int id, Kind kind, const std::string& text, FontRole font, int chars = 0);
  Control* find(int id);
  void build_grid();
  // Grows the window to what its contents ask for, unless the user has sized
  // it, and lays the controls out.
  void fit_to_contents();
  // The client size the grid asks for, within the screen's work area.
  SIZE contents_client_size();
  // Moves the controls to where the grid puts them in the client area and
  // repaints what they uncovered.
  void relayout();
  void repaint_uncovered(const std::vector<std::pair<Control*, RECT>>& moved);
  void resize_client(int width, int height);
  layout::Size measure(int id);
  layout::Measure measure_once(std::unordered_map<int, layout::Size>& memo);
  void apply_fonts();
  void set_dpi(UINT dpi);
  int scale(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
  void run_tasks();
  void on_command(int id, int code);
  void run_command(Command c);
  void load_icons(const std::string& icon_file);
  static std::wstring find_icon_file(const std::string& icon_file);

  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  // The window grows with its contents until the user sizes it; any size
  // change the window did not make itself counts as the user's.
  bool user_sized_ = false;
  bool self_sizing_ = false;
  SIZE own_client_{};  // the client size the window last gave itself
  UiFonts fonts_;
  HBRUSH log_brush_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  MainWindowArgs args_;
  MainWindowActions actions_;
  TaskQueue tasks_;
  std::vector<Control> controls_;
  std::unique_ptr<layout::Grid> grid_;
  std::array<std::string, 10> fields_;  // bound texts, by Field
  std::vector<std::string> history_;
  std::vector<std::string> pending_log_;  // lines that came before the log existed
  std::string history_shown_;
  std::unique_ptr<CheckDialog> check_;
  // Set while the user's own request for the connection check runs: only
  // then does a closed dialog open again.
  bool check_requested_ = false;
};

}  // namespace orv::app::win32
