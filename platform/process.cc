#include "platform/process.h"

#include "platform/fs.h"
#include "platform/text.h"

namespace orv::proc {

std::string drop_malformed_gbk(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b <= 0x80) {
      out += bytes[i++];
      continue;
    }
    if (b != 0xFF && i + 1 < bytes.size()) {
      auto t = static_cast<unsigned char>(bytes[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) {
        out += bytes[i];
        out += bytes[i + 1];
        i += 2;
        continue;
      }
    }
    ++i;  // not the start of a character: drop it, look again at the next byte
  }
  return out;
}

std::string replace_malformed_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return text::narrow(text::widen(bytes));
}

std::vector<std::filesystem::path> search_folders(std::string_view path_value, char separator) {
  std::vector<std::filesystem::path> out;
  while (!path_value.empty()) {
    std::size_t end = path_value.find(separator);
    std::string_view entry = path_value.substr(0, end);
    path_value.remove_prefix(end == std::string_view::npos ? path_value.size() : end + 1);
    std::string folder;
    for (char c : entry) {
      if (c != '"') folder += c;  // cmd takes a quoted entry without its quotes
    }
    if (folder.empty()) continue;
    std::filesystem::path p = fs::path_from_utf8(folder);
    // \\server\share counts too, which not every library takes as absolute.
    bool unc = folder.size() > 2 && (folder[0] == '\\' || folder[0] == '/') && (folder[1] == '\\' || folder[1] == '/');
    if (p.is_absolute() || unc) out.push_back(std::move(p));
  }
  return out;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace orv::proc
