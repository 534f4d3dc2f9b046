#include <string>

#include "platform/win_library.h"

namespace orv::win {
namespace {

// The flags of LoadLibraryExW and SetDefaultDllDirectories came with
// KB2533623 on Windows 7; AddDllDirectory arrived with them.
bool has_search_flags() {
  static const bool has = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return has;
}

}  // namespace

HMODULE system_library_by_flag(const wchar_t* dll) {
  if (!has_search_flags()) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE system_library_by_path(const wchar_t* dll) {
  wchar_t dir[MAX_PATH];
  UINT len = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return nullptr;
  std::wstring path(dir, len);
  path += L'\\';
  path += dll;
  // The DLL's own imports are then looked for beside it first, in the system folder.
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE system_library(const wchar_t* dll) {
  return has_search_flags() ? system_library_by_flag(dll) : system_library_by_path(dll);
}

void restrict_dll_search() {
  using SetDefault = BOOL(WINAPI*)(DWORD);
  auto set_default = reinterpret_cast<SetDefault>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  ::SetDllDirectoryW(L"");
}

}  // namespace orv::win
