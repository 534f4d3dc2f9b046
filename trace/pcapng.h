// Writing what the relay carried as a pcapng capture that Wireshark opens:
// each relayed stream as TCP packets between its real end points, with a
// handshake and sequence and acknowledgement numbers Wireshark can follow,
// and datagrams as UDP packets. Raw IPv4 link type, so no made-up MAC
// addresses. Every block goes to the sink whole, in one call, so a file cut
// off by a killed process still ends on a block boundary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "link/tap.h"

namespace orv::trace {

using link::Endpoint;
using link::parse_ipv4;

// One TCP connection as the capture tells it.
struct TcpFlow {
  Endpoint client, server;
  std::uint32_t client_seq = 0;  // next sequence number of each side
  std::uint32_t server_seq = 0;
  std::uint16_t ip_id = 0;
};

class PcapngWriter {
 public:
  // The sink takes one whole block; false means it could not be written.
  using Sink = std::function<bool(std::string_view block)>;
  explicit PcapngWriter(Sink sink) : sink_(std::move(sink)) {}

  // The section header (with `comment`, when not empty) and the one interface.
  bool begin(std::string_view comment);

  // Times are microseconds since the Unix epoch. `comment`, when not empty,
  // goes on the first packet written.
  bool tcp_open(TcpFlow& flow, std::uint64_t t_us, std::string_view comment = {});
  // Data of one side, split into segments of at most 65,000 bytes. `missed`
  // bytes before it that the trace did not keep move the sequence number on,
  // so Wireshark shows the gap.
  bool tcp_data(TcpFlow& flow, bool from_client, std::span<const std::uint8_t> data, std::uint64_t t_us,
                std::uint64_t missed = 0, std::string_view comment = {});
  // The end by one side: FIN (then the other side's ACK) or RST.
  bool tcp_close(TcpFlow& flow, bool from_client, bool reset, std::uint64_t t_us);
  bool udp(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data, std::uint64_t t_us,
           std::string_view comment = {});

  std::uint64_t packets() const { return packets_; }

 private:
  bool packet(const std::string& ip_packet, std::uint64_t t_us, std::string_view comment);
  bool segment(TcpFlow& flow, bool from_client, std::uint8_t flags, std::span<const std::uint8_t> data,
               std::uint64_t t_us, std::string_view comment);

  Sink sink_;
  std::uint64_t packets_ = 0;
};

}  // namespace orv::trace
