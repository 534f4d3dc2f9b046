#include "platform/instance.h"

// The guard and the taskbar identity exist only on Windows; elsewhere every
// process is the first and has no identity to set.
namespace orv::platform {

InstanceClaim claim_single_instance(std::string_view) { return InstanceClaim::kFirst; }

bool set_app_user_model_id(std::string_view) { return true; }

}  // namespace orv::platform
