// Process identity: the machine-wide single-instance guard and the taskbar
// identity (AppUserModelID).
#pragma once

#include <string_view>

namespace orv::platform {

enum class InstanceClaim {
  kFirst,           // we hold the guard until the process ends
  kAlreadyRunning,  // another process holds it
  kUnavailable,     // the guard could not be made; run anyway
};

// Creates the named mutex and keeps its handle open for the life of the
// process, so the name stays taken until we exit.
InstanceClaim claim_single_instance(std::string_view mutex_name);

// Sets the process's explicit AppUserModelID. False when the system refused.
bool set_app_user_model_id(std::string_view id);

}  // namespace orv::platform
