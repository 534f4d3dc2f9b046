#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "adapter/adapter.h"
#include "tests/support/temp_dir.h"
#include "platform/fs.h"

namespace orv::adapter {
namespace {

namespace stdfs = std::filesystem;
using history::testing::TempDir;

std::string quoted(const stdfs::path& p) { return proc::quote_program(p).value_or("<unquotable>"); }
stdfs::path exe(const stdfs::path& dir, const char* stem) { return dir / fs::path_from_utf8(proc::executable_name(stem)); }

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
  const proc::ToolFolders with_devcon{sys, prog};
  const proc::ToolFolders without_devcon{sys, bare_prog};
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
        quoted(exe(sys / "wbem", "wmic")) + " path Win32_NetworkAdapter where \"Description like '%KM-TEST%'\" get /value"},
       &with_devcon},
      {{"devcon beside the program", "devcon install " + inf + " *msloop",
        quoted(exe(prog, "devcon")) + " install " + inf + " *msloop"},
       &with_devcon},
      {{"devcon not beside the program: bare name as before", "devcon remove *msloop", "devcon remove *msloop"},
       &without_devcon},
      {{"a name that only starts like a tool is left alone", "netshx show", "netshx show"}, &with_devcon},
      {{"any other command is left alone", "echo hi", "echo hi"}, &with_devcon},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c.name);
    EXPECT_EQ(locate_tool(r.c.cmd, *r.folders), r.c.line);
  }

  SCOPED_TRACE("system folder unknown: Windows' tools are not run at all");
  const proc::ToolFolders unknown{{}, prog};
  EXPECT_EQ(locate_tool("netsh interface show interface", unknown), std::nullopt);
  EXPECT_EQ(locate_tool("wmic path x", unknown), std::nullopt);
  EXPECT_EQ(locate_tool("devcon find *msloop", unknown), quoted(exe(prog, "devcon")) + " find *msloop");
  proc::CommandResult r = tool_runner(unknown)("ipconfig /all", 10);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

#ifdef _WIN32
TEST(LocateTool, PathsThatCmdWouldExpandAreNotUsed) {
  TempDir tmp;
  const stdfs::path odd = tmp.path() / "a%PATH%b";
  touch(exe(odd, "devcon"));
  const proc::ToolFolders folders{odd, odd};
  EXPECT_EQ(locate_tool("netsh interface show interface", folders), std::nullopt);
  EXPECT_EQ(locate_tool("devcon find *msloop", folders), "devcon find *msloop");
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
  auto run = tool_runner({sys, prog});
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
