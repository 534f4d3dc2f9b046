#include "app/quenlo_app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/adapter_report.h"
#include "app/port_field.h"
#include "app/texts.h"
#include "diagnosis/diagnosis_net.h"
#include "history/server_history.h"
#include "link/vin_reader.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace orv::app {
namespace {

constexpr const char* kInputError = "输入错误";

}  // namespace

// Raised once; waited for with a limit.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard g(m_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(double seconds) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return raised_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool raised_ = false;
};

QuenloApp::QuenloApp(View& view, System& system, AppInfo info)
    : view_(view), system_(system), info_(std::move(info)), link_([this](const std::string& m) { log(m); }) {
  view_.set_text(Field::kVin, "");
  view_.set_text(Field::kServerIp, "");
  view_.set_text(Field::kServerPort, "0");
  load_servers();
  view_.set_text(Field::kAdapterStatus, "正在检查...");
  view_.set_text(Field::kAdapterIp, "");
  view_.setup_ui();
  view_.enable_command(Action::kRestartElevated, !system_.is_elevated());
  view_.set_history_entries(server_history_);
  if (!server_history_.empty()) {
    view_.select_history(0);
    apply_server_combo(server_history_.front());
  }
  view_.post([this] { update_traffic_panel(); }, 1000);
  view_.post([this] { init_network_adapter(); }, 100);
}

QuenloApp::~QuenloApp() = default;

void QuenloApp::log(const std::string& message) {
  {
    std::lock_guard g(records_mutex_);
    records_.push_back({system_.local_now(), message});
  }
  view_.post([this, message] { view_.append_log(message); });
}

void QuenloApp::set_status(const std::string& text) { view_.set_text(Field::kStatus, text); }

void QuenloApp::post_status(const std::string& text) {
  view_.post([this, text] { set_status(text); });
}

void QuenloApp::post_error(const std::string& text) {
  view_.post([this, text] { view_.show_box(BoxKind::kError, kInputError, text); });
}

bool QuenloApp::in_background(std::function<void()> job, std::string error_prefix) {
  ++background_;
  bool started = platform::start_detached([this, job = std::move(job), error_prefix = std::move(error_prefix)] {
    // An unexpected error ends the job, never the process.
    try {
      job();
    } catch (const std::exception& e) {
      log_quietly(error_prefix + e.what());
    } catch (...) {
      log_quietly(error_prefix + "未知错误");
    }
    --background_;
  });
  if (!started) --background_;
  return started;
}

void QuenloApp::log_quietly(const std::string& message) {
  try {
    log(message);
  } catch (...) {
  }
}

