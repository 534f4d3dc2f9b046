// Runs the virtual vehicle headless: the responder and the relay on one
// local address, until Ctrl-C or SIGTERM. With --trace it prints a row per
// frame, datagram and connection event; with --capture it writes them to a
// pcapng file as they come.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/format.h"
#include "link/link.h"
#include "platform/signals.h"
#include "tools/link_args.h"
#include "tools/tracer.h"

int main(int argc, char** argv) {
  orv::sig::prepare_for_termination();
  auto parsed = orv::tools::parse_link_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* err = std::get_if<orv::tools::ArgError>(&parsed)) {
    std::fprintf(stderr, "orrinvale-link: %s\n%s\n", err->message.c_str(), orv::tools::kLinkUsage);
    return 2;
  }
  const auto& args = std::get<orv::tools::LinkArgs>(parsed);
  if (args.version) {
    std::printf("orrinvale-link %s\n", ORV_VERSION);
    return 0;
  }

  std::mutex out;
  auto say = [&out](const std::string& line) {
    std::lock_guard g(out);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };
  orv::link::Link link(say);
  auto& state = link.state();
  auto result = link.begin({args.vin, args.server, args.port, args.local});
  auto* run = std::get_if<orv::link::StartedRun>(&result);
  if (!run) {
    std::fprintf(stderr, "orrinvale-link: the request was refused\n");
    return 2;
  }
  std::string server = run->server + ":" + std::to_string(run->port);
  std::unique_ptr<orv::tools::Tracer> tracer;
  if (args.trace || !args.capture.empty()) {
    tracer = std::make_unique<orv::tools::Tracer>(args.trace, say);
    std::string error;
    if (!args.capture.empty() &&
        !tracer->open_capture(args.capture, "VIN " + run->vin + ", server " + server + ", orrinvale-link " ORV_VERSION,
                              &error)) {
      std::fprintf(stderr, "orrinvale-link: cannot write %s: %s\n", args.capture.c_str(), error.c_str());
      return 2;
    }
    link.set_tap(tracer->tap());
    if (!tracer->start()) {
      std::fprintf(stderr, "orrinvale-link: cannot start the trace\n");
      return 2;
    }
  }
  say("🚀 启动 → 本地[" + run->local_ip + " | UDP:" + std::to_string(state.local_udp_port) +
      ", TCP:" + std::to_string(state.local_tcp_port) + "] → 远端[" + server + "]");
  link.launch(*run);
  if (link.wait_listening(5.0)) say("listening on " + args.local);

  orv::sig::wait_for_termination();
  link.stop();
  if (tracer) {
    link.wait_idle(2.0, true);  // connections still open are traced up to here
    tracer->finish();
  }
  say("⏹ 停止：所有服务已关闭。");
  auto totals = state.totals();
  auto amount = [](std::uint64_t n) {
    std::string s = orv::app::format_bytes(n);
    return n < 1024 ? s : s + " (" + std::to_string(n) + " B)";
  };
  say("累计下行: " + amount(totals.total_down) + ", 累计上行: " + amount(totals.total_up));
  std::fflush(stdout);
  // Relayed connections still open end with the process.
  std::_Exit(0);
}
