// The car side of a remote session: runs on the PC or board cabled to the
// vehicle, finds the vehicle on its links and carries the remote tester's
// connections to it, until Ctrl-C or SIGTERM. With --trace it prints a row
// per frame, datagram and connection event; with --capture it writes them
// to a pcapng file as they come.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/format.h"
#include "app/log_file.h"
#include "bridge/discovery.h"
#include "bridge/firewall_advice.h"
#include "bridge/service.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/firewall.h"
#include "platform/fs.h"
#include "platform/interfaces.h"
#include "platform/local_time.h"
#include "platform/signals.h"
#include "tools/bridge_args.h"
#include "tools/tracer.h"

namespace {

namespace console = orv::console;
using orv::tools::BridgeArgs;

// How long a console that closes with the program stays open after a
// failure, so the reason can be read.
constexpr int kLastWordsSeconds = 60;

// Lines to standard output, one whole line at a time from any thread, each
// written out at once: the output is often a file or the journal.
class Output {
 public:
  // The bridge's own lines, with the time they were said.
  void say(const std::string& line) {
    row(orv::app::log_stamp(orv::platform::to_local_time(std::chrono::system_clock::now())) + line);
  }
  // The trace's rows carry their own time.
  void row(const std::string& line) {
    std::lock_guard g(mu_);
    console::write_line(console::Stream::kOut, line);
  }

 private:
  std::mutex mu_;
};

int bad_input(const std::string& message) {
  console::write_line(console::Stream::kErr, "orrinvale-bridge: " + message);
  console::write_line(console::Stream::kErr, orv::tools::kBridgeUsage);
  return 2;
}

// A failure after the start: said, and left on screen a while when the
// console closes with the program.
int give_up(Output& out, const std::string& line) {
  out.say(line);
  if (console::console_closes_with_program()) {
    out.say("窗口将在 " + std::to_string(kLastWordsSeconds) + " 秒后关闭");
    std::this_thread::sleep_for(std::chrono::seconds(kLastWordsSeconds));
  }
  return 1;
}

// The interface named by --interface must exist, before anything is opened.
std::optional<std::string> check_interface(const BridgeArgs& args) {
  if (args.interface.empty()) return std::nullopt;
  orv::net::InterfaceList list = orv::net::list_interfaces();
  if (!list.error.empty()) return "--interface: 无法列出网卡: " + list.error;
  if (orv::bridge::find_interface(list.interfaces, args.interface)) return std::nullopt;
  return "--interface: 没有名为 " + args.interface +
         " 的网卡；本机的网卡: " + orv::bridge::interface_names(list.interfaces);
}

orv::bridge::Settings settings_of(const BridgeArgs& args) {
  orv::bridge::Settings s;
  if (!args.allow.empty()) s.allow = args.allow;
  s.interface = args.interface;
  s.vin = args.vin;
  s.vehicle_ip = args.vehicle_ip;
  s.vehicle_port = args.vehicle_port;
  s.listen_ip = args.listen_ip;
  s.listen_port = args.listen_port;
  return s;
}

std::string capture_comment(const BridgeArgs& args) {
  std::string vehicle = args.vehicle_ip
                            ? "vehicle " + *args.vehicle_ip + ":" + std::to_string(args.vehicle_port)
                            : "vehicle found on " + (args.interface.empty() ? "every interface" : args.interface);
  return vehicle + ", listening on " + args.listen_ip + ":" + std::to_string(args.listen_port) +
         ", orrinvale-bridge " ORV_VERSION;
}

// The trace, when asked for; an error text when the capture cannot be written.
std::unique_ptr<orv::tools::Tracer> start_trace(const BridgeArgs& args, Output& out, std::string* error) {
  if (!args.trace && args.capture.empty()) return nullptr;
  auto tracer = std::make_unique<orv::tools::Tracer>(args.trace, [&out](const std::string& row) { out.row(row); });
  if (!args.capture.empty() && !tracer->open_capture(args.capture, capture_comment(args), error)) {
    *error = "--capture: 无法写入 " + args.capture + ": " + *error;
    return nullptr;
  }
  if (!tracer->start()) {
    *error = "无法启动跟踪";
    return nullptr;
  }
  return tracer;
}

// Windows' firewall would keep remote testers out: say so and how to let them in.
void check_firewall(const BridgeArgs& args, Output& out) {
  const std::string exe = orv::fs::path_to_utf8(orv::platform::executable_path());
  const orv::firewall::Report report = orv::firewall::read_firewall(orv::bridge::listener_query(exe, args.listen_port));
  const std::string advice = orv::bridge::firewall_advice(report, exe, args.listen_port);
  if (!advice.empty()) out.say(advice);
}

void say_totals(Output& out, const orv::link::TrafficSample& totals) {
  auto amount = [](std::uint64_t n) {
    std::string s = orv::app::format_bytes(n);
    return n < 1024 ? s : s + " (" + std::to_string(n) + " B)";
  };
  out.say("累计下行: " + amount(totals.total_down) + ", 累计上行: " + amount(totals.total_up));
}

}  // namespace

int main(int argc, char** argv) {
  console::prepare_program();
  orv::sig::prepare_for_termination();
  auto parsed = orv::tools::parse_bridge_args(console::arguments(argc, argv));
  if (auto* err = std::get_if<orv::tools::ArgError>(&parsed)) return bad_input(err->message);
  const BridgeArgs& args = std::get<BridgeArgs>(parsed);
  if (args.version) {
    console::write_line(console::Stream::kOut, "orrinvale-bridge " ORV_VERSION);
    return 0;
  }
  if (args.help) {
    console::write_line(console::Stream::kOut, orv::tools::kBridgeUsage);
    return 0;
  }
  if (auto err = check_interface(args)) return bad_input(*err);

  static Output out;  // threads that outlive main() still write through it
  std::string error;
  std::unique_ptr<orv::tools::Tracer> tracer = start_trace(args, out, &error);
  if (!error.empty()) return bad_input(error);

  orv::bridge::Bridge bridge(
      settings_of(args), [](const std::string& line) { out.say(line); }, tracer ? tracer->tap() : nullptr);
  check_firewall(args, out);
  if (!bridge.start()) {
    return give_up(out, "❌ 无法在 " + args.listen_ip + ":" + std::to_string(args.listen_port) + " 监听，退出");
  }
  out.say("✅ 正在监听 TCP " + args.listen_ip + ":" + std::to_string(args.listen_port));

  orv::sig::wait_for_termination();
  bridge.stop();
  if (tracer) {
    bridge.wait_idle(2.0);  // connections still open are traced up to here
    tracer->finish();
  }
  out.say("⏹ 停止：所有服务已关闭。");
  say_totals(out, bridge.state().totals());
  // Relayed connections still open end with the process.
  std::_Exit(0);
}
