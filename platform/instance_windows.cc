#include "platform/instance.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/text.h"

namespace orv::platform {

InstanceGuard::InstanceGuard(std::string_view mutex_name) : name_(mutex_name) {}

InstanceGuard::~InstanceGuard() { release(); }

namespace {

MutexError mutex_error(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return MutexError::kNone;
    case ERROR_ALREADY_EXISTS: return MutexError::kAlreadyExists;
    case ERROR_ACCESS_DENIED: return MutexError::kAccessDenied;
    default: return MutexError::kOther;
  }
}

}  // namespace

InstanceClaim InstanceGuard::claim() {
  if (handle_) return InstanceClaim::kFirst;
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, text::widen(name_).c_str());
  const InstanceClaim claim = claim_for(mutex != nullptr, mutex_error(GetLastError()));
  if (claim == InstanceClaim::kFirst) {
    handle_ = mutex;
  } else if (mutex) {
    // Holding the other copy's mutex would keep its name alive after it ends.
    CloseHandle(mutex);
  }
  return claim;
}

void InstanceGuard::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool set_app_user_model_id(std::string_view id) {
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(text::widen(id).c_str()));
}

}  // namespace orv::platform
