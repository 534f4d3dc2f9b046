/*
 * Asks Windows whether this process is a 32-bit one on a 64-bit system and, if so, shows an error
 * box and tells the caller to stop.
 */
#include "app/win32/wow64_guard.h"

#include <windows.h>

#include "platform/text.h"

namespace orv::app::win32 {

namespace {

constexpr const char* kWow64Caption = "Orrinvale";
constexpr const char* kWow64Text =
    "这是 Orrinvale 的 32 位版本，只能在 32 位 Windows 上使用。\n\n"
    "本机是 64 位 Windows，请改用 Orrinvale.exe：32 位程序无法在 64 位 Windows 上安装虚拟网卡。";

}  // namespace

bool runs_under_wow64(IsWow64ProcessFn is_wow64_process, HANDLE process) {
  if (!is_wow64_process) return false;
  BOOL wow64 = FALSE;
  // Both must hold: the call succeeded and its answer is yes.
  return is_wow64_process(process, &wow64) && wow64;
}

bool refuse_under_wow64() {
  // Looked up, not imported: the loader then never depends on it.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // GetProcAddress() gives null where the function is missing, and runs_under_wow64() takes that
  // as no.
  auto is_wow64_process =
      kernel32 ? reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")))
               : nullptr;
  if (!runs_under_wow64(is_wow64_process, GetCurrentProcess())) return false;
  MessageBoxW(nullptr, orv::text::widen(kWow64Text).c_str(), orv::text::widen(kWow64Caption).c_str(), MB_ICONERROR);
  return true;
}

}  // namespace orv::app::win32
