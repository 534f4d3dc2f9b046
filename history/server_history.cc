#include "history/server_history.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <unordered_set>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"

namespace orv::history {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string show(const std::filesystem::path& p) { return fs::path_to_utf8(p); }

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the user only needs what follows.
std::string parse_error_text(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (auto end = what.find("] "); what.substr(0, 1) == "[" && end != std::string_view::npos) {
    what.remove_prefix(end + 2);
  }
  return std::string(what);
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
  if (negative) return value == kLimit ? std::numeric_limits<long long>::min()
                                       : -static_cast<long long>(value);
  if (value == kLimit) return std::nullopt;
  return static_cast<long long>(value);
}

class RealSaveFile final : public SaveFile {
 public:
  explicit RealSaveFile(fs::OutFile f) : f_(std::move(f)) {}
  bool write(std::string_view bytes, std::string* error) override { return f_.write(bytes, error); }
  bool sync(std::string* error) override { return f_.sync(error); }
  bool close(std::string* error) override { return f_.close(error); }

 private:
  fs::OutFile f_;
};

class RealSaveEnv final : public SaveEnv {
 public:
  std::unique_ptr<SaveFile> create(const std::filesystem::path& file,
                                   std::string* error) override {
    fs::OutFile f;
    if (!f.open(file, error)) return nullptr;
    return std::make_unique<RealSaveFile>(std::move(f));
  }
  bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* error) override {
    return fs::replace_file(from, to, error);
  }
  bool remove(const std::filesystem::path& file, std::string* error) override {
    return fs::remove_file(file, error);
  }
};

}  // namespace

std::filesystem::path get_config_path() { return fs::executable_dir() / kConfigFileName; }

LoadResult load_servers(const std::filesystem::path& file) {
  std::string text;
  std::string error;
  switch (fs::read_file(file, &text, &error)) {
    case fs::ReadStatus::missing: return {};
    case fs::ReadStatus::failed: return failed("无法读取 " + show(file) + "：" + error);
    case fs::ReadStatus::ok: break;
  }
  // The JSON parser would skip a BOM silently; the file format has none.
  if (text.starts_with(kBom)) return failed("文件以字节顺序标记（BOM）开头");
  if (!text::is_valid_utf8(text)) return failed("文件不是有效的 UTF-8 文本");

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return failed("JSON 格式错误：" + parse_error_text(e));
  }
  if (!doc.is_object()) return failed("顶层不是 JSON 对象");

  auto it = doc.find("servers");
  if (it == doc.end()) return {};
  const nlohmann::json& servers = *it;

  // A lone string is taken as a list of one: the obvious hand-edited shorthand.
  // An object has no order to keep (member order is lost), so it fails like a number.
  const nlohmann::json list = servers.is_string() ? nlohmann::json::array({servers}) : servers;
  if (!list.is_array()) {
    return failed(std::string("\"servers\" 不是数组（") + servers.type_name() + "）");
  }

  LoadResult result;
  std::unordered_set<std::string> seen;
  for (const auto& item : list) {
    if (result.servers.size() == kMaxEntries) break;
    if (!item.is_string()) continue;
    const auto& s = item.get_ref<const std::string&>();
    if (s.find(':') == std::string::npos) continue;
    if (!seen.insert(s).second) continue;
    result.servers.push_back(s);
  }
  return result;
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

SaveEnv& SaveEnv::real() {
  static RealSaveEnv env;
  return env;
}

std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  // Same folder, so the final rename never crosses volumes.
  auto tmp = file;
  tmp += ".tmp";
  return tmp;
}

std::optional<std::string> save_servers(const std::filesystem::path& file,
                                        const std::vector<std::string>& servers) {
  return save_servers(file, servers, SaveEnv::real());
}

std::optional<std::string> save_servers(const std::filesystem::path& file,
                                        const std::vector<std::string>& servers, SaveEnv& env) {
  const auto tmp = temp_path_for(file);
  const std::string bytes = serialize_servers(servers);
  std::string error;

  auto out = env.create(tmp, &error);
  if (!out) return "无法创建 " + show(tmp) + "：" + error;

  auto give_up = [&](std::string message) {
    out.reset();  // Windows cannot delete a file that is still open
    std::string ignored;
    env.remove(tmp, &ignored);
    return message + "：" + error;
  };
  if (!out->write(bytes, &error)) return give_up("无法写入 " + show(tmp));
  if (!out->sync(&error)) return give_up("无法将 " + show(tmp) + " 写入磁盘");
  if (!out->close(&error)) return give_up("无法关闭 " + show(tmp));
  if (!env.replace(tmp, file, &error)) return give_up("无法用 " + show(tmp) + " 替换 " + show(file));
  return std::nullopt;
}

std::optional<std::string> make_entry(std::string_view server_field,
                                      std::optional<long long> port) {
  std::string address = text::trim(server_field);
  if (address.empty() || !port || *port <= 0) return std::nullopt;
  return address + ":" + std::to_string(*port);
}

std::vector<std::string> with_entry_first(const std::vector<std::string>& history,
                                          const std::string& entry) {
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
  return SplitEntry{text::trim(item.substr(0, colon)),
                    parse_whole(text::trim(item.substr(colon + 1)))};
}

}  // namespace orv::history
