#include "platform/process.h"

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
