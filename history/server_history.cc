#include "history/server_history.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"

namespace orv::history {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string show(const std::filesystem::path& p) { return fs::path_to_utf8(p); }

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the user only needs what follows. The message quotes the bytes the parser
// stopped at, which can end inside a character: those become U+FFFD so the
// log gets valid UTF-8.
std::string json_error_text(std::string_view what) {
  if (auto end = what.find("] "); what.substr(0, 1) == "[" && end != std::string_view::npos) {
    what.remove_prefix(end + 2);
  }
  return text::narrow(text::widen(what));
}

LoadResult failed(std::string error) { return LoadResult{{}, std::move(error)}; }

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;  // non-ASCII stays raw UTF-8
        }
    }
  }
  out += '"';
}

// A decimal whole number: optional sign, ASCII digits only, leading zeros fine.
std::optional<long long> parse_whole(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long value = 0;
  constexpr unsigned long long kLimit = 1ULL << 63;  // |LLONG_MIN|
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned long long digit = static_cast<unsigned long long>(c - '0');
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == kLimit ? std::numeric_limits<long long>::min() : -static_cast<long long>(value);
  if (value == kLimit) return std::nullopt;
  return static_cast<long long>(value);
}

// Reads the file's JSON as a stream of events, keeping only the strings of
// the top object's "servers" member. No document is built, so nothing is
// copied or torn down recursively, and nesting past kMaxNesting stops the
// parse at once.
class ServersReader {
 public:
  using json = nlohmann::json;

  bool null() { return value("null"); }
  bool boolean(bool) { return value("boolean"); }
  bool number_integer(json::number_integer_t) { return value("number"); }
  bool number_unsigned(json::number_unsigned_t) { return value("number"); }
  bool number_float(json::number_float_t, const json::string_t&) { return value("number"); }
  bool binary(json::binary_t&) { return value("binary"); }  // never in text JSON

  bool string(json::string_t& s) {
    if (in_list_ && depth_ == 2) {
      keep(s);
      return true;
    }
    if (depth_ == 1 && at_servers_) {
      // A lone string is taken as a list of one: the obvious hand-edited shorthand.
      keep(s);
      return true;
    }
    return value("string");
  }

  bool start_object(std::size_t) {
    // An object has no order to keep (member order is lost), so as the
    // servers member it fails like a number.
    if (!value("object")) return false;
    return open();
  }
  bool key(json::string_t& k) {
    if (depth_ != 1) return true;
    at_servers_ = k == "servers";
    // A repeated member replaces the earlier one, as in a parsed document.
    if (at_servers_) {
      servers_.clear();
      seen_.clear();
      servers_error_.reset();
    }
    return true;
  }
  bool end_object() { return close(); }

  bool start_array(std::size_t) {
    if (depth_ == 1 && at_servers_) {
      in_list_ = true;
      return open();
    }
    if (!value("array")) return false;
    return open();
  }
  bool end_array() {
    if (in_list_ && depth_ == 2) in_list_ = false;
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    // Numbers beyond a double's range come here as out_of_range (4xx).
    const char* what = e.id >= 400 && e.id < 500 ? "JSON 数值超出范围：" : "JSON 格式错误：";
    error_ = what + json_error_text(e.what());
    return false;
  }

  LoadResult take_result() {
    if (error_) return failed(std::move(*error_));
    if (servers_error_) return failed(std::move(*servers_error_));
    return LoadResult{std::move(servers_), std::nullopt};
  }

 private:
  // Any value but a string the list keeps; false stops the parse.
  bool value(const char* type) {
    if (depth_ == 0 && std::string_view(type) != "object") {
      error_ = "顶层不是 JSON 对象";
      return false;
    }
    if (depth_ == 1 && at_servers_) {
      servers_error_ = std::string("\"servers\" 不是数组（") + type + "）";
    }
    return true;
  }

