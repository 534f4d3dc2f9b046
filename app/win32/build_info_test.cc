#include "app/win32/build_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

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

// A VS_VERSIONINFO block as the resource compiler writes it, with its
// fixed file version; `edit` spoils one part of it for the table below.
std::string version_block(unsigned ms_hi, unsigned ms_lo, unsigned ls_hi, unsigned ls_lo) {
  std::string b;
  auto word = [&](unsigned w) {
    b += static_cast<char>(w & 0xFF);
    b += static_cast<char>((w >> 8) & 0xFF);
  };
  auto dword = [&](std::uint32_t d) {
    word(d & 0xFFFF);
    word(d >> 16);
  };
  word(0);   // wLength, set below
  word(52);  // wValueLength: sizeof(VS_FIXEDFILEINFO)
  word(0);   // wType: binary
  for (char c : std::string("VS_VERSION_INFO")) word(static_cast<unsigned char>(c));
  word(0);
  while (b.size() % 4) b += '\0';
  dword(0xFEEF04BD);
  dword(0x00010000);
  dword(ms_hi << 16 | ms_lo);
  dword(ls_hi << 16 | ls_lo);
  for (int i = 0; i < 9; ++i) dword(0);
  b[0] = static_cast<char>(b.size() & 0xFF);
  b[1] = static_cast<char>(b.size() >> 8);
  return b;
}

TEST(VersionFromResource, ReadsTheFixedFileVersionAndRefusesWhatIsNotABlock) {
  const std::string good = version_block(1, 2, 3, 0);
  struct Case {
    const char* name;
    std::string block;
    const char* want;
  };
  auto edited = [&](std::size_t at, char byte) {
    std::string b = good;
    b[at] = byte;
    return b;
  };
  const Case cases[] = {
      {"three parts", good, "1.2.3"},
      {"a fourth part that is not 0", version_block(0, 1, 0, 7), "0.1.0.7"},
      {"large parts", version_block(65535, 65535, 65535, 65535), "65535.65535.65535.65535"},
      {"empty", "", ""},
      {"cut inside the header", good.substr(0, 4), ""},
      {"cut inside the fixed part", good.substr(0, good.size() - 4), ""},
      {"length beyond the bytes", edited(1, 0x7F), ""},
      {"length shorter than the fixed part", edited(0, 40), ""},
      {"another key", edited(6, 'X'), ""},
      {"value length too small", edited(2, 10), ""},
      {"wrong signature", edited(40, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(version_from_resource(c.block), c.want);
  }
}

// A test program carries no version resource; a missing file has none either.
TEST(FileVersion, EmptyWithoutAVersionResource) {
  EXPECT_EQ(file_version(platform::executable_path()), "");
  EXPECT_EQ(file_version(std::filesystem::temp_directory_path() / "orv-no-such-file.exe"), "");
  EXPECT_EQ(module_version(nullptr), "");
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
