#include "link/vin_reader.h"

#include <chrono>

#include "platform/net.h"

namespace orv::link {
namespace {

constexpr std::uint16_t kAck = 0x0002;
constexpr std::uint32_t kImplausibleLength = 1u << 20;

// True once the bytes hold a frame that is not an acknowledgement, or start
// with something no gateway would send.
bool answer_complete(const Bytes& bytes) {
  std::size_t at = 0;
  while (auto h = read_header(std::span(bytes).subspan(at))) {
    if (h->length > kImplausibleLength) return true;
    if (bytes.size() - at - 6 < h->length) return false;
    if (h->control != kAck) return true;
    at += 6 + h->length;
  }
  return false;
}

std::string timeout_text() { return "timed out"; }

}  // namespace

VinReply read_vin_from(const std::string& server, long long port, LinkState& state, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  VinReply out;
  if (port < 0 || port > 65535) {
    out.error = "port must be 0-65535.";
    return out;
  }
  net::startup();
  net::Resolved resolved = net::resolve(server, std::to_string(port), net::Family::kAny);
  if (resolved.addresses.empty()) {
    out.error = resolved.error;
    return out;
  }
  net::Socket sock;
  for (const auto& addr : resolved.addresses) {
    net::Socket s = net::open_tcp(addr.family());
    if (!s.valid()) {
      out.error = net::last_error_text();
      continue;
    }
    if (net::connect_to(s.get(), addr, timeout_ms)) {
      sock = std::move(s);
      break;
    }
    out.error = net::last_error_text();
  }
  if (!sock.valid()) return out;

  net::set_send_timeout(sock.get(), timeout_ms);
  const Bytes request = vin_read_request();
  net::IoResult sent = net::send_all(sock.get(), request.data(), request.size());
  if (sent.status != net::Io::kOk) {
    out.error = sent.status == net::Io::kTimeout ? timeout_text() : net::last_error_text();
    return out;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint8_t chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (out.reply.empty()) out.error = timeout_text();
      break;
    }
    net::set_recv_timeout(sock.get(), static_cast<int>(left));
    net::IoResult r = net::recv_some(sock.get(), chunk, sizeof chunk);
    if (r.status == net::Io::kOk) {
      out.reply.insert(out.reply.end(), chunk, chunk + r.bytes);
      if (find_vin(out.reply) || answer_complete(out.reply)) break;
      continue;
    }
    if (r.status == net::Io::kClosed) break;
    // A failure after part of the answer came: judge what did come.
    if (out.reply.empty()) out.error = r.status == net::Io::kTimeout ? timeout_text() : net::last_error_text();
    break;
  }
  if (!out.error.empty()) return out;

  state.add_both(out.reply.size(), request.size());
  if (out.reply.empty()) {
    out.kind = VinReply::kEmpty;
  } else if (auto vin = find_vin(out.reply)) {
    out.kind = VinReply::kFound;
    out.vin = *vin;
  } else {
    out.kind = VinReply::kNotFound;
  }
  return out;
}

}  // namespace orv::link
