#include "platform/instance.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/text.h"

namespace orv::platform {

InstanceClaim claim_single_instance(std::string_view mutex_name) {
  // The handle is deliberately never closed: holding it is the claim.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, text::widen(mutex_name).c_str());
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return InstanceClaim::kAlreadyRunning;
  return mutex ? InstanceClaim::kFirst : InstanceClaim::kUnavailable;
}

bool set_app_user_model_id(std::string_view id) {
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(text::widen(id).c_str()));
}

}  // namespace orv::platform
