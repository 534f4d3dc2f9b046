// DLLs that Windows does not always take from its own folder (iphlpapi,
// newdev, cfgmgr32 and the like) are loaded at run time, by this, from the
// system folder only: a file of the same name planted beside the program or
// in the current folder is never loaded. Only the platform's *_windows.cc
// files and Windows test programs include this.
#pragma once

#include <windows.h>

namespace orv::win {

// Loads `dll` (a bare file name such as L"iphlpapi.dll") from the system
// folder; null when it cannot be loaded there (GetLastError says why). Kept
// loaded for the life of the process.
HMODULE system_library(const wchar_t* dll);

// The same, by the other of the two ways: with LOAD_LIBRARY_SEARCH_SYSTEM32
// where the system knows the flag (Windows 8, or 7 with KB2533623), else by
// the full path from GetSystemDirectoryW. Tests take each way.
HMODULE system_library_by_flag(const wchar_t* dll);
HMODULE system_library_by_path(const wchar_t* dll);

// `name` from the system DLL `dll`, or null when either is missing. Looked
// up once per call site: keep the result in a function-local static.
template <class F>
F system_function(const wchar_t* dll, const char* name) {
  HMODULE module = system_library(dll);
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Restricts where the process itself looks for DLLs to the system folder
// (SetDefaultDllDirectories where it exists, else SetDllDirectoryW(L"")
// to take the current folder out of the search). Call first thing.
void restrict_dll_search();

}  // namespace orv::win
