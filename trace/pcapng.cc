/*
 * Turns relayed stream data and datagrams into pcapng blocks, making up the TCP, UDP and IPv4
 * headers around them. The TCP calls all go through segment, which numbers the data from the
 * caller's TcpFlow and moves that flow on; ip_packet then adds the checksums and the IP header,
 * and packet wraps the result in a block for the sink. UDP joins at ip_packet, as it has no flow.
 * begin must come first, because each packet refers to the interface it describes, and the calls
 * for one connection must come in stream order. A false from the sink ends the call and is passed
 * back.
 */
#include "trace/pcapng.h"

#include <algorithm>

namespace orv::trace {
namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint16_t kLinkTypeIpv4 = 228;  // LINKTYPE_IPV4: packets start at the IPv4 header
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kIfTsResol = 9;
constexpr std::uint16_t kShbUserAppl = 4;
// With 40 bytes of IP and TCP headers this makes 65,040, which still fits the 16-bit total length
// of IPv4.
constexpr std::size_t kMaxSegment = 65000;

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

// pcapng is written in this machine's order, which every reader accepts
// through the byte-order magic; network headers are big-endian.
void le16(std::string& b, std::uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void le32(std::string& b, std::uint32_t v) {
  le16(b, static_cast<std::uint16_t>(v & 0xFFFF));
  le16(b, static_cast<std::uint16_t>(v >> 16));
}
void be16(std::string& b, std::uint16_t v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xFF);
}
void be32(std::string& b, std::uint32_t v) {
  be16(b, static_cast<std::uint16_t>(v >> 16));
  be16(b, static_cast<std::uint16_t>(v & 0xFFFF));
}
void pad4(std::string& b) {
  while (b.size() % 4) b += '\0';
}

// The length field leaves out the padding: a 5-byte value is stored as 4 + 5 + 3 = 12 bytes. pad4
// goes by the size of the whole string, so b must be a multiple of four long on entry.
void option(std::string& b, std::uint16_t code, std::string_view value) {
  le16(b, code);
  le16(b, static_cast<std::uint16_t>(value.size()));
  b.append(value);
  pad4(b);
}

// A block: type, total length, body, total length again.
std::string block(std::uint32_t type, const std::string& body) {
  std::string b;
  // 12 is the type and the two lengths, four bytes each. The body must come already padded to a
  // multiple of four.
  const auto total = static_cast<std::uint32_t>(12 + body.size());
  le32(b, type);
  le32(b, total);
  b += body;
  le32(b, total);
  return b;
}

// Adds big-endian 16-bit words, an odd last byte counting as the high half. A sum can be carried
// on from an earlier part only if that part had an even length, as the 12-byte pseudo header has.
std::uint32_t sum16(std::string_view bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum +=
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1]));
  }
  if (bytes.size() % 2) sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.back()) << 8);
  return sum;
}

// Adds the carries back in until none is left, then inverts: 0x1FFFF becomes 0x10000, then 1, and
// gives 0xFFFE.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// checksum_at is the offset of the checksum in the transport header, 16 for TCP and 6 for UDP.
// Those two bytes must be zero on entry, because they are summed with the rest.
std::string ip_packet(const Endpoint& from, const Endpoint& to, std::uint8_t protocol, std::uint16_t id,
                      const std::string& transport, std::size_t checksum_at) {
  std::string pseudo;
  pseudo.append(reinterpret_cast<const char*>(from.ip.data()), 4);
  pseudo.append(reinterpret_cast<const char*>(to.ip.data()), 4);
  pseudo += '\0';
  pseudo += static_cast<char>(protocol);
  be16(pseudo, static_cast<std::uint16_t>(transport.size()));
  std::string t = transport;
  std::uint16_t sum = fold(sum16(t, sum16(pseudo)));
  if (protocol == 17 && sum == 0) sum = 0xFFFF;  // UDP: 0 means "no checksum"
  t[checksum_at] = static_cast<char>(sum >> 8);
  t[checksum_at + 1] = static_cast<char>(sum & 0xFF);

  std::string ip;
  ip += '\x45';  // version 4, 20-byte header
  ip += '\0';
  be16(ip, static_cast<std::uint16_t>(20 + t.size()));
  be16(ip, id);
  be16(ip, 0x4000);  // don't fragment
  ip += '\x40';      // TTL 64
  ip += static_cast<char>(protocol);
  be16(ip, 0);
  ip.append(reinterpret_cast<const char*>(from.ip.data()), 4);
  ip.append(reinterpret_cast<const char*>(to.ip.data()), 4);
  // Covers the 20 header bytes alone, with the checksum field still zero.
  std::uint16_t hsum = fold(sum16(ip));
  ip[10] = static_cast<char>(hsum >> 8);
  ip[11] = static_cast<char>(hsum & 0xFF);
  return ip + t;
}

}  // namespace

