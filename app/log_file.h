// The saved log: every line logged since the start, each with its local time
// to the millisecond, as a UTF-8 text file that Notepad on Windows 7 opens
// correctly (byte-order mark, CR LF line ends).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "trace/recorder.h"

namespace orv::app {

struct LogRecord {
  platform::LocalTime time;  // when the line was logged
  std::string line;          // as shown in the log area, UTF-8
};

// "[2026-12-15 08:31:22.123] "
std::string log_stamp(const platform::LocalTime& t);

// The whole file: the byte-order mark, then one stamped line per record,
// each ended by CR LF. Line breaks inside a record become CR LF as well.
std::string format_log_file(const std::vector<LogRecord>& records);

// "Orrinvale-日志-20261215-083122.txt"
std::string default_log_file_name(const platform::LocalTime& t);

// Writes the file's bytes to `path` through fs::save_atomically, so a failed
// write leaves an existing file as it was. The OS's error text on failure.
std::optional<std::string> write_log_file(const std::filesystem::path& path, const std::string& bytes);

// "Orrinvale-报文-YYYYMMDD-HHMMSS.pcapng" for the time given.
std::string default_capture_file_name(const platform::LocalTime& t);
// Writes what `recorder` keeps as a pcapng file headed by `comment`, block by
// block; the reason when it could not.
std::optional<std::string> write_capture_file(trace::Recorder& recorder, const std::filesystem::path& path,
                                              const std::string& comment);

}  // namespace orv::app
