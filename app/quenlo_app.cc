#include "app/quenlo_app.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "history/server_history.h"
#include "platform/text.h"

namespace orv::app {
namespace {

constexpr const char* kInputError = "输入错误";

// Characters, not bytes: a VIN typed with non-ASCII letters still counts each once.
std::size_t count_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void real_sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

QuenloApp::QuenloApp(View& view, AppDeps deps)
    : view_(view), deps_(std::move(deps)), link_([this](const std::string& m) { log(m); }) {
  if (!deps_.sleep) deps_.sleep = real_sleep;
  view_.set_text(Field::kVin, "");
  view_.set_text(Field::kServerIp, "");
  view_.set_text(Field::kServerPort, "0");
  load_servers();
  view_.set_text(Field::kAdapterStatus, "正在检查...");
  view_.set_text(Field::kAdapterIp, "");
  view_.setup_ui();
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
  view_.post([this, message] { view_.append_log(message); });
}

void QuenloApp::set_status(const std::string& text) { view_.set_text(Field::kStatus, text); }

void QuenloApp::post_status(const std::string& text) {
  view_.post([this, text] { set_status(text); });
}

void QuenloApp::post_error(const std::string& text) {
  view_.post([this, text] { view_.show_box(BoxKind::kError, kInputError, text); });
}

void QuenloApp::in_background(std::function<void()> job, std::string error_prefix) {
  ++background_;
  try {
    std::thread([this, job = std::move(job), error_prefix = std::move(error_prefix)] {
      // An unexpected error ends the job, never the process.
      try {
        job();
      } catch (const std::exception& e) {
        log_quietly(error_prefix + e.what());
      } catch (...) {
        log_quietly(error_prefix + "未知错误");
      }
      --background_;
    }).detach();
  } catch (...) {
    --background_;
  }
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
  double now = deps_.now();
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
  if (!state.local_ip()) {
    log("⚠️ 网卡未初始化，尝试初始化...");
    refresh_adapter_status();
    deps_.sleep(1.0);
  }
  if (!state.local_ip()) {
    state.set_local_ip(link::BACKUP_IP);
    log("⚠️ 使用备用IP启动");
  }
  auto run = state.begin_run(deps_.now());
  if (!run) return;

  const std::string vin = text::to_upper_ascii(text::trim(view_.text(Field::kVin)));
  const std::string server = text::trim(view_.text(Field::kServerIp));
  const std::optional<long long> port = text::read_port(view_.text(Field::kServerPort));
  // A VIN character with no one-byte form cannot go into the announcement.
  auto announcement = link::build_announcement(vin);
  const char* problem = nullptr;
  if (!port) {
    problem = "服务器端口必须是数字！";
  } else if (count_chars(vin) != link::kVinLength || !announcement) {
    problem = "VIN 必须是 17 位字符！";
  } else if (server.empty()) {
    problem = "服务器 IP 不能为空！";
  }
  if (problem) {
    post_error(problem);
    state.set_running(false);
    return;
  }

  add_current_server_to_history();
  const std::string local_ip = state.local_ip().value_or(link::BACKUP_IP);
  const std::string remote = server + ":" + std::to_string(*port);
  set_status("运行中：" + local_ip + " → " + remote);
  view_.enable(Button::kStart, false);
  view_.enable(Button::kStop, true);
  log("🚀 启动 → 本地[" + local_ip + " | UDP:" + std::to_string(state.local_udp_port) +
      ", TCP:" + std::to_string(state.local_tcp_port) + "] → 远端[" + remote + "]");
  // Ports outside 0..65535 pass here; every relayed connect then fails.
  int relay_port = static_cast<int>(std::clamp<long long>(*port, -1, 65536));
  link_.launch(*run, std::move(*announcement), server, relay_port);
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
  const std::optional<long long> port = text::read_port(port_text);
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

// ---- adapter

adapter::Env QuenloApp::adapter_env() {
  adapter::Env env = adapter::default_env(
      link_.state(), [this](const std::string& m) { log(m); },
      [this](const std::string& status, const std::string& ip, const std::string& line) {
        view_.post([this, status, ip, line] {
          view_.set_text(Field::kAdapterStatus, status);
          view_.set_text(Field::kAdapterIp, ip);
          set_status(line);
        });
      },
      [this](const std::string& title, const std::string& text) {
        view_.post([this, title, text] { view_.show_box(BoxKind::kWarning, title, text); });
      });
  if (deps_.run_command) env.run = deps_.run_command;
  if (deps_.registry) env.registry = deps_.registry;
  if (deps_.adapter_sleep) env.sleep = deps_.adapter_sleep;
  return env;
}

void QuenloApp::init_network_adapter() {
  in_background([this, env = adapter_env()] { adapter::init_in_thread(env); }, "初始化网卡时出错: ");
}

void QuenloApp::refresh_adapter_status() {
  in_background([this, env = adapter_env()] { adapter::refresh_in_thread(env); }, "刷新网卡状态时出错: ");
}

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
  adapter::Env env = adapter_env();
  proc::CommandResult r = env.run("devcon remove *msloop", 30);
  if (r.code == 0) {
    log("✅ 虚拟网卡已卸载");
    link_.state().set_local_ip(std::nullopt);
    env.show("未安装", "无", "网卡已卸载");
    view_.post([this] { view_.show_box(BoxKind::kInfo, "卸载完成", "虚拟网卡已成功卸载！"); });
  } else {
    log("❌ 虚拟网卡卸载失败");
    env.warning_box("卸载失败", "虚拟网卡卸载失败，可能需要手动卸载。\n请通过设备管理器手动删除网卡。");
  }
}

// ---- server history

void QuenloApp::load_servers() {
  history::LoadResult r = history::load_servers(deps_.config_path);
  server_history_ = std::move(r.servers);
  if (r.error) log("⚠️ 读取配置失败：" + *r.error);
}

void QuenloApp::save_servers() {
  if (auto err = history::save_servers(deps_.config_path, server_history_)) log("⚠️ 保存配置失败：" + *err);
}

void QuenloApp::add_current_server_to_history() {
  add_to_history(view_.text(Field::kServerIp), text::read_port(view_.text(Field::kServerPort)));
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

}  // namespace orv::app
