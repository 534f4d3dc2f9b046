#include <windows.h>

#include "platform/text.h"
#include "platform/win_error.h"

namespace orv::win {

std::string system_message(unsigned long code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string out;
  if (n && msg) out = text::trim(text::narrow(std::wstring_view(msg, n)));
  if (msg) LocalFree(msg);
  return out;
}

std::string error_text(unsigned long code) {
  std::string out = system_message(code);
  return out.empty() ? "错误 " + std::to_string(code) : out;
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace orv::win
