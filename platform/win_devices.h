// The system's device manager with the way it finds the functions of DLLs
// it does not import, so tests can take some away.
#pragma once

#include <functional>
#include <memory>

#include "platform/devices.h"

namespace orv::dev::win {

// The address of `name` in the system DLL `dll`, or null when either is missing.
using FunctionLookup = std::function<void*(const wchar_t* dll, const char* name)>;

// What system_manager() looks up with: the system folder's DLLs only.
void* system_function_address(const wchar_t* dll, const char* name);

// The system's manager, its functions found through `lookup` once, here.
std::unique_ptr<Manager> system_manager_with(const FunctionLookup& lookup);

}  // namespace orv::dev::win
