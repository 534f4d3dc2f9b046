// Small helpers shared by the adapter's source files.
#pragma once

#include <exception>
#include <string>

#include "adapter/adapter.h"

namespace orv::adapter::detail {

inline void say(const Env& env, const std::string& line) {
  if (env.log) env.log(line);
}

inline proc::CommandResult run(const Env& env, const std::string& cmd, int timeout_s) {
  if (!env.run) return {-1, "", "没有命令执行器"};
  return env.run(cmd, timeout_s);
}

// A tool's error text for the end of a log line: without the tool's own
// line ends after it, which would show as an empty log line.
inline std::string tool_error(std::string err) {
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  return err;
}

// The message of the exception being handled; call only inside a catch.
inline std::string current_error() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

}  // namespace orv::adapter::detail
