#include <windows.h>

#include "platform/os_version.h"

namespace orv::os {
namespace {

// RTL_OSVERSIONINFOW and OSVERSIONINFOW have the same layout.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

std::optional<Version> running_version() {
  // ntdll is in every process, so it is asked where it already is.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (!get) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get(&info) != 0) return std::nullopt;
  return Version{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace orv::os
