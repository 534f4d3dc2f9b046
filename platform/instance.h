// Process identity: the machine-wide single-instance guard and the taskbar
// identity (AppUserModelID).
#pragma once

#include <string>
#include <string_view>

namespace orv::platform {

enum class InstanceClaim {
  kFirst,           // we hold the guard
  kAlreadyRunning,  // another process holds it
  kUnavailable,     // the guard could not be made; run anyway
};

// What creating the named mutex reported beside the handle, in no
// particular system's terms.
enum class MutexError {
  kNone,
  kAlreadyExists,  // the name was taken; the handle is to the other's mutex
  kAccessDenied,   // the name is taken by a mutex we may not open
  kOther,
};

// The claim a create's result means. A mutex we may not open was made by a
// copy running elevated or as another user: that copy is running too.
InstanceClaim claim_for(bool got_handle, MutexError error);

// A named mutex: while our handle to it is open, the name stays taken and a
// copy started meanwhile finds it so. Held for the life of the process,
// except that a restart gives it up first so the new copy can take it.
class InstanceGuard {
 public:
  explicit InstanceGuard(std::string_view mutex_name);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Creates the mutex and keeps it open. A guard already held stays held
  // and answers kFirst. When another process holds the name, our handle to
  // its mutex is closed again.
  InstanceClaim claim();
  // Closes our handle. The name is free again once no other process holds
  // a handle to it.
  void release();
  bool held() const { return handle_ != nullptr; }

 private:
  std::string name_;
  void* handle_ = nullptr;
};

// Sets the process's explicit AppUserModelID. False when the system refused.
bool set_app_user_model_id(std::string_view id);

}  // namespace orv::platform