  bool open() {
    if (++depth_ > kMaxNesting) {
      error_ = "JSON 嵌套超过 " + std::to_string(kMaxNesting) + " 层";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  void keep(json::string_t& s) {
    if (servers_.size() == kMaxEntries) return;
    if (s.find(':') == std::string::npos) return;
    if (!seen_.insert(s).second) return;
    servers_.push_back(std::move(s));
  }

  int depth_ = 0;            // arrays and objects open around the next event
  bool at_servers_ = false;  // the last key of the top object was "servers"
  bool in_list_ = false;     // inside the servers array itself
  std::vector<std::string> servers_;
  std::unordered_set<std::string> seen_;
  std::optional<std::string> servers_error_;  // the servers member is no list
  std::optional<std::string> error_;          // the whole file is refused
};

}  // namespace

std::filesystem::path get_config_path() { return fs::executable_dir() / kConfigFileName; }

ConfigLocation choose_config_location(const std::filesystem::path& beside, const std::filesystem::path& local,
                                      bool program_folder_writable, bool local_exists) {
  // Nowhere else to go: saves fail and say so, as they always did.
  if (program_folder_writable || local.empty()) return {beside, beside, false};
  return {local_exists ? local : beside, local, true};
}

ConfigLocation locate_config() { return locate_config(fs::executable_dir(), fs::local_app_data()); }

ConfigLocation locate_config(const std::filesystem::path& program_dir, const std::filesystem::path& local_app_data) {
  const auto beside = program_dir / kConfigFileName;
  std::filesystem::path local;
  if (!local_app_data.empty()) local = local_app_data / kAppDataFolderName / kConfigFileName;
  std::error_code ec;
  const bool local_exists = !local.empty() && std::filesystem::exists(local, ec);
  ConfigLocation where = choose_config_location(beside, local, fs::folder_writable(program_dir), local_exists);
  // A folder that cannot be made shows as the first save's error.
  if (where.moved) std::filesystem::create_directories(where.save.parent_path(), ec);
  return where;
}

LoadResult load_servers(const std::filesystem::path& file) {
  std::string text;
  std::string error;
  try {
    switch (fs::read_file(file, &text, &error)) {
      case fs::ReadStatus::missing: return {};
      case fs::ReadStatus::failed: return failed("无法读取 " + show(file) + "：" + error);
      case fs::ReadStatus::ok: break;
    }
  } catch (const std::exception& e) {  // a file too large for memory
    return failed("无法读取 " + show(file) + "：" + e.what());
  }
  return parse_servers(text);
}

LoadResult parse_servers(std::string_view text) {
  // The JSON parser would skip a BOM silently; the file format has none.
  if (text.starts_with(kBom)) return failed("文件以字节顺序标记（BOM）开头");
  if (!text::is_valid_utf8(text)) return failed("文件不是有效的 UTF-8 文本");

  ServersReader reader;
  try {
    nlohmann::json::sax_parse(text, &reader);
  } catch (const nlohmann::json::exception& e) {
    return failed("JSON 无法读取：" + json_error_text(e.what()));
  } catch (const std::exception& e) {
    return failed(std::string("JSON 无法读取：") + e.what());
  }
  return reader.take_result();
}

std::string serialize_servers(const std::vector<std::string>& servers) {
  std::string out = "{\r\n  \"servers\": [";
  if (servers.empty()) return out + "]\r\n}";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    out += i == 0 ? "\r\n    " : ",\r\n    ";
    append_quoted(out, servers[i]);
  }
  return out + "\r\n  ]\r\n}";
}

std::optional<std::string> save_servers(const std::filesystem::path& file, const std::vector<std::string>& servers) {
  return save_servers(file, servers, fs::SaveEnv::real());
}

std::optional<std::string> save_servers(const std::filesystem::path& file, const std::vector<std::string>& servers,
                                        fs::SaveEnv& env) {
  auto failure = fs::save_atomically(file, serialize_servers(servers), env);
  if (!failure) return std::nullopt;
  const std::string tmp = show(fs::temp_path_for(file));
  std::string message;
  switch (failure->step) {
    case fs::SaveStep::kCreate: message = "无法创建 " + tmp; break;
    case fs::SaveStep::kWrite: message = "无法写入 " + tmp; break;
    case fs::SaveStep::kSync: message = "无法将 " + tmp + " 写入磁盘"; break;
    case fs::SaveStep::kClose: message = "无法关闭 " + tmp; break;
    case fs::SaveStep::kReplace: message = "无法用 " + tmp + " 替换 " + show(file); break;
  }
  return message + "：" + failure->error;
}

std::optional<std::string> make_entry(std::string_view server_field, std::optional<long long> port) {
  std::string address = text::trim(server_field);
  if (address.empty() || !port || *port <= 0) return std::nullopt;
  return address + ":" + std::to_string(*port);
}

std::vector<std::string> with_entry_first(const std::vector<std::string>& history, const std::string& entry) {
  std::vector<std::string> out{entry};
  for (const auto& old : history) {
    if (out.size() == kMaxEntries) break;
    if (old != entry) out.push_back(old);
  }
  return out;
}

std::optional<SplitEntry> split_entry(std::string_view item) {
  auto colon = item.rfind(':');
  if (item.empty() || colon == std::string_view::npos) return std::nullopt;
  return SplitEntry{text::trim(item.substr(0, colon)), parse_whole(text::trim(item.substr(colon + 1)))};
}

}  // namespace orv::history
