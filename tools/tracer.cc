#include "tools/tracer.h"

namespace orv::tools {

Tracer::Tracer(bool print_rows, std::function<void(const std::string&)> say)
    : say_(std::move(say)),
      recorder_(100'000, 64u << 20,
                print_rows ? trace::Recorder::AfterBatch([this](const trace::Session& s) { print(s); }) : nullptr) {}

bool Tracer::open_capture(const std::string& file, const std::string& comment, std::string* error) {
  if (!file_.open(fs::path_from_utf8(file), error)) return false;
  writer_ =
      std::make_unique<trace::PcapngWriter>([this](std::string_view block) { return file_.write(block, nullptr); });
  if (!writer_->begin(comment)) {
    *error = "cannot write";
    return false;
  }
  stream_ = std::make_unique<trace::CaptureStream>(*writer_);
  recorder_.stream_to(stream_.get());
  return true;
}

void Tracer::finish() {
  recorder_.stop();
  recorder_.stream_to(nullptr);
  if (file_.is_open()) file_.close(nullptr);
}

void Tracer::print(const trace::Session& session) {
  // A batch's rows go out as one block: at full speed there are thousands a
  // second, and a write for each would cost more than making them.
  std::string block;
  for (; printed_ < session.rows_made(); ++printed_) {
    if (printed_ < session.first_row()) continue;
    for (const std::string& c : trace::row_columns(session.row(printed_))) {
      block += c;
      block += '\t';
    }
    block.back() = '\n';
  }
  if (block.empty()) return;
  block.pop_back();
  say_(block);
}

}  // namespace orv::tools
