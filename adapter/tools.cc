#include <string_view>
#include <system_error>
#include <vector>

#include "adapter/adapter.h"
#include "platform/fs.h"

namespace orv::adapter {
namespace {

struct SystemTool {
  std::string_view name;
  std::string_view subfolder;  // below the system folder
};

constexpr SystemTool kSystemTools[] = {{"netsh", ""}, {"ipconfig", ""}, {"pnputil", ""}, {"wmic", "wbem"}};

}  // namespace

std::optional<std::string> locate_tool(const std::string& cmd, const proc::ToolFolders& folders) {
  const std::string_view tool = std::string_view(cmd).substr(0, cmd.find(' '));
  const std::string rest = cmd.substr(tool.size());
  for (const SystemTool& t : kSystemTools) {
    if (tool != t.name) continue;
    if (folders.system.empty()) return std::nullopt;
    std::filesystem::path dir = folders.system;
    if (!t.subfolder.empty()) dir /= fs::path_from_utf8(t.subfolder);
    auto quoted = proc::quote_program(dir / fs::path_from_utf8(proc::executable_name(t.name)));
    if (!quoted) return std::nullopt;
    return *quoted + rest;
  }
  if (tool == "devcon") {
    // Only devcon.exe, by its full path: the bare name would let cmd take a
    // devcon.com, .bat or .cmd from the current folder or the search path.
    const std::filesystem::path file = fs::path_from_utf8(proc::executable_name("devcon"));
    std::vector<std::filesystem::path> where;
    if (!folders.program.empty()) where.push_back(folders.program);
    where.insert(where.end(), folders.search.begin(), folders.search.end());
    for (const std::filesystem::path& dir : where) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(dir / file, ec)) continue;
      if (auto quoted = proc::quote_program(dir / file)) return *quoted + rest;
    }
    return std::nullopt;
  }
  return cmd;
}

decltype(Env::run) tool_runner(proc::ToolFolders folders) {
  return [folders = std::move(folders)](const std::string& cmd, int timeout_s) {
    std::optional<std::string> line = locate_tool(cmd, folders);
    if (!line && cmd.rfind("devcon", 0) == 0) return proc::CommandResult{-1, "", "找不到 devcon.exe"};
    if (!line) return proc::CommandResult{-1, "", "找不到系统文件夹中的工具"};
    return proc::run_command(*line, timeout_s);
  };
}

}  // namespace orv::adapter
