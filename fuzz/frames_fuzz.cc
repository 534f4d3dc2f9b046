// The HSFZ frame functions over arbitrary bytes: the identification check,
// header reading, taking frames off a receive buffer, finding a VIN, the
// announcement and the hex helpers. Each result is checked against a plain
// restatement of what the function promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "link/link_frames.h"
#include "platform/text.h"

namespace {

using orv::link::Bytes;

bool is_vin_char(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q');
}

// Start of the first run of 17 VIN characters, or npos.
std::size_t first_vin_run(std::span<const std::uint8_t> b) {
  for (std::size_t start = 0; start + orv::link::kVinLength <= b.size(); ++start) {
    bool all = true;
    for (std::size_t k = 0; k < orv::link::kVinLength && all; ++k) all = is_vin_char(b[start + k]);
    if (all) return start;
  }
  return std::string::npos;
}

std::uint32_t be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void check_identification(std::span<const std::uint8_t> in) {
  bool want = in.size() == 6 && in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 0;
  FUZZ_CHECK(orv::link::is_identification_request(in) == want);
}

void check_header(std::span<const std::uint8_t> in) {
  auto h = orv::link::read_header(in);
  FUZZ_CHECK(h.has_value() == (in.size() >= 6));
  if (!h) return;
  FUZZ_CHECK(h->length == be32(in));
  FUZZ_CHECK(h->control == ((in[4] << 8) | in[5]));
}

// Taking frames one by one: each frame, written again, plus what is left
// must give back exactly the bytes that were there before.
void check_take_frame(std::span<const std::uint8_t> in) {
  Bytes buffer(in.begin(), in.end());
  Bytes rebuilt;
  for (;;) {
    const Bytes before = buffer;
    auto frame = orv::link::take_frame(buffer);
    if (!frame) {
      FUZZ_CHECK(buffer == before);  // an incomplete frame leaves the buffer alone
      FUZZ_CHECK(before.size() < 6 || before.size() - 6 < be32(before));
      break;
    }
    FUZZ_CHECK(before.size() >= 6);
    FUZZ_CHECK(frame->payload.size() == be32(before));
    FUZZ_CHECK(frame->control == ((before[4] << 8) | before[5]));
    Bytes again = orv::link::make_frame(frame->control, frame->payload);
    FUZZ_CHECK(again.size() + buffer.size() == before.size());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), before.begin()));
    FUZZ_CHECK(std::equal(buffer.begin(), buffer.end(), before.begin() + static_cast<std::ptrdiff_t>(again.size())));
    rebuilt.insert(rebuilt.end(), again.begin(), again.end());
  }
  rebuilt.insert(rebuilt.end(), buffer.begin(), buffer.end());
  FUZZ_CHECK(rebuilt == Bytes(in.begin(), in.end()));
}

void check_find_vin(std::span<const std::uint8_t> in) {
  auto vin = orv::link::find_vin(in);
  std::size_t at = first_vin_run(in);
  FUZZ_CHECK(vin.has_value() == (at != std::string::npos));
  if (!vin) return;
  FUZZ_CHECK(vin->size() == orv::link::kVinLength);
  for (char c : *vin) FUZZ_CHECK(is_vin_char(static_cast<std::uint8_t>(c)));
  // It is the first such run of the reply, as it stands there.
  FUZZ_CHECK(std::equal(vin->begin(), vin->end(), in.begin() + static_cast<std::ptrdiff_t>(at)));
}

void check_announcement(std::span<const std::uint8_t> in) {
  std::string_view vin(reinterpret_cast<const char*>(in.data()), in.size());
  auto a = orv::link::build_announcement(vin);
  std::wstring wide = orv::text::widen(vin);
  bool fits = wide.size() == orv::link::kVinLength &&
              std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return static_cast<unsigned long>(c) <= 0xFF; });
  FUZZ_CHECK(a.has_value() == fits);
  if (!a) return;
  FUZZ_CHECK(a->size() == orv::link::kAnnouncementSize);
  Bytes head = orv::link::from_hex(orv::link::response_hex);
  FUZZ_CHECK(std::equal(head.begin(), head.end(), a->begin()));
  for (std::size_t k = 0; k < orv::link::kVinLength; ++k) {
    FUZZ_CHECK((*a)[head.size() + k] == static_cast<std::uint8_t>(wide[k]));
  }
  // What the announcement answers: a header that counts its own payload.
  auto h = orv::link::read_header(*a);
  FUZZ_CHECK(h && h->length == a->size() - 6 && h->control == 0x0011);
}

void check_hex(std::span<const std::uint8_t> in) {
  std::string hex = orv::link::to_hex(in);
  FUZZ_CHECK(hex.size() == in.size() * 2);
  FUZZ_CHECK(orv::link::from_hex(hex) == Bytes(in.begin(), in.end()));
  // Any text: at most one byte per two characters, never a crash.
  std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  FUZZ_CHECK(orv::link::from_hex(text).size() <= in.size() / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  check_identification(in);
  check_header(in);
  check_take_frame(in);
  check_find_vin(in);
  check_announcement(in);
  check_hex(in);
  return 0;
}
