// The headless tools' trace: follows the relay's tap, prints a row per frame,
// datagram and connection event, and writes the pcapng capture, each block
// whole as it is made, so a process that is killed leaves a file that ends
// on a block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/tap.h"
#include "platform/fs.h"
#include "trace/pcapng.h"
#include "trace/recorder.h"
#include "trace/session.h"

namespace orv::tools {

class Tracer {
 public:
  // With `print_rows`, `say` gets the rows of each batch the trace takes in,
  // one tab-separated line each, joined by line ends into one call.
  Tracer(bool print_rows, std::function<void(const std::string&)> say);

  bool open_capture(const std::string& file, const std::string& comment, std::string* error);

  const std::shared_ptr<link::Tap>& tap() const { return recorder_.tap(); }
  bool start() { return recorder_.start(); }

  // After the relay has stopped: what is left, then the file is closed.
  void finish();

 private:
  void print(const trace::Session& session);

  std::function<void(const std::string&)> say_;
  fs::OutFile file_;
  std::unique_ptr<trace::PcapngWriter> writer_;
  std::unique_ptr<trace::CaptureStream> stream_;
  std::uint64_t printed_ = 0;  // the recorder's thread's
  trace::Recorder recorder_;   // last: its thread goes first
};

}  // namespace orv::tools
