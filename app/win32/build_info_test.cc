#include "app/win32/build_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/elevation.h"

namespace orv::app::win32 {
namespace {

TEST(IsoDate, CompilerDates) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"Jan  5 2026", "2026-01-05"},  // day padded with a blank
      {"Dec 15 2026", "2026-12-15"},
      {"Feb 29 2028", "2028-02-29"},
      {"Sep 30 2025", "2025-09-30"},
      // Not of the compiler's form: passed through as it came.
      {"", ""},
      {"2026-01-05", "2026-01-05"},
      {"Foo 15 2026", "Foo 15 2026"},
      {"Dec 1x 2026", "Dec 1x 2026"},
      {"Dec 15 20x6", "Dec 15 20x6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(iso_date(c.in), c.want);
  }
  // This very build's date has the right shape.
  const std::string today = iso_date(__DATE__);
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
}

// A test program carries no version resource; a missing file has none either.
TEST(FileVersion, EmptyWithoutAVersionResource) {
  EXPECT_EQ(file_version(platform::executable_path()), "");
  EXPECT_EQ(file_version(std::filesystem::temp_directory_path() / "orv-no-such-file.exe"), "");
}

// The system's own DLLs carry one: dotted numbers, three or four of them.
TEST(FileVersion, ReadsASystemDll) {
  wchar_t dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string v = file_version(std::filesystem::path(std::wstring(dir, n)) / L"user32.dll");
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+(\.\d+)?)"))) << v;
}

}  // namespace
}  // namespace orv::app::win32
