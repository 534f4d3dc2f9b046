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
#include "link/tap.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "tools/link_args.h"
#include "trace/pcapng.h"
#include "trace/recorder.h"
#include "trace/session.h"

namespace {

// Follows the tap: rows to standard output, packets to the capture file,
// each block written whole as it is made, so a process that is killed
// leaves a file that ends on a block.
class Tracer {
 public:
  Tracer(bool print_rows, std::function<void(const std::string&)> say)
      : say_(std::move(say)),
        recorder_(100'000, 64u << 20,
                  print_rows ? orv::trace::Recorder::AfterBatch([this](const orv::trace::Session& s) { print(s); })
                             : nullptr) {}

  bool open_capture(const std::string& file, const std::string& comment, std::string* error) {
    if (!file_.open(orv::fs::path_from_utf8(file), error)) return false;
    writer_ = std::make_unique<orv::trace::PcapngWriter>(
        [this](std::string_view block) { return file_.write(block, nullptr); });
    if (!writer_->begin(comment)) {
      *error = "cannot write";
      return false;
    }
    stream_ = std::make_unique<orv::trace::CaptureStream>(*writer_);
    recorder_.stream_to(stream_.get());
    return true;
  }

  const std::shared_ptr<orv::link::Tap>& tap() const { return recorder_.tap(); }
  bool start() { return recorder_.start(); }

  // After the link has stopped: what is left, then the file is closed.
  void finish() {
    recorder_.stop();
    recorder_.stream_to(nullptr);
    if (file_.is_open()) file_.close(nullptr);
  }

 private:
  void print(const orv::trace::Session& session) {
    for (; printed_ < session.rows_made(); ++printed_) {
      if (printed_ < session.first_row()) continue;
      std::string line;
      for (const std::string& c : orv::trace::row_columns(session.row(printed_))) line += c + "\t";
      line.pop_back();
      say_(line);
    }
  }

  std::function<void(const std::string&)> say_;
  orv::fs::OutFile file_;
  std::unique_ptr<orv::trace::PcapngWriter> writer_;
  std::unique_ptr<orv::trace::CaptureStream> stream_;
  std::uint64_t printed_ = 0;  // the recorder's thread's
  orv::trace::Recorder recorder_;  // last: its thread goes first
};

}  // namespace

int main(int argc, char** argv) {
  orv::sig::prepare_for_termination();
  auto parsed = orv::tools::parse_link_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* err = std::get_if<orv::tools::ArgError>(&parsed)) {
    std::fprintf(stderr, "orrinvale-link: %s\n%s\n", err->message.c_str(), orv::tools::kLinkUsage);
    return 2;
  }
  const auto& args = std::get<orv::tools::LinkArgs>(parsed);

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
  std::unique_ptr<Tracer> tracer;
  if (args.trace || !args.capture.empty()) {
    tracer = std::make_unique<Tracer>(args.trace, say);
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
