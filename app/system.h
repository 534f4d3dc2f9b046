// The machine under the application. Everything the application asks of the
// system, or changes there, goes through one System: the clocks, the
// adapter's tools, registry and device interface, elevation and the shell,
// the single-instance guard, the firewall and the connection check's network
// probes. real_system() is the machine itself; a SystemWrapper passes every
// call on to another System, so a test or the program's entry overrides only
// the calls it cares about.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "adapter/adapter.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_net.h"
#include "platform/devices.h"
#include "platform/elevation.h"
#include "platform/firewall.h"
#include "platform/instance.h"
#include "platform/local_time.h"
#include "platform/os_version.h"
#include "platform/process.h"

namespace orv::app {

class System {
 public:
  virtual ~System() = default;

  // Wall-clock seconds with fraction: the traffic panel's and the run's clock.
  virtual double now() = 0;
  // The local time the saved log stamps each line with.
  virtual platform::LocalTime local_now() = 0;
  // The adapter jobs' pauses while a change settles.
  virtual void sleep(double seconds) = 0;

  // A system tool's command line, as adapter::locate_tool names the tool.
  virtual proc::CommandResult run_tool(const std::string& cmd, int timeout_s) = 0;
  // The network adapter class key.
  virtual adapter::RegistryListing read_adapter_class() = 0;
  // The device installation interface; shared with the jobs that use it.
  virtual std::shared_ptr<dev::Manager> devices() = 0;
  // The Windows folder (UTF-8); empty where the system names none.
  virtual std::string windows_folder() = 0;
  // The running Windows' version; absent when unknown.
  virtual std::optional<os::Version> os_version() = 0;

  virtual bool is_elevated() = 0;
  // Blocks while the elevation prompt is up.
  virtual platform::ShellResult restart_elevated(const std::filesystem::path& exe) = 0;
  virtual platform::ShellResult open_folder(const std::filesystem::path& folder) = 0;
  // The single-instance guard, given up before a restart and taken back
  // when the restart does not happen.
  virtual void release_instance() = 0;
  virtual platform::InstanceClaim reclaim_instance() = 0;

  virtual firewall::Report read_firewall(const firewall::Query& query) = 0;
  virtual firewall::ChangeResult add_firewall_rule(const std::string& name, const std::filesystem::path& exe) = 0;

  // The connection check's two network probes.
  virtual diagnosis::DiscoveryResult discover(const diagnosis::DiscoveryProbe& probe) = 0;
  virtual diagnosis::ConnectTiming time_connect(const std::string& server, int port) = 0;
};

// The machine this program runs on. It holds no single-instance guard: the
// program's entry, which makes one, overrides those two calls. Never
// destroyed, since a detached job may still use it while the process ends.
System& real_system();

// Passes every call on to `target`, which must outlive it.
class SystemWrapper : public System {
 public:
  explicit SystemWrapper(System& target) : target_(target) {}

  double now() override { return target_.now(); }
  platform::LocalTime local_now() override { return target_.local_now(); }
  void sleep(double seconds) override { target_.sleep(seconds); }

  proc::CommandResult run_tool(const std::string& cmd, int timeout_s) override {
    return target_.run_tool(cmd, timeout_s);
  }
  adapter::RegistryListing read_adapter_class() override { return target_.read_adapter_class(); }
  std::shared_ptr<dev::Manager> devices() override { return target_.devices(); }
  std::string windows_folder() override { return target_.windows_folder(); }
  std::optional<os::Version> os_version() override { return target_.os_version(); }

  bool is_elevated() override { return target_.is_elevated(); }
  platform::ShellResult restart_elevated(const std::filesystem::path& exe) override {
    return target_.restart_elevated(exe);
  }
  platform::ShellResult open_folder(const std::filesystem::path& folder) override {
    return target_.open_folder(folder);
  }
  void release_instance() override { target_.release_instance(); }
  platform::InstanceClaim reclaim_instance() override { return target_.reclaim_instance(); }

  firewall::Report read_firewall(const firewall::Query& query) override { return target_.read_firewall(query); }
  firewall::ChangeResult add_firewall_rule(const std::string& name, const std::filesystem::path& exe) override {
    return target_.add_firewall_rule(name, exe);
  }

  diagnosis::DiscoveryResult discover(const diagnosis::DiscoveryProbe& probe) override {
    return target_.discover(probe);
  }
  diagnosis::ConnectTiming time_connect(const std::string& server, int port) override {
    return target_.time_connect(server, port);
  }

 private:
  System& target_;
};

}  // namespace orv::app
