#include "platform/text.h"

#include <gtest/gtest.h>

namespace orv::text {
namespace {

TEST(Trim, StripsAsciiAndUnicodeSpaceAtBothEndsOnly) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"  192.168.1.10 \t\r\n", "192.168.1.10"},
      {"\xE3\x80\x80"
       "服务器"
       "\xE3\x80\x80",
       "服务器"},                      // ideographic space U+3000
      {"\xC2\xA0x y\xC2\xA0", "x y"},  // no-break space
      {"   ", ""},
      {"", ""},
      {"a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(trim(r.in), r.out);
  }
}

TEST(Utf8, ValidatesAndRoundTripsThroughWideText) {
  EXPECT_TRUE(is_valid_utf8("诊断工具 ✅ 🚀"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  const std::string s = "C:\\诊断工具\\server_config.json 🚀";
  EXPECT_EQ(narrow(widen(s)), s);
  EXPECT_EQ(narrow(widen("\xFF"
                         "a")),
            "\xEF\xBF\xBD"
            "a");
}

TEST(Upper, OnlyAsciiLetters) { EXPECT_EQ(to_upper_ascii("wba1x é"), "WBA1X é"); }

}  // namespace
}  // namespace orv::text
