#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace orv::reg {
namespace {

HKEY hkey(void* h) { return static_cast<HKEY>(h); }

std::string error_text(LSTATUS code) { return win::error_text(static_cast<unsigned long>(code)); }

}  // namespace

void Key::close() {
  if (h_) ::RegCloseKey(hkey(h_));
  h_ = nullptr;
}

std::optional<std::string> Key::subkey_name(unsigned index) const {
  if (!h_) return std::nullopt;
  wchar_t name[256];  // key names are at most 255 characters
  DWORD len = 256;
  if (::RegEnumKeyExW(hkey(h_), index, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text::narrow(std::wstring_view(name, len));
}

std::optional<std::string> Key::read_string(const std::string& name) const {
  if (!h_) return std::nullopt;
  std::wstring wname = text::widen(name);
  std::vector<wchar_t> buf(128);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LSTATUS rc =
        ::RegQueryValueExW(hkey(h_), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
    if (rc == ERROR_MORE_DATA) {
      buf.resize(bytes / sizeof(wchar_t) + 2);  // the value may grow between calls
      continue;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    std::size_t len = bytes / sizeof(wchar_t);
    while (len > 0 && buf[len - 1] == L'\0') --len;  // stored with or without its terminator
    return text::narrow(std::wstring_view(buf.data(), len));
  }
  return std::nullopt;
}

OpenResult open_local_machine(const std::string& path) {
  HKEY h = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, text::widen(path).c_str(), 0, KEY_READ, &h);
  OpenResult result;
  if (rc != ERROR_SUCCESS) {
    result.error = error_text(rc);
    return result;
  }
  result.key.h_ = h;
  return result;
}

}  // namespace orv::reg
