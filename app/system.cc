#include "app/system.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "link/link_state.h"
#include "platform/fs.h"

namespace orv::app {
namespace {

class RealSystem final : public System {
 public:
  double now() override { return link::wall_clock_now(); }
  platform::LocalTime local_now() override { return platform::to_local_time(std::chrono::system_clock::now()); }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

  // The folders are looked up for each command, so a tool put in place
  // while the program runs is found.
  proc::CommandResult run_tool(const std::string& cmd, int timeout_s) override {
    return adapter::tool_runner(proc::tool_folders())(cmd, timeout_s);
  }
  adapter::RegistryListing read_adapter_class() override { return adapter::read_adapter_class(); }
  std::shared_ptr<dev::Manager> devices() override {
    std::call_once(devices_made_, [this] { devices_ = dev::system_manager(); });
    return devices_;
  }
  std::string windows_folder() override { return fs::path_to_utf8(proc::tool_folders().windows); }
  std::optional<os::Version> os_version() override { return os::running_version(); }

  bool is_elevated() override { return platform::is_elevated(); }
  // The prompt has no owner: it is asked for on a background thread, which
  // never touches a window, and Windows shows it in front of the program
  // that asked all the same.
  platform::ShellResult restart_elevated(const std::filesystem::path& exe) override {
    return platform::restart_elevated(exe);
  }
  platform::ShellResult open_folder(const std::filesystem::path& folder) override {
    return platform::open_folder(folder);
  }
  void release_instance() override {}
  platform::InstanceClaim reclaim_instance() override { return platform::InstanceClaim::kFirst; }

  firewall::Report read_firewall(const firewall::Query& query) override { return firewall::read_firewall(query); }
  firewall::ChangeResult add_firewall_rule(const std::string& name, const std::filesystem::path& exe) override {
    return firewall::add_allow_rule(name, exe);
  }

  diagnosis::DiscoveryResult discover(const diagnosis::DiscoveryProbe& probe) override {
    return diagnosis::probe_discovery(probe);
  }
  diagnosis::ConnectTiming time_connect(const std::string& server, int port) override {
    return diagnosis::time_connect(server, port);
  }

 private:
  std::once_flag devices_made_;
  std::shared_ptr<dev::Manager> devices_;
};

}  // namespace

System& real_system() {
  static System* const real = new RealSystem;
  return *real;
}

}  // namespace orv::app
