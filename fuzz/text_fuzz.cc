// The text helpers over arbitrary bytes: UTF-8 checks and conversions,
// trimming, the port reading, and the clean-up of console output (malformed
// GBK dropped, line ends made "\n").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/port_field.h"
#include "fuzz/check.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

namespace text = orv::text;
namespace proc = orv::proc;

// Well-formed UTF-8 as the Unicode standard's table of byte sequences has it.
bool reference_utf8(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = at(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b <= 0x7F) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b == 0xE0) {
      n = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      n = 2;
    } else if (b == 0xED) {
      n = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      n = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      n = 3;
    } else if (b == 0xF4) {
      n = 3, hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;  // fewer than n bytes follow
    if (at(i + 1) < lo || at(i + 1) > hi) return false;
    for (std::size_t k = 2; k <= n; ++k) {
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
    }
    i += n + 1;
  }
  return true;
}

bool contains(std::string_view hay, std::string_view part) { return hay.find(part) != std::string_view::npos; }

// Spaces that every trim must take off, whatever else it takes.
const std::string_view kSpaces[] = {" ", "\t", "\r\n", "\xE3\x80\x80" /* U+3000 */, "\xC2\xA0" /* U+00A0 */};

void check_utf8(std::string_view s) {
  const bool valid = text::is_valid_utf8(s);
  FUZZ_CHECK(valid == reference_utf8(s));
  const std::string round = text::narrow(text::widen(s));
  FUZZ_CHECK(text::is_valid_utf8(round));
  if (valid) FUZZ_CHECK(round == s);
}

void check_trim(std::string_view s) {
  const std::string t = text::trim(s);
  FUZZ_CHECK(t.size() <= s.size());
  FUZZ_CHECK(t.empty() || contains(s, t));
  if (!text::is_valid_utf8(s)) return;  // field texts are always valid
  FUZZ_CHECK(text::is_valid_utf8(t));
  FUZZ_CHECK(text::trim(t) == t);
  for (std::string_view sp : kSpaces) {
    FUZZ_CHECK(!t.starts_with(sp) && !t.ends_with(sp));
    std::string padded = std::string(sp) + std::string(s) + std::string(sp);
    FUZZ_CHECK(text::trim(padded) == t);
  }
}

// A plain decimal with at most 18 digits before an optional fraction.
std::optional<long long> simple_port(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  long long v = 0;
  std::size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    if (digits == 18) return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  if (i != t.size()) return std::nullopt;
  return negative ? -v : v;
}

void check_read_port(std::string_view s) {
  const auto got = orv::app::read_port(s);
  if (got) {
    FUZZ_CHECK(*got <= 9'000'000'000'000'000'000LL && *got >= -9'000'000'000'000'000'000LL);
    bool digit = false;
    for (char c : s) digit = digit || (c >= '0' && c <= '9');
    FUZZ_CHECK(digit);
  }
  if (!text::is_valid_utf8(s)) return;
  const std::string t = text::trim(s);
  if (auto want = simple_port(t)) FUZZ_CHECK(got == want);
  for (std::string_view sp : kSpaces) {
    FUZZ_CHECK(orv::app::read_port(std::string(sp) + std::string(s) + std::string(sp)) == got);
  }
}

void check_upper(std::string_view s) {
  const std::string u = text::to_upper_ascii(s);
  FUZZ_CHECK(u.size() == s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char want = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 32) : s[i];
    FUZZ_CHECK(u[i] == want);
  }
}

bool is_gbk_trail(unsigned char t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE); }

void check_gbk(std::string_view s) {
  const std::string g = proc::drop_malformed_gbk(s);
  // Only whole characters are left.
  for (std::size_t i = 0; i < g.size();) {
    auto b = static_cast<unsigned char>(g[i]);
    if (b <= 0x80) {
      ++i;
      continue;
    }
    FUZZ_CHECK(b <= 0xFE && i + 1 < g.size() && is_gbk_trail(static_cast<unsigned char>(g[i + 1])));
    i += 2;
  }
  // Nothing is added or reordered, and a clean text stays as it is.
  std::size_t j = 0;
  for (char c : s) {
    if (j < g.size() && g[j] == c) ++j;
  }
  FUZZ_CHECK(j == g.size());
  FUZZ_CHECK(proc::drop_malformed_gbk(g) == g);
  // Control characters, line ends among them, are never taken as trail bytes.
  std::string controls_in, controls_out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x40) controls_in += c;
  for (char c : g)
    if (static_cast<unsigned char>(c) < 0x40) controls_out += c;
  FUZZ_CHECK(controls_in == controls_out);
}

void check_newlines(std::string_view s) {
  std::string want;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      want += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      want += s[i];
    }
  }
  FUZZ_CHECK(proc::normalize_newlines(s) == want);
  const std::string decoded = proc::decode_console_output(s);
  FUZZ_CHECK(decoded.find('\r') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  check_utf8(s);
  check_trim(s);
  check_read_port(s);
  check_upper(s);
  check_gbk(s);
  check_newlines(s);
  return 0;
}
