#include "platform/instance.h"

namespace orv::platform {

InstanceClaim claim_for(bool got_handle, MutexError error) {
  if (got_handle) return error == MutexError::kAlreadyExists ? InstanceClaim::kAlreadyRunning : InstanceClaim::kFirst;
  // Without a handle only a refusal tells that somebody holds the name.
  return error == MutexError::kAccessDenied ? InstanceClaim::kAlreadyRunning : InstanceClaim::kUnavailable;
}

}  // namespace orv::platform