bool PcapngWriter::begin(std::string_view comment) {
  std::string shb;
  le32(shb, 0x1A2B3C4D);  // byte-order magic
  le16(shb, 1);           // version 1.0
  le16(shb, 0);
  le32(shb, 0xFFFFFFFF);  // section length unknown
  le32(shb, 0xFFFFFFFF);
  if (!comment.empty()) option(shb, kOptComment, comment);
  option(shb, kShbUserAppl, "Orrinvale");
  option(shb, kOptEnd, {});
  std::string idb;
  le16(idb, kLinkTypeIpv4);
  le16(idb, 0);
  le32(idb, 0);                                          // no snapshot length limit
  option(idb, kIfTsResol, std::string_view("\x06", 1));  // microseconds
  option(idb, kOptEnd, {});
  return sink_(block(kSectionHeader, shb)) && sink_(block(kInterfaceDescription, idb));
}

bool PcapngWriter::packet(const std::string& ip, std::uint64_t t_us, std::string_view comment) {
  std::string epb;
  le32(epb, 0);  // interface 0
  le32(epb, static_cast<std::uint32_t>(t_us >> 32));
  le32(epb, static_cast<std::uint32_t>(t_us & 0xFFFFFFFF));
  le32(epb, static_cast<std::uint32_t>(ip.size()));
  le32(epb, static_cast<std::uint32_t>(ip.size()));
  epb += ip;
  pad4(epb);
  // Options are optional in a packet block, so without a comment not even the end marker is
  // written.
  if (!comment.empty()) {
    option(epb, kOptComment, comment);
    option(epb, kOptEnd, {});
  }
  ++packets_;
  return sink_(block(kEnhancedPacket, epb));
}

bool PcapngWriter::segment(TcpFlow& flow, bool from_client, std::uint8_t flags, std::span<const std::uint8_t> data,
                           std::uint64_t t_us, std::string_view comment) {
  const Endpoint& from = from_client ? flow.client : flow.server;
  const Endpoint& to = from_client ? flow.server : flow.client;
  std::uint32_t& seq = from_client ? flow.client_seq : flow.server_seq;
  // Acknowledges everything written so far for the other side, so the capture shows no data left
  // unacknowledged once this side sends.
  const std::uint32_t ack = from_client ? flow.server_seq : flow.client_seq;
  std::string tcp;
  be16(tcp, from.port);
  be16(tcp, to.port);
  be32(tcp, seq);
  be32(tcp, (flags & kAck) ? ack : 0);
  tcp += '\x50';  // 20-byte header
  tcp += static_cast<char>(flags);
  be16(tcp, 65535);  // window
  be16(tcp, 0);      // checksum, filled in below
  be16(tcp, 0);
  tcp.append(reinterpret_cast<const char*>(data.data()), data.size());
  seq += static_cast<std::uint32_t>(data.size());
  // SYN and FIN each take up one sequence number: after a SYN numbered 100 the first data byte is
  // 101.
  if (flags & (kSyn | kFin)) seq += 1;
  return packet(ip_packet(from, to, 6, flow.ip_id++, tcp, 16), t_us, comment);
}

bool PcapngWriter::tcp_open(TcpFlow& flow, std::uint64_t t_us, std::string_view comment) {
  return segment(flow, true, kSyn, {}, t_us, comment) && segment(flow, false, kSyn | kAck, {}, t_us, {}) &&
         segment(flow, true, kAck, {}, t_us, {});
}

bool PcapngWriter::tcp_data(TcpFlow& flow, bool from_client, std::span<const std::uint8_t> data, std::uint64_t t_us,
                            std::uint64_t missed, std::string_view comment) {
  (from_client ? flow.client_seq : flow.server_seq) += static_cast<std::uint32_t>(missed);
  // A do loop, so that empty data still writes one packet to carry the comment. 70,000 bytes
  // become segments of 65,000 and 5,000.
  do {
    std::span<const std::uint8_t> piece = data.first(std::min(data.size(), kMaxSegment));
    if (!segment(flow, from_client, kAck | kPsh, piece, t_us, comment)) return false;
    comment = {};
    data = data.subspan(piece.size());
  } while (!data.empty());
  return true;
}

bool PcapngWriter::tcp_close(TcpFlow& flow, bool from_client, bool reset, std::uint64_t t_us) {
  if (reset) return segment(flow, from_client, kRst | kAck, {}, t_us, {});
  // Closes one direction; the other side's own FIN takes a second call with from_client turned
  // round.
  return segment(flow, from_client, kFin | kAck, {}, t_us, {}) && segment(flow, !from_client, kAck, {}, t_us, {});
}

bool PcapngWriter::udp(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data, std::uint64_t t_us,
                       std::string_view comment) {
  // The largest UDP payload in IPv4: 65,535 less 20 bytes of IP header and 8 of UDP header.
  if (data.size() > 65507) data = data.first(65507);
  std::string u;
  be16(u, from.port);
  be16(u, to.port);
  be16(u, static_cast<std::uint16_t>(8 + data.size()));
  be16(u, 0);
  u.append(reinterpret_cast<const char*>(data.data()), data.size());
  return packet(ip_packet(from, to, 17, 0, u, 6), t_us, comment);
}

}  // namespace orv::trace
