// The one place that turns a Win32 or Winsock error code into text. Only the
// platform's *_windows.cc files and Windows test programs include this.
#pragma once

#include <string>

namespace orv::win {

// The system's own message for `code`, trimmed of its line end; empty when
// the system has no text for it.
std::string system_message(unsigned long code);

// system_message(code), or "错误 {code}" when the system has no text for it.
std::string error_text(unsigned long code);

// error_text(GetLastError()).
std::string last_error_text();

}  // namespace orv::win
