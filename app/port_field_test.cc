#include "app/port_field.h"

#include <gtest/gtest.h>

namespace orv::app {
namespace {

TEST(ReadPort, ReadsLikeTheNumberFieldDoes) {
  struct Row {
    const char* in;
    std::optional<long long> out;
  } rows[] = {
      {"6801", 6801},
      {" 6801 ", 6801},
      {"+6801", 6801},
      {"-5", -5},
      {"6801.9", 6801},
      {"006801", 6801},
      {"0", 0},
      {"70000", 70000},
      {"1e3", 1000},
      {".5", 0},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"68a1", std::nullopt},
      {"abc", std::nullopt},
      {"6801 1", std::nullopt},
      {"+", std::nullopt},
      {"1e", std::nullopt},
      {"\xE3\x80\x80"
       "6801",
       6801},
      // The whole part is exact, however long the fraction.
      {"5.99999999999999999999999", 5},
      {"-6801.999999999999999999", -6801},
      {"1.5e1", 15},
      {"15e-1", 1},
      {"68010e-1", 6801},
      {"0e999999999", 0},
      {"-5555555555555555555", -5555555555555555555LL},
      {"9000000000000000000", 9000000000000000000LL},
      {"9000000000000000001", std::nullopt},
      {"1e19", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(read_port(r.in), r.out);
  }
}

}  // namespace
}  // namespace orv::app
