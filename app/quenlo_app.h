// The application: its state and one operation per user action or background
// job. It reaches the window only through View.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/format.h"
#include "app/view.h"
#include "link/link.h"

namespace orv::app {

inline constexpr const char* APP_TITLE = "Orrinvale";
inline constexpr const char* APP_ICON_FILE = "app.ico";

struct AppDeps {
  std::filesystem::path config_path;              // server_config.json beside the exe
  std::function<double()> now = link::wall_clock_now;
  // Background jobs that involve the system tools; the defaults run the real ones.
  std::function<void()> init_adapter;             // replaces the bring-up when set
};

class QuenloApp {
 public:
  QuenloApp(View& view, AppDeps deps);
  ~QuenloApp();
  QuenloApp(const QuenloApp&) = delete;
  QuenloApp& operator=(const QuenloApp&) = delete;

  // Button and list handlers, on the UI thread.
  void start_services();
  void stop_services();
  void read_vin_async();
  void refresh_adapter_status();
  void init_network_adapter();
  void remove_adapter();
  void add_current_server_to_history();
  void on_select_server();
  void on_closing();

  // Callable from any thread; always posted to the UI thread.
  void log(const std::string& message);
  void set_status(const std::string& text);

  // The panel's once-a-second sample; reschedules itself.
  void update_traffic_panel();

  link::Link& link() { return link_; }
  const std::vector<std::string>& server_history() const { return server_history_; }

 private:
  void load_servers();
  void save_servers();
  void apply_server_combo(const std::string& item);

  View& view_;
  AppDeps deps_;
  link::Link link_;
  std::vector<std::string> server_history_;
};

}  // namespace orv::app
