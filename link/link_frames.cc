#include "link/link_frames.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace orv::link {
namespace {

bool is_vin_char(std::uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  return c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_identification_request(std::span<const std::uint8_t> d) {
  return d.size() == 6 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0;
}

std::optional<Bytes> build_announcement(std::string_view vin) {
  Bytes out = from_hex(response_hex);
  // Decoding through wide text yields one unit per character below U+10000.
  std::wstring wide = text::widen(vin);
  if (wide.size() != kVinLength) return std::nullopt;
  for (wchar_t c : wide) {
    if (static_cast<unsigned long>(c) > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

Bytes vin_read_request() { return from_hex(HEX_PAYLOAD); }

Bytes identification_request() { return make_frame(kControlAnnouncement, {}); }

std::optional<Announcement> parse_announcement(std::span<const std::uint8_t> datagram) {
  auto header = read_header(datagram);
  if (!header || header->control != kControlAnnouncement) return std::nullopt;
  const std::string_view payload(reinterpret_cast<const char*>(datagram.data()) + 6, datagram.size() - 6);
  auto after = [&](std::string_view key) -> std::optional<std::size_t> {
    std::size_t at = payload.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return at + key.size();
  };
  auto vin_at = after("BMWVIN");
  if (!vin_at || payload.size() - *vin_at < kVinLength) return std::nullopt;
  Announcement a;
  for (char c : payload.substr(*vin_at, kVinLength)) {
    const auto u = static_cast<unsigned char>(c);
    a.vin += (u >= 32 && u <= 126) ? c : '?';
  }
  if (auto at = after("DIAGADR")) {
    for (std::size_t i = *at; i < payload.size() && payload[i] >= '0' && payload[i] <= '9'; ++i) {
      a.diagnostic_address += payload[i];
    }
  }
  if (auto at = after("BMWMAC"); at && payload.size() - *at >= 12) {
    std::string_view mac = payload.substr(*at, 12);
    if (std::all_of(mac.begin(), mac.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      a.mac = std::string(mac);
    }
  }
  return a;
}

std::optional<std::string> find_vin(std::span<const std::uint8_t> reply) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    run = is_vin_char(reply[i]) ? run + 1 : 0;
    if (run == kVinLength) {
      auto begin = reply.begin() + static_cast<std::ptrdiff_t>(i + 1 - kVinLength);
      return std::string(begin, begin + kVinLength);
    }
  }
  return std::nullopt;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes from_hex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v = hex_value(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::optional<FrameHeader> read_header(std::span<const std::uint8_t> b) {
  if (b.size() < 6) return std::nullopt;
  FrameHeader h;
  h.length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  h.control = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  return h;
}

Bytes make_frame(std::uint16_t control, std::span<const std::uint8_t> payload) {
  auto n = static_cast<std::uint32_t>(payload.size());
  Bytes out(6 + payload.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  out[4] = static_cast<std::uint8_t>(control >> 8);
  out[5] = static_cast<std::uint8_t>(control);
  std::copy(payload.begin(), payload.end(), out.begin() + 6);
  return out;
}

std::optional<Frame> take_frame(Bytes& buffer) {
  auto h = read_header(buffer);
  if (!h || buffer.size() - 6 < h->length) return std::nullopt;
  auto end = buffer.begin() + 6 + static_cast<std::ptrdiff_t>(h->length);
  Frame f{h->control, Bytes(buffer.begin() + 6, end)};
  buffer.erase(buffer.begin(), end);
  return f;
}

}  // namespace orv::link
