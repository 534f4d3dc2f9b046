#include "app/port_field.h"

#include <string>

#include "platform/text.h"

namespace orv::app {

namespace {

constexpr unsigned long long kLargest = 9'000'000'000'000'000'000ULL;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The digits are kept as text and the decimal point is moved by the
// exponent, so the whole part is exact: a long fraction of nines never
// rounds up into the next number.
std::optional<long long> read_port(std::string_view raw) {
  const std::string t = text::trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;
  while (i < t.size() && is_digit(t[i])) digits += t[i++];
  long long point = static_cast<long long>(digits.size());
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) digits += t[i++];
  }
  if (digits.empty()) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg_exp = t[i++] == '-';
    long long exp = 0;
    bool exp_digits = false;
    while (i < t.size() && is_digit(t[i])) {
      if (exp < 1'000'000) exp = exp * 10 + (t[i] - '0');
      ++i;
      exp_digits = true;
    }
    if (!exp_digits) return std::nullopt;
    point += neg_exp ? -exp : exp;
  }
  if (i != t.size()) return std::nullopt;

  unsigned long long whole = 0;
  const auto n = static_cast<long long>(digits.size());
  for (long long k = 0; k < point; ++k) {
    const unsigned d = k < n ? static_cast<unsigned>(digits[static_cast<std::size_t>(k)] - '0') : 0;
    if (whole > (kLargest - d) / 10) return std::nullopt;
    whole = whole * 10 + d;
    if (whole == 0 && k >= n) break;  // zeros shifted left stay zero
  }
  const auto value = static_cast<long long>(whole);
  return negative ? -value : value;
}

}  // namespace orv::app
