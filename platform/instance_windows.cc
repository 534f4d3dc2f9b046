#include "platform/instance.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/text.h"

namespace orv::platform {

InstanceGuard::InstanceGuard(std::string_view mutex_name) : name_(mutex_name) {}

InstanceGuard::~InstanceGuard() { release(); }

InstanceClaim InstanceGuard::claim() {
  if (handle_) return InstanceClaim::kFirst;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, text::widen(name_).c_str());
  DWORD error = GetLastError();
  if (!mutex) return InstanceClaim::kUnavailable;
  if (error == ERROR_ALREADY_EXISTS) {
    // Holding the other copy's mutex would keep its name alive after it ends.
    CloseHandle(mutex);
    return InstanceClaim::kAlreadyRunning;
  }
  handle_ = mutex;
  return InstanceClaim::kFirst;
}

void InstanceGuard::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool set_app_user_model_id(std::string_view id) {
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(text::widen(id).c_str()));
}

}  // namespace orv::platform
