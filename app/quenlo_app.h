// The application: its state and one operation per user action or background
// job. It reaches the window only through View.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "app/format.h"
#include "app/view.h"
#include "link/link.h"
#include "link/vin_reader.h"

namespace orv::app {

inline constexpr const char* APP_TITLE = "Orrinvale";
inline constexpr const char* APP_ICON_FILE = "app.ico";

struct AppDeps {
  std::filesystem::path config_path;  // server_config.json beside the exe
  std::function<double()> now = link::wall_clock_now;
  // Start's pause while a refresh looks for the adapter's address.
  std::function<void(double seconds)> sleep;
  // The system tools, the registry and the adapter jobs' pauses; the real
  // ones when unset.
  std::function<proc::CommandResult(const std::string& cmd, int timeout_s)> run_command;
  std::function<adapter::RegistryListing()> registry;
  std::function<void(double seconds)> adapter_sleep;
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

  // The panel's once-a-second sample; reschedules itself.
  void update_traffic_panel();

  link::Link& link() { return link_; }
  const std::vector<std::string>& server_history() const { return server_history_; }
  // Waits for the background jobs started so far (VIN reads, adapter jobs).
  bool wait_background(double seconds);

 private:
  void load_servers();
  void save_servers();
  void add_to_history(const std::string& server_text, std::optional<long long> port);
  void apply_server_combo(const std::string& item);
  void set_status(const std::string& text);   // UI thread
  void post_status(const std::string& text);  // any thread
  void post_error(const std::string& text);
  void show_stopped();
  void read_vin(const std::string& server_text, const std::string& port_text);
  void remove_in_thread();
  adapter::Env adapter_env();
  // Runs `job` on a detached thread; an exception it lets out is logged as
  // error_prefix + its message.
  void in_background(std::function<void()> job, std::string error_prefix);
  void log_quietly(const std::string& message);

  View& view_;
  AppDeps deps_;
  link::Link link_;
  std::vector<std::string> server_history_;
  std::atomic<int> background_{0};
};

}  // namespace orv::app