bool QuenloApp::wait_background(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (background_ > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---- traffic panel

void QuenloApp::update_traffic_panel() {
  double now = system_.now();
  link::TrafficSample s = link_.state().sample_traffic(now);
  view_.set_text(Field::kRateDown, format_bytes(static_cast<std::uint64_t>(s.rate_down)) + "/s");
  view_.set_text(Field::kRateUp, format_bytes(static_cast<std::uint64_t>(s.rate_up)) + "/s");
  view_.set_text(Field::kTotalDown, format_bytes(s.total_down));
  view_.set_text(Field::kTotalUp, format_bytes(s.total_up));
  view_.post([this] { update_traffic_panel(); }, 1000);
}

// ---- start and stop

void QuenloApp::start_services() {
  link::LinkState& state = link_.state();
  if (!local_ip()) {
    log("⚠️ 网卡未初始化，尝试初始化...");
    start_refresh()->wait_for(1.0);
  }
  if (!local_ip()) {
    set_local_ip(link::BACKUP_IP);
    log("⚠️ 使用备用IP启动");
  }
  link::StartRequest request{view_.text(Field::kVin), view_.text(Field::kServerIp),
                             read_port(view_.text(Field::kServerPort)), local_ip().value_or(link::BACKUP_IP)};
  link::StartResult result = link_.begin(request, system_.now());
  if (auto* refused = std::get_if<link::StartRefused>(&result)) {
    switch (*refused) {
      case link::StartRefused::kAlreadyRunning: break;
      case link::StartRefused::kBadPort: post_error("服务器端口必须是数字！"); break;
      case link::StartRefused::kBadVin: post_error("VIN 必须是 17 位字符！"); break;
      case link::StartRefused::kNoServer: post_error("服务器 IP 不能为空！"); break;
    }
    return;
  }
  const link::StartedRun& run = std::get<link::StartedRun>(result);
  add_current_server_to_history();
  const std::string remote = run.server + ":" + std::to_string(run.port);
  running_ip_ = run.local_ip;
  running_vin_ = run.vin;
  set_status("运行中：" + run.local_ip + " → " + remote);
  view_.enable(Button::kStart, false);
  view_.enable(Button::kStop, true);
  // The trace follows every run from here on.
  link_.set_tap(recorder_.tap());
  if (!recorder_.start()) log("⚠️ 无法启动报文跟踪");
  log("🚀 启动 → 本地[" + run.local_ip + " | UDP:" + std::to_string(state.local_udp_port) +
      ", TCP:" + std::to_string(state.local_tcp_port) + "] → 远端[" + remote + "]");
  link_.launch(run);
}

void QuenloApp::show_stopped() {
  set_status("已停止");
  view_.enable(Button::kStart, true);
  view_.enable(Button::kStop, false);
}

void QuenloApp::stop_services() {
  link_.stop();
  show_stopped();
  log("⏹ 停止：所有服务已关闭。");
}

void QuenloApp::on_closing() { stop_services(); }

// ---- VIN reader

void QuenloApp::read_vin_async() {
  std::string server_text = view_.text(Field::kServerIp);
  std::string port_text = view_.text(Field::kServerPort);
  in_background([this, server_text, port_text] { read_vin(server_text, port_text); }, "读取 VIN 时出错：");
}

void QuenloApp::read_vin(const std::string& server_text, const std::string& port_text) {
  const std::string server = text::trim(server_text);
  const std::optional<long long> port = read_port(port_text);
  if (!port) return post_error("服务器端口必须是数字！");
  if (server.empty()) return post_error("服务器 IP 不能为空！");
  view_.post([this, server, port] { add_to_history(server, port); });
  const std::string target = server + ":" + std::to_string(*port);
  post_status("读取 VIN 中：" + target);
  log("🔗 连接 " + target + " 读取 VIN ...");

  link::VinReply r = link::read_vin_from(server, *port, link_.state());
  switch (r.kind) {
    case link::VinReply::kFailed:
      log("❌ 读取 VIN 失败：" + r.error);
      post_status("读取 VIN 失败");
      break;
    case link::VinReply::kEmpty:
      log("❌ 读取 VIN 失败：服务器无返回数据");
      post_status("读取 VIN 失败");
      break;
    case link::VinReply::kFound:
      view_.post([this, vin = r.vin] { view_.set_text(Field::kVin, vin); });
      log("✅ VIN：" + r.vin);
      post_status("VIN 已更新");
      break;
    case link::VinReply::kNotFound:
      log("⚠️ 未匹配到 VIN，原始(hex)：" + link::to_hex(r.reply));
      post_status("未找到 VIN");
      break;
  }
}

// ---- the machine, as the adapter jobs and the connection check see it

adapter::Env QuenloApp::adapter_env() {
  adapter::Env env;
  env.run = [&system = system_](const std::string& cmd, int timeout_s) { return system.run_tool(cmd, timeout_s); };
  env.registry = [&system = system_] { return system.read_adapter_class(); };
  env.sleep = [&system = system_](double seconds) { system.sleep(seconds); };
  env.log = [this](const std::string& m) { log(m); };
  env.devices = system_.devices();
  env.windows_folder = system_.windows_folder();
  env.os_version = system_.os_version();
  return env;
}

diagnosis::DiagnosisDeps QuenloApp::diagnosis_deps() {
  diagnosis::DiagnosisDeps d;
  d.is_elevated = [this] { return system_.is_elevated(); };
  d.probe_adapter = [env = adapter_env()] {
    adapter::AdapterStatus st = adapter::get_adapter_status(env);
    return diagnosis::AdapterProbe{st.state, st.ip, std::nullopt};
  };
  d.services = [this, ip = running_ip_, vin = running_vin_] {
    diagnosis::ServicesState s;
    s.running = link_.state().is_running();
    // Read from the link's own state: connecting to the relay would open a
    // connection to the remote server.
    s.responder_bound = s.listener_bound = s.running && link_.wait_listening(0);
    s.local_ip = ip;
    s.vin = vin;
    return s;
  };
  d.discover = [this, port = link_.state().local_udp_port](const std::string& ip, std::optional<int> prefix) {
    diagnosis::DiscoveryProbe probe;
    probe.local_ip = ip;
    probe.targets = diagnosis::discovery_targets(ip, prefix);
    probe.port = static_cast<std::uint16_t>(port);
    return system_.discover(probe);
  };
  d.firewall = [this] { return system_.read_firewall(diagnosis::firewall_query(info_.exe_path)); };
  d.time_connect = [this](const std::string& server, int port) { return system_.time_connect(server, port); };
  d.read_vin = [this](const std::string& server, int port) { return link::read_vin_from(server, port, link_.state()); };
  d.log = [this](const std::string& line) { log(line); };
  return d;
}

// ---- adapter

std::optional<std::string> QuenloApp::local_ip() {
  std::lock_guard g(local_ip_mutex_);
  return local_ip_;
}

void QuenloApp::set_local_ip(std::optional<std::string> ip) {
  std::lock_guard g(local_ip_mutex_);
  local_ip_ = std::move(ip);
}

void QuenloApp::apply_adapter_report(const adapter::AdapterReport& report) {
  AdapterView v = describe(report);
  // The address is in place before the texts that announce it.
  if (v.local_ip) set_local_ip(v.local_ip);
  log(v.log_line);
  view_.post([this, v] {
    view_.set_text(Field::kAdapterStatus, v.status);
    view_.set_text(Field::kAdapterIp, v.ip_text);
    set_status(v.status_line);
  });
  if (v.install_failed_box) {
    view_.post([this] { view_.show_box(BoxKind::kWarning, kAdapterBoxTitle, adapter_box_text()); });
  }
}

void QuenloApp::init_network_adapter() {
  in_background(
      [this, env = adapter_env()] {
        if (auto report = adapter::init_in_thread(env)) apply_adapter_report(*report);
      },
      "初始化网卡时出错: ");
}

std::shared_ptr<Signal> QuenloApp::start_refresh() {
  auto done = std::make_shared<Signal>();
  in_background(
      [this, done, env = adapter_env()] {
        // Raised however the refresh ends, so Start never waits longer than it must.
        struct Raise {
          Signal& s;
          ~Raise() { s.raise(); }
        } raise{*done};
        if (auto report = adapter::refresh_in_thread(env)) apply_adapter_report(*report);
      },
      "刷新网卡状态时出错: ");
  return done;
}

void QuenloApp::refresh_adapter_status() { start_refresh(); }

void QuenloApp::remove_adapter() {
  if (!view_.ask_yes_no("确认卸载", "确定要卸载虚拟网卡吗？\n卸载后需要重新安装才能使用。")) return;
  in_background([this] { remove_in_thread(); }, "卸载网卡时出错: ");
}

void QuenloApp::remove_in_thread() {
  log("🗑️ 正在卸载虚拟网卡...");
  if (link_.state().is_running()) {
    link_.stop();
    view_.post([this] { show_stopped(); });
    log("⏹ 停止：所有服务已关闭。");
  }
  if (adapter::remove_adapter(adapter_env())) {
    log("✅ 虚拟网卡已卸载");
    set_local_ip(std::nullopt);
    view_.post([this] {
      view_.set_text(Field::kAdapterStatus, "未安装");
      view_.set_text(Field::kAdapterIp, "无");
      set_status("网卡已卸载");
      view_.show_box(BoxKind::kInfo, "卸载完成", "虚拟网卡已成功卸载！");
    });
  } else {
    log("❌ 虚拟网卡卸载失败");
    view_.post([this] {
      view_.show_box(BoxKind::kWarning, "卸载失败",
                     "虚拟网卡卸载失败，可能需要手动卸载。\n请通过设备管理器手动删除网卡。");
    });
  }
}

// ---- server history

void QuenloApp::load_servers() {
  // Said once, so a user looking beside the program knows where to look instead.
  if (info_.config.moved)
    log("⚠️ 程序所在文件夹不可写，历史记录保存在：" + fs::path_to_utf8(info_.config.save));
  history::LoadResult r = history::load_servers(info_.config.read);
  server_history_ = std::move(r.servers);
  if (r.error) log("⚠️ 读取配置失败：" + *r.error);
}

void QuenloApp::save_servers() {
  if (auto err = history::save_servers(info_.config.save, server_history_)) log("⚠️ 保存配置失败：" + *err);
}

void QuenloApp::add_current_server_to_history() {
  add_to_history(view_.text(Field::kServerIp), read_port(view_.text(Field::kServerPort)));
}

void QuenloApp::add_to_history(const std::string& server_text, std::optional<long long> port) {
  auto entry = history::make_entry(server_text, port);
  if (!entry) return;
  server_history_ = history::with_entry_first(server_history_, *entry);
  save_servers();
  view_.set_history_entries(server_history_);
}

void QuenloApp::on_select_server() { apply_server_combo(text::trim(view_.history_text())); }

void QuenloApp::apply_server_combo(const std::string& item) {
  auto split = history::split_entry(item);
  if (!split) return;
  view_.set_text(Field::kServerIp, split->address);
  if (split->port) view_.set_text(Field::kServerPort, std::to_string(*split->port));
}

// ---- menu and connection check

void QuenloApp::run_connection_check() {
  if (checking_) {  // one check at a time; the dialog shows it
    view_.show_check(check_rows_, false, true);
    return;
  }
  checking_ = true;
  check_rows_.clear();
  view_.show_check(check_rows_, false, true);
  diagnosis::DiagnosisInput input{link::normalize_vin(view_.text(Field::kVin)),
                                  text::trim(view_.text(Field::kServerIp)), read_port(view_.text(Field::kServerPort))};
  diagnosis::DiagnosisDeps d = diagnosis_deps();
  in_background(
      [this, input, d]() mutable {
        d.on_result = [this](const CheckResult& r) {
          view_.post([this, r] {
            check_rows_.push_back(r);
            view_.show_check(check_rows_, false, false);
          });
        };
        diagnosis::DiagnosisReport report;
        try {
          report = diagnosis::run_diagnosis(input, d);
        } catch (...) {
          // The dialog must not wait for rows that will never come.
          view_.post([this] {
            checking_ = false;
            view_.show_check(check_rows_, true, false);
          });
          throw;
        }
        view_.post([this, report] {
          check_rows_ = report.checks;
          checking_ = false;
          view_.show_check(check_rows_, true, false);
          set_status(report.summary);
        });
      },
      "连接诊断时出错：");
}

std::optional<Action> remedy_action(Remedy r) {
  switch (r) {
    case Remedy::kRestartElevated: return Action::kRestartElevated;
    case Remedy::kRefreshAdapter: return Action::kRefresh;
    case Remedy::kStartServices: return Action::kStart;
    case Remedy::kAddFirewallRule: return Action::kAddFirewallRule;
    case Remedy::kReadVin: return Action::kReadVin;
    case Remedy::kSetAddress: return Action::kSetAddress;
    case Remedy::kNone: break;
  }
  return std::nullopt;
}

void QuenloApp::act(Action a) {
  switch (a) {
    case Action::kRefresh: refresh_adapter_status(); break;
    case Action::kRemove: remove_adapter(); break;
    case Action::kSave: add_current_server_to_history(); break;
    case Action::kReadVin: read_vin_async(); break;
    case Action::kStart: start_services(); break;
    case Action::kStop: stop_services(); break;
    case Action::kSelectServer: on_select_server(); break;
    case Action::kClose: on_closing(); break;
    case Action::kConnectionCheck: run_connection_check(); break;
    case Action::kSaveLog: save_log(); break;
    case Action::kTrace: show_trace(); break;
    case Action::kSaveCapture: save_capture(); break;
    case Action::kRestartElevated: restart_as_admin(); break;
    case Action::kOpenFolder: open_program_folder(); break;
    case Action::kSetAddress: set_backup_address(); break;
    case Action::kAbout: show_about(); break;
    case Action::kAddFirewallRule: add_firewall_rule(); break;
  }
}

void QuenloApp::add_firewall_rule() {
  if (!system_.is_elevated()) {
    log("⚠️ 添加防火墙规则需要管理员权限");
    if (view_.ask_yes_no("需要管理员权限", "添加防火墙规则需要管理员权限。\n是否以管理员身份重新启动？")) {
      restart_as_admin();
    }
    return;
  }
  in_background(
      [this] {
        firewall::ChangeResult r = system_.add_firewall_rule(diagnosis::kFirewallRuleName, info_.exe_path);
        if (r.ok) {
          log(std::string("✅ 已添加防火墙规则: ") + diagnosis::kFirewallRuleName);
        } else {
          log("❌ 添加防火墙规则失败: " + r.error);
        }
      },
      "添加防火墙规则时出错: ");
}

void QuenloApp::restart_as_admin() {
  if (restarting_) return;  // one elevation prompt at a time
  restarting_ = true;
  view_.enable_command(Action::kRestartElevated, false);
  // The new copy must not find this one's guard.
  system_.release_instance();
  // The prompt waits for the user; the window keeps painting meanwhile.
  auto restart = [this] {
    platform::ShellResult r;
    try {
      r = system_.restart_elevated(info_.exe_path);
    } catch (const std::exception& e) {
      r = {platform::ShellResult::kFailed, e.what()};
    }
    return r;
  };
  bool started = in_background(
      [this, restart] {
        platform::ShellResult r = restart();
        view_.post([this, r] { finish_restart(r); });
      },
      "以管理员身份重新启动失败: ");
  if (!started) finish_restart(restart());
}

void QuenloApp::finish_restart(const platform::ShellResult& r) {
  restarting_ = false;
  if (r.kind == platform::ShellResult::kOk) {
    view_.close_window();
    return;
  }
  // Taken back before anything else, so a copy started now meets it.
  platform::InstanceClaim claim = system_.reclaim_instance();
  view_.enable_command(Action::kRestartElevated, !system_.is_elevated());
  if (r.kind == platform::ShellResult::kCancelled) {
    log("⚠️ 已取消以管理员身份重新启动");
  } else {
    log("❌ 以管理员身份重新启动失败: " + r.error);
  }
  switch (claim) {
    case platform::InstanceClaim::kFirst: break;
    case platform::InstanceClaim::kAlreadyRunning:
      // Another copy started while the prompt was up. Both keep running: this
      // one may be relaying, so the user decides which one goes.
      log("⚠️ 另一个副本已在运行，两个副本会争用端口和历史记录，请关闭其中一个");
      view_.show_box(BoxKind::kWarning, texts::kAlreadyRunning,
                     "另一个副本已在运行。\n\n两个副本会争用端口和历史记录，请关闭其中一个。");
      break;
    case platform::InstanceClaim::kUnavailable:
      log("⚠️ 无法重新取得单实例锁，此时启动的副本不会被阻止");
      break;
  }
}

void QuenloApp::save_log() {
  const std::filesystem::path folder = info_.exe_path.parent_path();
  std::optional<std::string> path =
      view_.ask_save_path(fs::path_to_utf8(folder), default_log_file_name(system_.local_now()));
  if (!path) return;
  std::string bytes;
  {
    std::lock_guard g(records_mutex_);
    bytes = format_log_file(records_);
  }
  if (auto error = write_log_file(fs::path_from_utf8(*path), bytes)) {
    view_.show_box(BoxKind::kError, texts::kSaveLogFailed, "无法保存日志：" + *error);
    log("❌ 保存日志失败：" + *error);
    return;
  }
  log("✅ 日志已保存：" + *path);
}

TraceRows::Span QuenloApp::TraceFeed::span() {
  return recorder_.read([](const trace::Session& s) { return Span{s.first_row(), s.rows_made()}; });
}

std::vector<std::string> QuenloApp::TraceFeed::columns(std::uint64_t row) {
  return recorder_.read([row](const trace::Session& s) {
    if (row < s.first_row() || row >= s.rows_made()) return std::vector<std::string>();
    return trace::row_columns(s.row(row));
  });
}

void QuenloApp::show_trace() { view_.show_trace(trace_rows_); }

void QuenloApp::save_capture() {
  const std::filesystem::path folder = info_.exe_path.parent_path();
  std::optional<std::string> path =
      view_.ask_save_path(fs::path_to_utf8(folder), default_capture_file_name(system_.local_now()));
  if (!path) return;
  const std::string comment = "VIN " + running_vin_ + ", 服务器 " + text::trim(view_.text(Field::kServerIp)) + ":" +
                              text::trim(view_.text(Field::kServerPort)) + ", Orrinvale " + info_.version;
  in_background(
      [this, file = *path, comment] {
        if (auto error = write_capture_file(recorder_, fs::path_from_utf8(file), comment)) {
          log("❌ 保存报文记录失败：" + *error);
          return;
        }
        log("✅ 报文记录已保存：" + file);
      },
      "保存报文记录时出错：");
}

void QuenloApp::open_program_folder() {
  platform::ShellResult r = system_.open_folder(info_.exe_path.parent_path());
  if (r.kind != platform::ShellResult::kOk) log("❌ 无法打开程序所在文件夹: " + r.error);
}

void QuenloApp::set_backup_address() {
  in_background(
      [this] {
        const std::string address = std::string(link::BACKUP_IP) + "/16";
        log("🔧 正在为虚拟网卡设置地址 " + address + "...");
        std::shared_ptr<dev::Manager> devices = system_.devices();
        dev::FindResult found = devices->find();
        std::optional<unsigned long> index;
        for (const dev::Device& d : found.devices) {
          if (d.present && d.interface_index) {
            index = d.interface_index;
            break;
          }
        }
        if (!index) {
          log("❌ 设置地址失败: " + (found.ok ? std::string("虚拟网卡没有可用的网络接口") : found.error));
          return;
        }
        dev::Result r = devices->set_address(*index, link::BACKUP_IP, 16);
        if (!r.ok) {
          log("❌ 设置地址失败: " + r.error);
          return;
        }
        // The address is not persistent: a reboot or an adapter reset drops it.
        log("✅ 已为虚拟网卡设置地址 " + address + "（重启后需重新设置）");
        if (auto report = adapter::refresh_in_thread(adapter_env())) apply_adapter_report(*report);
      },
      "设置网卡地址时出错: ");
}

void QuenloApp::show_about() {
  view_.show_box(BoxKind::kInfo, texts::kAbout,
                 std::string(APP_TITLE) + "\n版本 " + info_.version + "\n构建日期 " + info_.build_date);
}

}  // namespace orv::app
