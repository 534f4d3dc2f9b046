// The 32-bit build on 64-bit Windows: it cannot install the loopback
// adapter there (SetupAPI refuses a WOW64 caller, and such a process sees
// another system folder), so it says to use Orrinvale.exe and stops.
#pragma once

#include <windows.h>

namespace orv::app::win32 {

// kernel32's IsWow64Process; absent on systems too old to have it.
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// Whether `process` runs under WOW64, as `is_wow64_process` says. Without
// the function, or when it fails, it is taken as not WOW64: then the
// program runs as it always has. A 64-bit process is never WOW64.
bool runs_under_wow64(IsWow64ProcessFn is_wow64_process, HANDLE process);

// True when this process must stop; the user has then been told why.
bool refuse_under_wow64();

}  // namespace orv::app::win32
