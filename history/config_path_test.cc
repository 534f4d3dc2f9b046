// Where the history file lives: beside the program, wherever it was started from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/server_history.h"
#include "tests/support/temp_dir.h"
#include "platform/fs.h"

namespace orv::history {
namespace {

using testing::read_bytes;
using testing::TempDir;

constexpr const char* kProbeReport = "exe_dir.txt";

// Runs the program with the probe test only; true when it exited with 0.
bool run_probe(const std::filesystem::path& exe) {
  const std::string args = " --gtest_filter=ExeDirProbe.DISABLED_ReportsItsFolder --gtest_also_run_disabled_tests";
#ifdef _WIN32
  // cmd /c drops the outermost quotes, so wrap the whole line once more.
  std::wstring line = L"\"\"" + exe.wstring() + L"\"" + text::widen(args) + L" >NUL 2>&1\"";
  return _wsystem(line.c_str()) == 0;
#else
  std::string line = "'" + exe.string() + "'" + args + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
#endif
}

// Runs only when asked for by name from a copy of this program (below).
TEST(ExeDirProbe, DISABLED_ReportsItsFolder) {
  fs::OutFile out;
  std::string error;
  auto dir = fs::executable_dir();
  ASSERT_TRUE(out.open(dir / kProbeReport, &error)) << error;
  ASSERT_TRUE(out.write(fs::path_to_utf8(dir), &error)) << error;
  ASSERT_TRUE(out.close(&error)) << error;
}

TEST(ExecutableDir, IsTheProgramsFolderNotTheWorkingDirectory) {
  TempDir elsewhere;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());

  const auto dir = fs::executable_dir();
  const auto config = get_config_path();
  std::filesystem::current_path(cwd);

  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / ORV_HISTORY_TEST_EXE)) << dir;
  EXPECT_FALSE(std::filesystem::equivalent(dir, elsewhere.path()));
  EXPECT_EQ(config, dir / kConfigFileName);
}

TEST(ExecutableDir, WorksFromANonAsciiFolder) {
  TempDir root;
  const auto folder = root.path() / fs::path_from_utf8("诊断工具");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const auto copy = folder / ORV_HISTORY_TEST_EXE;
  std::filesystem::copy_file(fs::executable_dir() / ORV_HISTORY_TEST_EXE, copy);

  ASSERT_TRUE(run_probe(copy));

  // The copy found its own folder: the reported UTF-8 path names this folder.
  const auto reported = fs::path_from_utf8(read_bytes(folder / kProbeReport));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(reported, folder, ec)) << fs::path_to_utf8(reported) << " " << ec.message();
  EXPECT_EQ(fs::path_to_utf8(reported.filename()), "诊断工具");
}

}  // namespace
}  // namespace orv::history
