// The one place that turns a Windows error code into text. Only the
// platform's *_windows.cc files and Windows test programs include this.
#pragma once

#include <string>

namespace orv::win {

// The system's own message for `code`, trimmed of its line end; empty when
// the system has no text for it.
std::string system_message(unsigned long code);

// Text for any code a Windows call reports: a Win32 or Winsock code
// (GetLastError, WSAGetLastError, a returned LSTATUS or DWORD), a SetupAPI
// code (0xE000xxxx, from GetLastError after a SetupDi call) or an HRESULT
// (pass it as unsigned long). An HRESULT that wraps a Win32 or SetupAPI code
// reads as that code. The system's text comes first; where it has none, the
// program's own text for the SetupAPI, Winsock and COM codes it knows; any
// other code reads "错误 0x" and the code in eight hex digits.
std::string error_text(unsigned long code);

// error_text(GetLastError()).
std::string last_error_text();

// error_text() asking `system` instead of system_message(), so tests can
// take the system's texts away.
using MessageLookup = std::string (*)(unsigned long code);
std::string error_text_with(unsigned long code, MessageLookup system);

}  // namespace orv::win
