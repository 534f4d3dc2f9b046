// The application: its state and one operation per user action or background
// job. It reaches the window only through View.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "app/format.h"
#include "app/log_file.h"
#include "app/system.h"
#include "app/view.h"
#include "diagnosis/diagnosis.h"
#include "history/server_history.h"
#include "link/link.h"
#include "trace/recorder.h"
#include "platform/elevation.h"

namespace orv::app {

inline constexpr const char* APP_TITLE = "Orrinvale";
inline constexpr const char* APP_ICON_FILE = "app.ico";

// What the program knows of itself, beside the machine it runs on.
struct AppInfo {
  // Where the server history is read and saved; see history::locate_config.
  history::ConfigLocation config;
  std::filesystem::path exe_path = platform::executable_path();  // this program
  std::string version;                                           // from the version resource
  std::string build_date;
};

class QuenloApp {
 public:
  // `system` outlives the application and every job it starts.
  QuenloApp(View& view, System& system, AppInfo info);
  ~QuenloApp();
  QuenloApp(const QuenloApp&) = delete;
  QuenloApp& operator=(const QuenloApp&) = delete;

  // What the user asked for, from the window; on the UI thread.
  void act(Action a);

  // The handlers act() calls, on the UI thread.
  void start_services();
  void stop_services();
  void read_vin_async();
  void refresh_adapter_status();
  void init_network_adapter();
  void remove_adapter();
  void add_current_server_to_history();
  void on_select_server();
  void on_closing();

  // The user's request for the connection check, which opens its dialog.
  void run_connection_check();
  void save_log();
  void restart_as_admin();
  void open_program_folder();
  void show_about();
  // Gives the adapter the backup address, then looks again.
  void set_backup_address();
  // "报文跟踪...": the trace window over the rows collected since Start.
  void show_trace();
  // "保存报文记录...": the last traced bytes as a pcapng file, written off
  // the UI thread.
  void save_capture();

  // Callable from any thread; always posted to the UI thread.
  void log(const std::string& message);

  // The panel's once-a-second sample; reschedules itself.
  void update_traffic_panel();

  // The address the link binds to, as the adapter jobs decided it; absent
  // until one has. Any thread: the adapter's threads set it, Start reads it.
  std::optional<std::string> local_ip();
  void set_local_ip(std::optional<std::string> ip);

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
  // The one place where the adapter jobs' and the connection check's view of
  // the machine is derived from system_.
  adapter::Env adapter_env();
  diagnosis::DiagnosisDeps diagnosis_deps();
  // Starts a refresh; the returned signal is raised once its report has been
  // acted on (or the refresh ended without one).
  std::shared_ptr<class Signal> start_refresh();
  // Decides local_ip from a bring-up's or refresh's report, logs its result
  // line and posts the adapter texts. Runs on the adapter's thread.
  void apply_adapter_report(const adapter::AdapterReport& report);
  void add_firewall_rule();
  // Runs `job` on a detached thread; an exception it lets out is logged as
  // error_prefix + its message. False when no thread could be started.
  bool in_background(std::function<void()> job, std::string error_prefix);
  // The end of a restart, back on the UI thread.
  void finish_restart(const platform::ShellResult& r);
  void log_quietly(const std::string& message);

  View& view_;
  System& system_;
  const AppInfo info_;
  link::Link link_;
  // The trace: rows and capture bytes from the first Start on, whether or
  // not its window is open.
  class TraceFeed final : public TraceRows {
   public:
    explicit TraceFeed(trace::Recorder& r) : recorder_(r) {}
    Span span() override;
    std::vector<std::string> columns(std::uint64_t row) override;
    void clear() override { recorder_.clear_rows(); }

   private:
    trace::Recorder& recorder_;
  };
  trace::Recorder recorder_;
  TraceFeed trace_rows_{recorder_};
  std::vector<std::string> server_history_;
  std::atomic<int> background_{0};

  std::mutex local_ip_mutex_;
  std::optional<std::string> local_ip_;

  std::mutex records_mutex_;
  std::vector<LogRecord> records_;  // every line logged, with its time, for saving

  // UI thread only.
  std::string running_ip_, running_vin_;  // what the current run binds to and announces
  bool checking_ = false;
  bool restarting_ = false;  // an elevation prompt is up
  std::vector<CheckResult> check_rows_;
};

}  // namespace orv::app
