#include "app/log_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "platform/fs.h"

namespace orv::app {
namespace {

const platform::LocalTime kT{2026, 12, 15, 8, 31, 22, 123};

TEST(LogFile, StampsEveryLineWithCrLfAfterTheBom) {
  struct {
    const char* name;
    std::vector<LogRecord> records;
    std::string bytes;
  } rows[] = {
      {"nothing logged", {}, "\xEF\xBB\xBF"},
      {"one line",
       {{kT, "✅ 网卡已启用，IP: 169.254.1.2"}},
       "\xEF\xBB\xBF[2026-12-15 08:31:22.123] ✅ 网卡已启用，IP: 169.254.1.2\r\n"},
      {"small fields padded",
       {{{2027, 1, 2, 3, 4, 5, 6}, "a"}, {{2027, 1, 2, 3, 4, 5, 60}, "b"}},
       "\xEF\xBB\xBF[2027-01-02 03:04:05.006] a\r\n[2027-01-02 03:04:05.060] b\r\n"},
      {"empty line", {{kT, ""}}, "\xEF\xBB\xBF[2026-12-15 08:31:22.123] \r\n"},
      {"breaks inside a line", {{kT, "a\nb\r\nc\rd"}}, "\xEF\xBB\xBF[2026-12-15 08:31:22.123] a\r\nb\r\nc\r\nd\r\n"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(format_log_file(r.records), r.bytes);
  }
}

TEST(LogFile, DefaultName) {
  EXPECT_EQ(default_log_file_name(kT), "Orrinvale-日志-20261215-083122.txt");
  EXPECT_EQ(default_log_file_name({2027, 1, 2, 3, 4, 5, 999}), "Orrinvale-日志-20270102-030405.txt");
}

TEST(LogFile, WritesReplacesAndReportsFailures) {
  history::testing::TempDir dir;
  const auto file = dir.path() / fs::path_from_utf8(default_log_file_name(kT));
  const std::string first = format_log_file({{kT, "一"}});
  const std::string second = format_log_file({{kT, "二"}, {kT, "三"}});

  EXPECT_EQ(write_log_file(file, first), std::nullopt);
  EXPECT_EQ(history::testing::read_bytes(file), first);
  EXPECT_EQ(write_log_file(file, second), std::nullopt);
  EXPECT_EQ(history::testing::read_bytes(file), second);
  EXPECT_EQ(dir.names().size(), 1u);  // no temporary file left behind

  // A folder that does not exist, and a name taken by a folder: an error
  // text each time, and nothing else in the folder changed.
  auto missing = write_log_file(dir.path() / "no-such-folder" / "log.txt", first);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->empty());
  std::filesystem::create_directory(dir.path() / "taken");
  auto taken = write_log_file(dir.path() / "taken", first);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken"));
  EXPECT_EQ(history::testing::read_bytes(file), second);
  EXPECT_EQ(dir.names().size(), 2u);
}

}  // namespace
}  // namespace orv::app
