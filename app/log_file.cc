#include "app/log_file.h"

#include <cstdio>
#include <cstring>

#include "platform/atomic_save.h"
#include "platform/fs.h"

namespace orv::app {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// Keeps the stamp's fields at their widths even for odd values.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

std::string log_stamp(const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", clamp(t.year, 0, 9999), clamp(t.month, 1, 12),
                clamp(t.day, 1, 31), clamp(t.hour, 0, 23), clamp(t.minute, 0, 59), clamp(t.second, 0, 60),
                clamp(t.millisecond, 0, 999));
  return buf;
}

std::string format_log_file(const std::vector<LogRecord>& records) {
  std::string out(kBom);
  for (const LogRecord& r : records) {
    out += log_stamp(r.time);
    const std::string& s = r.line;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r') {
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        out += kCrLf;
      } else if (s[i] == '\n') {
        out += kCrLf;
      } else {
        out += s[i];
      }
    }
    out += kCrLf;
  }
  return out;
}

std::string default_log_file_name(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", clamp(t.year, 0, 9999), clamp(t.month, 1, 12),
                clamp(t.day, 1, 31), clamp(t.hour, 0, 23), clamp(t.minute, 0, 59), clamp(t.second, 0, 60));
  return std::string("Orrinvale-日志-") + buf + ".txt";
}

std::string default_capture_file_name(const platform::LocalTime& t) {
  std::string name = default_log_file_name(t);
  // "Orrinvale-日志-YYYYMMDD-HHMMSS.txt" with the capture's word and kind.
  const std::string stamp = name.substr(name.size() - std::strlen("YYYYMMDD-HHMMSS.txt"), 15);
  return "Orrinvale-报文-" + stamp + ".pcapng";
}

std::optional<std::string> write_capture_file(trace::Recorder& recorder, const std::filesystem::path& path,
                                              const std::string& comment) {
  fs::OutFile file;
  std::string error;
  if (!file.open(path, &error)) return error;
  trace::PcapngWriter writer([&](std::string_view block) { return file.write(block, &error); });
  const bool written = recorder.write_capture(writer, comment);
  if (!file.close(written ? &error : nullptr) || !written) return error.empty() ? "写入失败" : error;
  return std::nullopt;
}

std::optional<std::string> write_log_file(const std::filesystem::path& path, const std::string& bytes) {
  if (auto failure = fs::save_atomically(path, bytes)) return failure->error;
  return std::nullopt;
}

}  // namespace orv::app
