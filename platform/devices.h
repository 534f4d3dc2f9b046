// The loopback adapter as a device: finding, installing, enabling and
// removing it through the system's device installation interface, and
// giving its interface an IPv4 address and reading its state. Needs
// administrator rights for everything but find() and interface_state(); without them the calls fail with the system's
// "access denied" text. Every call blocks and belongs on a background thread.
// Errors are values; nothing throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::dev {

// The hardware id of the loopback adapter, matched without regard to case.
inline constexpr const char* LOOPBACK_HARDWARE_ID = "*MSLOOP";

// One device of the network adapter class with the loopback hardware id.
struct Device {
  std::string instance_id;                       // such as "ROOT\NET\0000"
  bool present = false;                          // has a live device node (false for a device left from earlier)
  bool started = false;                          // its driver runs
  bool disabled = false;                         // switched off by the user or by a program
  unsigned problem = 0;                          // the device node's problem code; 0 when it has none
  std::optional<unsigned long> interface_index;  // of its network interface, when it has one
};

struct Result {
  bool ok = false;
  std::string error;             // the system's message text when !ok
  bool reboot_required = false;  // the system asks for a restart to finish
  unsigned devices = 0;          // devices installed, enabled or removed
};

// A network interface as the IP Helper reports it.
struct InterfaceState {
  bool ok = false;
  std::string error;              // when !ok, such as an interface that is not there
  bool up = false;                // its operational state is "up"
  std::vector<std::string> ipv4;  // its usable IPv4 addresses, in the system's order
};

struct FindResult {
  bool ok = false;
  std::string error;
  std::vector<Device> devices;
};

class Manager {
 public:
  virtual ~Manager() = default;

  // Every loopback device, including those not present now.
  virtual FindResult find() = 0;

  // Creates a root-enumerated network device with the loopback hardware id
  // and installs its driver from `inf_path` (a full path). When the driver
  // cannot be installed, the device just created is removed again.
  virtual Result install(const std::string& inf_path) = 0;

  // Switches on every present loopback device. Fails when there is none.
  virtual Result enable() = 0;

  // Removes every loopback device. Succeeds, with devices == 0, when there is none.
  virtual Result remove_all() = 0;

  // Adds `ipv4`/`prefix_length` to the interface; an address it already
  // holds counts as success.
  virtual Result set_address(unsigned long interface_index, const std::string& ipv4, unsigned prefix_length) = 0;

  // The interface's operational state and IPv4 addresses. Needs no rights.
  virtual InterfaceState interface_state(unsigned long interface_index) = 0;
};

// The system's own device manager; on systems without one every call fails
// with a message saying so. A function the system lacks fails its call with
// a message naming it.
std::unique_ptr<Manager> system_manager();

}  // namespace orv::dev
