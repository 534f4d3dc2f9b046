// The few HSFZ frames the program reads or writes itself. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::link {

using Bytes = std::vector<std::uint8_t>;

// Header, control word kControlAnnouncement and "DIAGADR10BMWMAC001A37DE7DFABMWVIN"; the VIN follows.
inline constexpr std::string_view response_hex =
    "000000320011444941474144523130424d574d4143303031413337444537444641424d5756494e";
// ReadDataByIdentifier F190 from the tester (F4) to the vehicle (10).
inline constexpr std::string_view HEX_PAYLOAD = "00 00 00 05 00 01 f4 10 22 f1 90";
inline constexpr std::size_t kAnnouncementSize = 56;

// Control words of the HSFZ frames the program and its tools handle.
inline constexpr std::uint16_t kControlDiagnostic = 0x0001;    // a diagnostic message
inline constexpr std::uint16_t kControlAck = 0x0002;           // the gateway's acknowledgement of one
inline constexpr std::uint16_t kControlAnnouncement = 0x0011;  // vehicle identification
inline constexpr std::size_t kVinLength = 17;

// Exactly 6 bytes whose length field is zero; the control word is not examined.
bool is_identification_request(std::span<const std::uint8_t> datagram);

// The 56-byte announcement. `vin` is UTF-8 text of 17 characters, each with a
// code below 256 (one byte each). Anything else has no announcement.
std::optional<Bytes> build_announcement(std::string_view vin);

// What an announcement tells of its vehicle.
struct Announcement {
  std::string vin;                 // 17 characters; bytes outside 32..126 as '?'
  std::string diagnostic_address;  // the digits after "DIAGADR", such as "10"; may be empty
  std::string mac;                 // the 12 hex digits after "BMWMAC"; empty when they are not there
};
// Absent when the datagram is no announcement (another control word, or no
// "BMWVIN" followed by 17 bytes).
std::optional<Announcement> parse_announcement(std::span<const std::uint8_t> datagram);

// The 6-byte identification request a tester broadcasts.
Bytes identification_request();

// The 11 bytes of HEX_PAYLOAD.
Bytes vin_read_request();

// The first run of 17 VIN characters in the reply, bytes outside 32..126
// counting as blanks.
std::optional<std::string> find_vin(std::span<const std::uint8_t> reply);

// Lower-case hex, two digits a byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Parses hex text; blanks between digit pairs are allowed.
Bytes from_hex(std::string_view hex);

// Reads a frame header: payload length and control word; absent when fewer than 6 bytes.
struct FrameHeader {
  std::uint32_t length = 0;
  std::uint16_t control = 0;
};
std::optional<FrameHeader> read_header(std::span<const std::uint8_t> bytes);
Bytes make_frame(std::uint16_t control, std::span<const std::uint8_t> payload);

// Takes the first whole frame off the front of a receive buffer; absent
// (and the buffer untouched) while the frame is still incomplete.
struct Frame {
  std::uint16_t control = 0;
  Bytes payload;
};
std::optional<Frame> take_frame(Bytes& buffer);

}  // namespace orv::link
