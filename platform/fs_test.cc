#include "platform/fs.h"

#include <gtest/gtest.h>

#include "tests/support/prereq.h"
#include "tests/support/temp_dir.h"

namespace orv::fs {
namespace {

using history::testing::TempDir;

TEST(FolderWritable, ProbesByWritingAndLeavesNothingBehind) {
  TempDir dir;
  const auto named = dir.path() / path_from_utf8("诊断工具");
  ASSERT_TRUE(std::filesystem::create_directory(named));
  for (const auto& folder : {dir.path(), named}) {
    SCOPED_TRACE(path_to_utf8(folder));
    EXPECT_TRUE(folder_writable(folder));
    EXPECT_TRUE(folder_writable(folder)) << "a second probe finds no leftover in its way";
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"诊断工具"});
  EXPECT_TRUE(std::filesystem::is_empty(named));
}

TEST(FolderWritable, AFolderThatIsNotThereCannotBeWritten) {
  TempDir dir;
  EXPECT_FALSE(folder_writable(dir.path() / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  EXPECT_FALSE(folder_writable({})) << "an unknown folder is not the working directory";
}

TEST(LocalAppData, IsAnAbsoluteFolder) {
  const auto dir = local_app_data();
#ifndef _WIN32
  if (dir.empty()) ORV_SKIP_OR_FAIL_UNDER_CI("neither XDG_DATA_HOME nor HOME is set");
#endif
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute()) << path_to_utf8(dir);
}

}  // namespace
}  // namespace orv::fs
