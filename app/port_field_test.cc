#include "app/port_field.h"

#include <gtest/gtest.h>

namespace orv::app {
namespace {

TEST(ReadPort, ReadsLikeTheNumberFieldDoes) {
  struct Row {
    const char* in;
    std::optional<long long> out;
  } rows[] = {
      {"6801", 6801},     {" 6801 ", 6801},    {"+6801", 6801}, {"-5", -5},        {"6801.9", 6801},
      {"006801", 6801},   {"0", 0},            {"70000", 70000}, {"1e3", 1000},    {".5", 0},
      {"", std::nullopt}, {"  ", std::nullopt}, {"68a1", std::nullopt}, {"abc", std::nullopt},
      {"6801 1", std::nullopt}, {"+", std::nullopt}, {"1e", std::nullopt},
      {"\xE3\x80\x80" "6801", 6801},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(read_port(r.in), r.out);
  }
}

}  // namespace
}  // namespace orv::app
