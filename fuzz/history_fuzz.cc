// The server history file. Two kinds of input, told apart by bit 0 of the
// first byte (bits 1-3 all set: the round trip also goes through a real file):
//  - file bytes: the loader must agree with a plain reading of the same text
//    as a parsed JSON document, and what it loads must survive a save and a
//    load unchanged;
//  - a list of entries (split at NUL bytes): saved and loaded back, it must
//    come back as the loader's rules say (valid UTF-8 with a ':', first
//    occurrences, at most kMaxEntries).
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz/check.h"
#include "history/server_history.h"
#include "platform/text.h"

namespace {

namespace history = orv::history;
using Servers = std::vector<std::string>;

// A folder of this run's own for the real save and load, gone at exit.
class Scratch {
 public:
  Scratch() {
    // In memory where there is such a folder: every save syncs to the disk.
    std::error_code ec;
    auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                              : std::filesystem::temp_directory_path();
    dir_ = base / ("orv_history_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file() const { return dir_ / history::kConfigFileName; }

 private:
  std::filesystem::path dir_;
};

const std::filesystem::path& scratch_file() {
  static const Scratch scratch;
  static const std::filesystem::path file = scratch.file();
  return file;
}

struct Expected {
  bool fails = false;
  Servers servers;
};

// The same rules, read off a whole parsed document.
Expected reference_load(std::string_view text) {
  Expected fail{true, {}};
  if (text.starts_with("\xEF\xBB\xBF") || !orv::text::is_valid_utf8(text)) return fail;
  int open = 0;
  int deepest = 0;
  auto depth = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) deepest = std::max(deepest, ++open);
    if (event == E::object_end || event == E::array_end) --open;
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(text, depth, /*allow_exceptions=*/false);
  if (doc.is_discarded() || deepest > history::kMaxNesting || !doc.is_object()) return fail;
  auto it = doc.find("servers");
  if (it == doc.end()) return {};
  const nlohmann::json& servers = *it;
  Expected out;
  std::unordered_set<std::string> seen;
  auto keep = [&](const nlohmann::json& item) {
    if (out.servers.size() == history::kMaxEntries || !item.is_string()) return;
    const auto& s = item.get_ref<const std::string&>();
    if (s.find(':') != std::string::npos && seen.insert(s).second) out.servers.push_back(s);
  };
  if (servers.is_string()) {
    keep(servers);
  } else if (servers.is_array()) {
    for (const auto& item : servers) keep(item);
  } else {
    return fail;
  }
  return out;
}

void check_round_trip(const Servers& servers, bool through_file) {
  const std::string bytes = history::serialize_servers(servers);
  history::LoadResult back = history::parse_servers(bytes);
  FUZZ_CHECK(!back.error);
  FUZZ_CHECK(back.servers == servers);
  if (!through_file) return;

  const auto& file = scratch_file();
  FUZZ_CHECK(!history::save_servers(file, servers));
  history::LoadResult loaded = history::load_servers(file);
  FUZZ_CHECK(!loaded.error);
  FUZZ_CHECK(loaded.servers == servers);
}

void fuzz_file(std::string_view text, bool through_file) {
  history::LoadResult got = history::parse_servers(text);
  Expected want = reference_load(text);
  FUZZ_CHECK(got.error.has_value() == want.fails);
  FUZZ_CHECK(got.servers == want.servers);
  if (got.error) {
    FUZZ_CHECK(!got.error->empty() && orv::text::is_valid_utf8(*got.error));
    return;
  }
  check_round_trip(got.servers, through_file);
}

void fuzz_list(std::string_view raw, bool through_file) {
  Servers candidates;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\0') {
      candidates.emplace_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  // What a save can be handed: the program only ever holds entries the loader
  // or the entry rules let through, all valid UTF-8 with a ':'.
  Servers servers;
  std::unordered_set<std::string> seen;
  for (auto& c : candidates) {
    if (servers.size() == history::kMaxEntries) break;
    if (orv::text::is_valid_utf8(c) && c.find(':') != std::string::npos && seen.insert(c).second) {
      servers.push_back(c);
    }
  }
  check_round_trip(servers, through_file);

  // Entries built from fields: the split gives the address back.
  for (const auto& s : servers) {
    auto split = history::split_entry(s);
    FUZZ_CHECK(split.has_value());
    if (split->port && *split->port > 0) {
      auto entry = history::make_entry(split->address, split->port);
      if (!split->address.empty()) {
        FUZZ_CHECK(entry.has_value());
        auto again = history::split_entry(*entry);
        FUZZ_CHECK(again && again->address == split->address && again->port == split->port);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool through_file = (data[0] & 0x0E) == 0x0E;
  if (data[0] & 1) {
    fuzz_list(rest, through_file);
  } else {
    fuzz_file(rest, through_file);
  }
  return 0;
}
