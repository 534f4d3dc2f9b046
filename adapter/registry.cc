#include "adapter/adapter.h"
#include "platform/registry.h"

namespace orv::adapter {

RegistryListing read_adapter_class() {
  RegistryListing listing;
  reg::OpenResult cls = reg::open_local_machine(NET_CLASS_KEY);
  if (!cls.ok()) {
    listing.error = cls.error;
    return listing;
  }
  // The list ends at the first subkey that cannot be enumerated or opened.
  for (unsigned index = 0;; ++index) {
    std::optional<std::string> name = cls.key.subkey_name(index);
    if (!name) break;
    reg::OpenResult sub = reg::open_local_machine(std::string(NET_CLASS_KEY) + "\\" + *name);
    if (!sub.ok()) break;
    listing.driver_descs.push_back(sub.key.read_string("DriverDesc"));
  }
  return listing;
}

}  // namespace orv::adapter
