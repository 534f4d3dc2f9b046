#include "adapter/parse.h"

#include "adapter/adapter.h"
#include "platform/text.h"

namespace orv::adapter {
namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// ipconfig puts each adapter's details into one block between blank lines.
std::vector<std::string_view> split_blocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  std::size_t block_start = std::string_view::npos;
  std::size_t block_end = 0;
  std::size_t pos = 0;
  for (std::string_view line : split_lines(text)) {
    bool blank = text::trim(line).empty();
    if (!blank) {
      if (block_start == std::string_view::npos) block_start = pos;
      block_end = pos + line.size();
    } else if (block_start != std::string_view::npos) {
      blocks.push_back(text.substr(block_start, block_end - block_start));
      block_start = std::string_view::npos;
    }
    pos += line.size() + 1;
  }
  if (block_start != std::string_view::npos) blocks.push_back(text.substr(block_start, block_end - block_start));
  return blocks;
}

bool mentions_adapter(std::string_view text) {
  for (const char* desc : ADAPTER_DESCRIPTIONS) {
    if (contains(text, desc)) return true;
  }
  return false;
}

// Four dot-separated groups of one to three digits at `at`; digits beyond
// the third of the last group are left behind.
std::optional<std::string> dotted_quad_at(std::string_view s, std::size_t at) {
  std::size_t i = at;
  for (int group = 0; group < 4; ++group) {
    std::size_t digits = 0;
    while (i < s.size() && digits < 3 && is_digit(s[i])) ++i, ++digits;
    if (digits == 0) return std::nullopt;
    if (group < 3) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  return std::string(s.substr(at, i - at));
}

// The address after the first colon, on a line carrying `label`, that is
// followed by one. White space, line ends included, may stand between.
std::optional<std::string> address_after_label(std::string_view block, std::string_view label) {
  for (std::size_t at = block.find(label); at != std::string_view::npos; at = block.find(label, at + 1)) {
    std::size_t from = at + label.size();
    std::size_t eol = block.find('\n', from);
    if (eol == std::string_view::npos) eol = block.size();
    for (std::size_t colon = block.find(':', from); colon < eol; colon = block.find(':', colon + 1)) {
      std::size_t i = colon + 1;
      while (i < block.size() && is_ascii_space(block[i])) ++i;
      if (auto ip = dotted_quad_at(block, i)) return ip;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool is_loopback_line(std::string_view line) { return contains(line, "Loopback") && contains(line, "Microsoft"); }

}  // namespace

bool devcon_find_lists_adapter(std::string_view out) {
  return contains(lower_ascii(out), "msloop") || contains(out, "KM-TEST") || mentions_adapter(out);
}

// The query asks for every loopback-like description, so each must be one of ours.
bool wmic_lists_adapter(std::string_view out) { return mentions_adapter(out); }

bool registry_lists_adapter(const std::vector<std::optional<std::string>>& driver_descs) {
  for (const auto& desc : driver_descs) {
    if (desc && (contains(*desc, "KM-TEST") || mentions_adapter(*desc))) return true;
  }
  return false;
}

std::optional<bool> devcon_status_enabled(std::string_view out) {
  std::string low = lower_ascii(out);
  if (contains(low, "started") || contains(low, "running")) return true;
  if (contains(low, "stopped") || contains(low, "disabled")) return false;
  return std::nullopt;
}

std::optional<bool> netsh_loopback_enabled(std::string_view out) {
  for (std::string_view line : split_lines(out)) {
    if (!is_loopback_line(line)) continue;
    if (contains(line, "已启用") || contains(line, "Enabled")) return true;
    if (contains(line, "已禁用") || contains(line, "Disabled")) return false;
  }
  return std::nullopt;
}

std::optional<bool> ipconfig_loopback_enabled(std::string_view out) {
  if (!mentions_adapter(out)) return std::nullopt;
  // Any adapter's disconnected medium counts, not only the loopback adapter's.
  if (contains(out, "媒体已断开") || contains(out, "Media disconnected")) return false;
  return true;
}

std::optional<std::string> ipconfig_adapter_ip(std::string_view out) {
  if (!mentions_adapter(out)) return std::nullopt;
  for (std::string_view block : split_blocks(out)) {
    if (!mentions_adapter(block)) continue;
    if (auto ip = address_after_label(block, "自动配置 IPv4 地址")) return ip;
    if (auto ip = address_after_label(block, "Autoconfiguration IPv4 Address")) return ip;
    if (auto ip = address_after_label(block, "IPv4 地址")) return ip;
    if (auto ip = address_after_label(block, "IPv4 Address")) return ip;
  }
  return std::nullopt;
}

std::vector<std::string> netsh_loopback_names(std::string_view out) {
  std::vector<std::string> names;
  for (std::string_view line : split_lines(out)) {
    if (!is_loopback_line(line)) continue;
    std::vector<std::string> words = split_words(line);
    if (words.size() <= 3) continue;
    std::string name = words[3];
    for (std::size_t k = 4; k < words.size(); ++k) name += " " + words[k];
    names.push_back(name);
  }
  return names;
}

bool is_safe_interface_name(std::string_view name) {
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '"':
      case '&':
      case '|':
      case '<':
      case '>':
      case '^':
      case '%': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace orv::adapter
