#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "adapter/adapter.h"
#include "tests/support/temp_dir.h"
#include "platform/fs.h"

namespace orv::adapter {
namespace {

namespace stdfs = std::filesystem;
using history::testing::TempDir;

std::string quoted(const stdfs::path& p) { return proc::quote_program(p).value_or("<unquotable>"); }
stdfs::path exe(const stdfs::path& dir, const char* stem) {
  return dir / fs::path_from_utf8(proc::executable_name(stem));
}

void touch(const stdfs::path& p, const std::string& text = "x") {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct LocateCase {
  const char* name;
  std::string cmd;
  std::optional<std::string> line;
};

TEST(LocateTool, SystemToolsByFullPathDevconBesideTheProgramFirst) {
  TempDir tmp;
  const stdfs::path sys = tmp.path() / "sys tem";
  const stdfs::path prog = tmp.path() / "my app";
  const stdfs::path bare_prog = tmp.path() / "no devcon";
  stdfs::create_directories(bare_prog);
  touch(exe(prog, "devcon"));
  const proc::ToolFolders with_devcon{sys, prog, {}, {}};
  const std::string inf = "\"C:\\Windows\\INF\\netloop.inf\"";

  struct Row {
    LocateCase c;
    const proc::ToolFolders* folders;
  };
  const Row rows[] = {
      {{"netsh", "netsh interface show interface", quoted(exe(sys, "netsh")) + " interface show interface"},
       &with_devcon},
      {{"ipconfig", "ipconfig /all", quoted(exe(sys, "ipconfig")) + " /all"}, &with_devcon},
      {{"pnputil keeps its quoted argument", "pnputil /add-driver " + inf + " /install",
        quoted(exe(sys, "pnputil")) + " /add-driver " + inf + " /install"},
       &with_devcon},
      {{"wmic lives in wbem", "wmic path Win32_NetworkAdapter where \"Description like '%KM-TEST%'\" get /value",
        quoted(exe(sys / "wbem", "wmic")) +
            " path Win32_NetworkAdapter where \"Description like '%KM-TEST%'\" get /value"},
       &with_devcon},
      {{"devcon beside the program", "devcon install " + inf + " *msloop",
        quoted(exe(prog, "devcon")) + " install " + inf + " *msloop"},
       &with_devcon},
      {{"a name that only starts like a tool is left alone", "netshx show", "netshx show"}, &with_devcon},
      {{"any other command is left alone", "echo hi", "echo hi"}, &with_devcon},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c.name);
    EXPECT_EQ(locate_tool(r.c.cmd, *r.folders), r.c.line);
  }

  SCOPED_TRACE("system folder unknown: Windows' tools are not run at all");
  const proc::ToolFolders unknown{{}, prog, {}, {}};
  EXPECT_EQ(locate_tool("netsh interface show interface", unknown), std::nullopt);
  EXPECT_EQ(locate_tool("wmic path x", unknown), std::nullopt);
  EXPECT_EQ(locate_tool("devcon find *msloop", unknown), quoted(exe(prog, "devcon")) + " find *msloop");
  proc::CommandResult r = tool_runner(unknown)("ipconfig /all", 10);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

// devcon away from the program: the first devcon.exe of the current folder
// and PATH's folders, by its full path; look-alikes with the extensions cmd
// would also take are never named.
TEST(LocateTool, DevconElsewhereOnlyAsDevconExeByItsFullPath) {
  TempDir tmp;
  const stdfs::path prog = tmp.path() / "app";
  const stdfs::path current = tmp.path() / "current";
  const stdfs::path on_path = tmp.path() / "on path";
  const stdfs::path decoy = tmp.path() / "decoy";
  const stdfs::path later = tmp.path() / "later";
  for (const auto& dir : {prog, current, decoy, on_path, later}) {
    stdfs::create_directories(dir);
    for (const char* ext : {".com", ".bat", ".cmd"}) touch(dir / (std::string("devcon") + ext));
  }
  stdfs::create_directories(exe(decoy, "devcon"));  // a folder of that name is no program
  touch(exe(later, "devcon"));
  const std::vector<stdfs::path> search = {current, decoy, on_path, later};
  struct Case {
    const char* name;
    std::vector<stdfs::path> exes;  // where devcon.exe is put for the case
    std::optional<stdfs::path> found;
  };
  const Case cases[] = {
      {"none before the last folder of PATH", {}, later},
      {"the current folder before PATH", {current}, current},
      {"an earlier folder of PATH first", {on_path}, on_path},
      {"beside the program before all others", {prog, current, on_path}, prog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    stdfs::remove(exe(current, "devcon"), ec);
    stdfs::remove(exe(on_path, "devcon"), ec);
    stdfs::remove(exe(prog, "devcon"), ec);
    for (const auto& dir : c.exes) touch(exe(dir, "devcon"));
    const proc::ToolFolders folders{{}, prog, {}, search};
    EXPECT_EQ(locate_tool("devcon status *msloop", folders), quoted(exe(*c.found, "devcon")) + " status *msloop");
  }

  SCOPED_TRACE("no devcon.exe anywhere: not run at all");
  std::error_code ec;
  for (const auto& dir : {prog, current, on_path, later}) stdfs::remove(exe(dir, "devcon"), ec);
  const proc::ToolFolders nowhere{{}, prog, {}, search};
  EXPECT_EQ(locate_tool("devcon find *msloop", nowhere), std::nullopt);
  EXPECT_EQ(locate_tool("devcon find *msloop", proc::ToolFolders{}), std::nullopt);
  proc::CommandResult r = tool_runner(nowhere)("devcon find *msloop", 10);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

#ifdef _WIN32
TEST(LocateTool, PathsThatCmdWouldExpandAreNotUsed) {
  TempDir tmp;
  const stdfs::path odd = tmp.path() / "a%PATH%b";
  touch(exe(odd, "devcon"));
  const proc::ToolFolders folders{odd, odd, {}, {odd}};
  EXPECT_EQ(locate_tool("netsh interface show interface", folders), std::nullopt);
  EXPECT_EQ(locate_tool("devcon find *msloop", folders), std::nullopt);
}
#else
// The real runner with shell stand-ins: each says where it was run from.
TEST(ToolRunner, RunsTheToolsFromTheirFolders) {
  TempDir tmp;
  const stdfs::path sys = tmp.path() / "it's $HOME";
  const stdfs::path prog = tmp.path() / "app dir";
  auto stand_in = [](const stdfs::path& p, const std::string& who) {
    touch(p, "#!/bin/sh\necho \"" + who + " $*\"\n");
    stdfs::permissions(p, stdfs::perms::owner_all);
  };
  stand_in(exe(sys, "netsh"), "system netsh");
  stand_in(exe(sys, "ipconfig"), "system ipconfig");
  stand_in(exe(sys, "pnputil"), "system pnputil");
  stand_in(exe(sys / "wbem", "wmic"), "system wmic");
  stand_in(exe(prog, "devcon"), "program devcon");
  auto run = tool_runner({sys, prog, {}, {}});
  const std::pair<std::string, std::string> cases[] = {
      {"netsh interface show interface", "system netsh interface show interface\n"},
      {"ipconfig /all", "system ipconfig /all\n"},
      {"pnputil /add-driver \"C:\\x.inf\" /install", "system pnputil /add-driver C:\\x.inf /install\n"},
      {"wmic path Win32_NetworkAdapter get /value", "system wmic path Win32_NetworkAdapter get /value\n"},
      {"devcon status *msloop", "program devcon status *msloop\n"},
  };
  for (const auto& [cmd, out] : cases) {
    SCOPED_TRACE(cmd);
    proc::CommandResult r = run(cmd, 10);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
}
#endif

}  // namespace
}  // namespace orv::adapter
