#include "link/vin_reader.h"

#include <chrono>

#include "link/server_address.h"
#include "platform/net.h"

namespace orv::link {
namespace {

using Clock = std::chrono::steady_clock;

std::string timeout_text() { return "timed out"; }

// Bytes of the gateway's acknowledgement at the front of the reply: one
// request, one acknowledgement; 0 until it is whole.
std::size_t acknowledgement_size(const Bytes& reply) {
  Bytes rest = reply;
  auto first = take_frame(rest);
  return first && first->control == kControlAck ? reply.size() - rest.size() : 0;
}

// True once the bytes hold a whole frame other than an acknowledgement, or
// start a frame too long ever to be kept whole.
bool answer_complete(Bytes rest) {
  while (auto f = take_frame(rest)) {
    if (f->control != kControlAck) return true;
  }
  auto h = read_header(rest);
  return h && h->length > kVinReplyBeyondAck;
}

// Connects to the first address that answers and sends the request; an
// invalid socket and `error` set when that fails.
net::Socket connect_and_send(const std::string& server, long long port, int timeout_ms, std::string& error) {
  net::Resolved resolved = resolve_server(server, port, net::Family::kAny);
  error = resolved.error;
  net::Socket sock;
  for (const auto& addr : resolved.addresses) {
    net::Socket s = net::open_tcp(addr.family());
    if (s.valid() && net::connect_to(s.get(), addr, timeout_ms)) {
      sock = std::move(s);
      break;
    }
    error = net::last_error_text();
  }
  if (!sock.valid()) return sock;

  net::set_send_timeout(sock.get(), timeout_ms);
  const Bytes request = vin_read_request();
  net::IoResult sent = net::send_all(sock.get(), request.data(), request.size());
  if (sent.status != net::Io::kOk) {
    error = sent.status == net::Io::kTimeout ? timeout_text() : net::last_error_text();
    sock.close();
  }
  return sock;
}

// Receives within the time limit until the answer is complete, the server
// closes, or more than kVinReplyBeyondAck bytes beyond the acknowledgement
// came; then counts the traffic and judges the reply.
VinReply gather_and_classify(net::socket_t sock, int timeout_ms, LinkState& state) {
  VinReply out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint8_t chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (out.reply.empty()) out.error = timeout_text();
      break;
    }
    net::set_recv_timeout(sock, static_cast<int>(left));
    net::IoResult r = net::recv_some(sock, chunk, sizeof chunk);
    if (r.status == net::Io::kOk) {
      out.reply.insert(out.reply.end(), chunk, chunk + r.bytes);
      const std::size_t keep = acknowledgement_size(out.reply) + kVinReplyBeyondAck;
      if (out.reply.size() > keep) {
        out.reply.resize(keep);
        break;
      }
      if (find_vin(out.reply) || answer_complete(out.reply)) break;
      continue;
    }
    if (r.status == net::Io::kClosed) break;
    // A failure after part of the answer came: judge what did come.
    if (out.reply.empty()) out.error = r.status == net::Io::kTimeout ? timeout_text() : net::last_error_text();
    break;
  }
  if (!out.error.empty()) return out;

  state.add_both(out.reply.size(), vin_read_request().size());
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

}  // namespace

VinReply read_vin_from(const std::string& server, long long port, LinkState& state, int timeout_ms) {
  std::string error;
  net::Socket sock = connect_and_send(server, port, timeout_ms, error);
  if (!sock.valid()) {
    VinReply failed;
    failed.error = error;
    return failed;
  }
  return gather_and_classify(sock.get(), timeout_ms, state);
}

}  // namespace orv::link
