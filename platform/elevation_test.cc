#include "platform/elevation.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

TEST(Elevation, AnswersAndKnowsItsOwnPath) {
  std::printf("elevated: %s\n", is_elevated() ? "yes" : "no");
  EXPECT_EQ(is_elevated(), is_elevated());
  std::filesystem::path self = executable_path();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(self));
}

// Nothing is started here: the targets do not exist, so the shell refuses
// them before asking anyone for anything.
TEST(Elevation, MissingTargetsFailWithAReason) {
  std::filesystem::path missing = std::filesystem::temp_directory_path() / "orv-no-such-dir" / "no-such.exe";
  for (ShellResult r : {restart_elevated(missing), open_folder(missing.parent_path())}) {
    EXPECT_EQ(r.kind, ShellResult::kFailed);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(Elevation, OpenFolderRefusesAFile) {
  ShellResult r = open_folder(executable_path());
  EXPECT_EQ(r.kind, ShellResult::kFailed);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace orv::platform
