#include "app/quenlo_app.h"

namespace orv::app {

QuenloApp::QuenloApp(View& view, AppDeps deps)
    : view_(view), deps_(std::move(deps)), link_([this](const std::string& m) { log(m); }) {
  view_.set_text(Field::kVin, "");
  view_.set_text(Field::kServerIp, "");
  view_.set_text(Field::kServerPort, "0");
  load_servers();
  view_.set_text(Field::kAdapterStatus, "正在检查...");
  view_.set_text(Field::kAdapterIp, "");
  view_.setup_ui();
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

void QuenloApp::set_status(const std::string& text) {
  view_.post([this, text] { view_.set_text(Field::kStatus, text); });
}

void QuenloApp::update_traffic_panel() {
  double now = deps_.now();
  link::TrafficSample s = link_.state().sample_traffic(now);
  view_.set_text(Field::kRateDown, format_bytes(static_cast<std::uint64_t>(s.rate_down)) + "/s");
  view_.set_text(Field::kRateUp, format_bytes(static_cast<std::uint64_t>(s.rate_up)) + "/s");
  view_.set_text(Field::kTotalDown, format_bytes(s.total_down));
  view_.set_text(Field::kTotalUp, format_bytes(s.total_up));
  view_.post([this] { update_traffic_panel(); }, 1000);
}

// Filled in as their subsystems land.
void QuenloApp::start_services() {}
void QuenloApp::stop_services() {}
void QuenloApp::read_vin_async() {}
void QuenloApp::refresh_adapter_status() {}
void QuenloApp::init_network_adapter() {
  if (deps_.init_adapter) deps_.init_adapter();
}
void QuenloApp::remove_adapter() {}
void QuenloApp::add_current_server_to_history() {}
void QuenloApp::on_select_server() {}
void QuenloApp::on_closing() { stop_services(); }
void QuenloApp::load_servers() {}
void QuenloApp::save_servers() {}
void QuenloApp::apply_server_combo(const std::string&) {}

}  // namespace orv::app
