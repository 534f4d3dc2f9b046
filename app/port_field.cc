#include "app/port_field.h"

#include <string>

#include "platform/text.h"

namespace orv::app {

std::optional<long long> read_port(std::string_view raw) {
  std::string t = text::trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  long double value = 0;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    value = value * 10 + (t[i++] - '0');
    digits = true;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    long double scale = 0.1L;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      value += (t[i++] - '0') * scale;
      scale /= 10;
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg_exp = t[i++] == '-';
    int exp = 0;
    bool exp_digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (exp < 100000) exp = exp * 10 + (t[i] - '0');
      ++i;
      exp_digits = true;
    }
    if (!exp_digits) return std::nullopt;
    for (int k = 0; k < exp && value != 0; ++k) {
      value = neg_exp ? value / 10 : value * 10;
      if (value > 1e18L) return std::nullopt;
    }
  }
  if (i != t.size() || value > 9e18L) return std::nullopt;
  auto whole = static_cast<long long>(value);  // cuts the fraction toward zero
  return negative ? -whole : whole;
}

}  // namespace orv::app
