#include "platform/instance.h"

// The guard and the taskbar identity exist only on Windows; elsewhere every
// process is the first and has no identity to set.
namespace orv::platform {

InstanceGuard::InstanceGuard(std::string_view mutex_name) : name_(mutex_name) {}
InstanceGuard::~InstanceGuard() = default;

InstanceClaim InstanceGuard::claim() { return InstanceClaim::kFirst; }

void InstanceGuard::release() {}

bool set_app_user_model_id(std::string_view) { return true; }

}  // namespace orv::platform
