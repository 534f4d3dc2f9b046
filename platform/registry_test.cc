#include "platform/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text.h"

namespace orv::reg {
namespace {

#ifdef _WIN32

struct ValueCase {
  const char* name;
  const char* key;
  const char* value;
  std::optional<std::string> expected;  // "*" for any non-empty text
};

TEST(Registry, ReadsOnlyStringValues) {
  const ValueCase cases[] = {
      {"REG_SZ", "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "*"},
      {"REG_EXPAND_SZ, left unexpanded", "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesPath",
       "%ProgramFiles%"},
      {"REG_DWORD is not text", "Software\\Microsoft\\Windows NT\\CurrentVersion", "InstallDate", std::nullopt},
      {"REG_BINARY is not text", "Software\\Microsoft\\Windows NT\\CurrentVersion", "DigitalProductId", std::nullopt},
      {"missing value", "Software\\Microsoft\\Windows NT\\CurrentVersion", "OrvNoSuchValue", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenResult opened = open_local_machine(c.key);
    ASSERT_TRUE(opened.ok()) << opened.error;
    std::optional<std::string> got = opened.key.read_string(c.value);
    if (c.expected == "*") {
      ASSERT_TRUE(got.has_value());
      EXPECT_FALSE(got->empty());
      EXPECT_EQ(got->find('\0'), std::string::npos);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(Registry, EnumeratesSubkeysUntilTheEnd) {
  OpenResult classes = open_local_machine("System\\CurrentControlSet\\Control\\Class");
  ASSERT_TRUE(classes.ok()) << classes.error;
  bool display = false;
  unsigned count = 0;
  while (auto name = classes.key.subkey_name(count)) {
    ++count;
    if (text::to_upper_ascii(*name) == "{4D36E968-E325-11CE-BFC1-08002BE10318}") display = true;
    ASSERT_LT(count, 10000u);
  }
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(display) << "the display adapter class is missing from the listing";
  EXPECT_EQ(classes.key.subkey_name(count + 5), std::nullopt);
}

TEST(Registry, MissingKeyIsAnErrorValue) {
  OpenResult opened = open_local_machine("SOFTWARE\\Orrinvale\\NoSuchKey\\{00000000-0000}");
  EXPECT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error.empty());
  EXPECT_EQ(opened.key.read_string("DriverDesc"), std::nullopt);
}

TEST(Registry, KeysCloseOnceWhenMoved) {
  OpenResult opened = open_local_machine("Software\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(opened.ok());
  Key moved = std::move(opened.key);
  EXPECT_FALSE(opened.key.is_open());
  EXPECT_TRUE(moved.is_open());
  EXPECT_TRUE(moved.read_string("CurrentVersion").has_value());
  moved.close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(moved.read_string("CurrentVersion"), std::nullopt);
}

#else

TEST(Registry, UnavailableHereAndSaysSo) {
  OpenResult opened = open_local_machine("SYSTEM\\CurrentControlSet\\Control\\Class");
  EXPECT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error.empty());
  EXPECT_EQ(opened.key.subkey_name(0), std::nullopt);
  EXPECT_EQ(opened.key.read_string("DriverDesc"), std::nullopt);
}

#endif

}  // namespace
}  // namespace orv::reg
