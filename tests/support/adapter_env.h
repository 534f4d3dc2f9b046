// A scripted stand-in for the system: canned tool replies per command line,
// and a record of every command, log line and sleep.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter/adapter.h"

namespace orv::adapter::fakes {

inline const char* CMD_DEVCON_FIND = "devcon find *msloop";
inline const char* CMD_WMIC_QUERY =
    "wmic path Win32_NetworkAdapter where \"Description like '%Loopback%' or Description like '%环回%'\" get /value";
inline const char* CMD_DEVCON_STATUS = "devcon status *msloop";
inline const char* CMD_NETSH_SHOW = "netsh interface show interface";
inline const char* CMD_IPCONFIG = "ipconfig /all";
inline const char* CMD_DEVCON_ENABLE = "devcon enable *msloop";
inline const char* CMD_DEVCON_INSTALL = "devcon install \"C:\\Windows\\INF\\netloop.inf\" *msloop";
inline const char* CMD_PNPUTIL_ADD = "pnputil /add-driver \"C:\\Windows\\INF\\netloop.inf\" /install";
// The syntax before Windows 10 1607.
inline const char* CMD_PNPUTIL_OLD = "pnputil -i -a \"C:\\Windows\\INF\\netloop.inf\"";
// The Windows folder the scripted system names.
inline const char* WINDOWS_FOLDER = "C:\\Windows";

inline proc::CommandResult ok(std::string out) { return {0, std::move(out), ""}; }
inline proc::CommandResult failed(int code, std::string err) { return {code, "", std::move(err)}; }

class Scripted {
 public:
  // Replies to `cmd` in turn; the last one repeats. Unscripted commands fail
  // the way cmd reports a tool that is not installed.
  Scripted& on(const std::string& cmd, std::vector<proc::CommandResult> replies) {
    replies_[cmd] = std::deque<proc::CommandResult>(replies.begin(), replies.end());
    return *this;
  }
  Scripted& throw_on(const std::string& cmd) {
    throwing_ = cmd;
    return *this;
  }

  RegistryListing registry{"系统找不到指定的文件。", {}};
  std::vector<std::string> commands;
  std::vector<int> timeouts;
  std::vector<std::string> logs;
  std::vector<double> sleeps;
  std::vector<std::string> events;  // everything above, in the order it happened

  Env env() {
    Env e;
    e.windows_folder = WINDOWS_FOLDER;
    e.run = [this](const std::string& cmd, int timeout_s) {
      commands.push_back(cmd);
      timeouts.push_back(timeout_s);
      events.push_back("run " + cmd);
      if (cmd == throwing_) throw std::runtime_error("管道已结束");
      auto it = replies_.find(cmd);
      if (it == replies_.end() || it->second.empty()) {
        std::string tool = cmd.substr(0, cmd.find(' '));
        return failed(9009, "'" + tool + "' 不是内部或外部命令，也不是可运行的程序\n或批处理文件。\n");
      }
      proc::CommandResult r = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      return r;
    };
    e.registry = [this] {
      events.push_back("registry");
      return registry;
    };
    e.log = [this](const std::string& line) {
      logs.push_back(line);
      events.push_back("log " + line);
    };
    e.sleep = [this](double s) {
      sleeps.push_back(s);
      events.push_back("sleep " + std::to_string(static_cast<int>(s)));
    };
    return e;
  }

  int count(const std::string& cmd) const {
    int n = 0;
    for (const auto& c : commands) n += c == cmd;
    return n;
  }
  // Position of the first event starting with `prefix`, or -1.
  int index_of(const std::string& prefix) const {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::map<std::string, std::deque<proc::CommandResult>> replies_;
  std::string throwing_;
};

}  // namespace orv::adapter::fakes
