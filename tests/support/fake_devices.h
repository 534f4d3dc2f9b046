// A device manager that models loopback devices in memory and records every
// call, for tests of the flows that install, enable, remove and address the
// adapter. Each step can be told to fail with a given error text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace orv::testing {

class FakeDevices : public dev::Manager {
 public:
  struct Dev {
    std::string instance_id;
    bool present = true;
    bool enabled = true;
    unsigned problem = 0;                          // such as 28, no driver installed
    std::optional<unsigned long> interface_index;  // the network interface, while started
    std::vector<std::string> addresses;            // "a.b.c.d/len" set through set_address
    std::vector<std::string> ipv4;                 // what interface_state reports, before those set
    bool up = true;                                // its interface's operational state, while started
    bool status_known = true;                      // false: the device node's status goes unanswered (as under Wine)
  };

  enum class Step {
    find,
    install_register,  // registering the new device
    install_driver,    // installing its driver: the new device is removed again
    install_cleanup,   // removing it after a failed driver install: it stays behind
    enable,
    remove,
    set_address,
    interface_state,
  };

  // The model and the knobs; lock `mu` when changing them while calls may run.
  std::mutex mu;
  std::vector<Dev> devices;
  std::map<Step, std::string> failing;  // step -> the error text it fails with
  bool installed_enabled = true;        // state of a device that install() adds
  bool reboot_required = false;         // reported by install, enable and remove
  unsigned long next_interface_index = 17;
  // "find", "install <inf>", "enable", "remove_all", "set_address 17 a.b.c.d/16", "interface_state 17"
  std::vector<std::string> calls;

  void fail(Step step, std::string error = "拒绝访问。") {
    std::lock_guard<std::mutex> g(mu);
    failing[step] = std::move(error);
  }

  // Adds a loopback device as if Windows already had one. The reference
  // holds until the next device is added.
  Dev& add(bool enabled = true, bool present = true) {
    std::lock_guard<std::mutex> g(mu);
    return add_locked(enabled, present);
  }

  std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }

  dev::FindResult find() override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("find");
    dev::FindResult r;
    if (auto e = error_of(Step::find)) {
      r.error = *e;
      return r;
    }
    r.ok = true;
    for (const Dev& d : devices) {
      dev::Device out;
      out.instance_id = d.instance_id;
      const bool running = d.present && d.enabled && d.problem == 0;
      if (running) out.interface_index = d.interface_index;
      if (!d.status_known) {
        r.devices.push_back(out);
        continue;
      }
      out.present = d.present;
      out.started = running;
      out.disabled = d.present && !d.enabled;
      out.problem = !d.present ? 0u : out.disabled ? 22u : d.problem;  // 22: CM_PROB_DISABLED
      r.devices.push_back(out);
    }
    return r;
  }

  dev::Result install(const std::string& inf_path) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("install " + inf_path);
    if (auto e = error_of(Step::install_register)) return failed(*e);
    if (auto e = error_of(Step::install_driver)) {
      if (auto c = error_of(Step::install_cleanup)) {
        Dev& ghost = add_locked(true, true);
        ghost.problem = 28;  // CM_PROB_FAILED_INSTALL
        ghost.interface_index.reset();
        return failed(*e + "；新登记的设备未能删除: " + *c);
      }
      return failed(*e);
    }
    add_locked(installed_enabled, true);
    return done(1);
  }

  dev::Result enable() override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("enable");
    if (auto e = error_of(Step::enable)) return failed(*e);
    unsigned n = 0;
    for (Dev& d : devices) {
      if (!d.present) continue;
      d.enabled = true;
      if (!d.interface_index && d.problem == 0) d.interface_index = next_interface_index++;
      ++n;
    }
    if (n == 0) return failed("未找到可用的虚拟网卡设备");
    return done(n);
  }

  dev::Result remove_all() override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("remove_all");
    if (auto e = error_of(Step::remove)) return failed(*e);
    auto n = static_cast<unsigned>(devices.size());
    devices.clear();
    return done(n);
  }

  // A started device's interface: its own addresses, then those set on it.
  dev::InterfaceState interface_state(unsigned long interface_index) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("interface_state " + std::to_string(interface_index));
    dev::InterfaceState st;
    if (auto e = error_of(Step::interface_state)) {
      st.error = *e;
      return st;
    }
    for (const Dev& d : devices) {
      if (!(d.present && d.enabled && d.problem == 0 && d.interface_index == interface_index)) continue;
      st.ok = true;
      st.up = d.up;
      st.ipv4 = d.ipv4;
      for (const std::string& a : d.addresses) st.ipv4.push_back(a.substr(0, a.find('/')));
      return st;
    }
    st.error = "找不到元素。";
    return st;
  }

  dev::Result set_address(unsigned long interface_index, const std::string& ipv4, unsigned prefix_length) override {
    std::lock_guard<std::mutex> g(mu);
    std::string address = ipv4 + "/" + std::to_string(prefix_length);
    calls.push_back("set_address " + std::to_string(interface_index) + " " + address);
    if (auto e = error_of(Step::set_address)) return failed(*e);
    for (Dev& d : devices) {
      if (d.present && d.enabled && d.problem == 0 && d.interface_index == interface_index) {
        if (std::find(d.addresses.begin(), d.addresses.end(), address) == d.addresses.end()) {
          d.addresses.push_back(address);
        }
        dev::Result r;
        r.ok = true;
        r.devices = 1;
        return r;
      }
    }
    return failed("找不到元素。");
  }

 private:
  Dev& add_locked(bool enabled, bool present) {
    Dev d;
    char id[32];
    std::snprintf(id, sizeof id, "ROOT\\NET\\%04u", serial_++);
    d.instance_id = id;
    d.present = present;
    d.enabled = enabled;
    if (present && enabled) d.interface_index = next_interface_index++;
    devices.push_back(d);
    return devices.back();
  }

  std::optional<std::string> error_of(Step s) const {
    auto it = failing.find(s);
    if (it == failing.end()) return std::nullopt;
    return it->second;
  }

  static dev::Result failed(std::string error) {
    dev::Result r;
    r.error = std::move(error);
    return r;
  }

  dev::Result done(unsigned n) const {
    dev::Result r;
    r.ok = true;
    r.reboot_required = reboot_required;
    r.devices = n;
    return r;
  }

  unsigned serial_ = 0;
};

}  // namespace orv::testing
