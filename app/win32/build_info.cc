#include "app/win32/build_info.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace orv::app::win32 {

std::string file_version(const std::filesystem::path& exe) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof *info || info->dwSignature != VS_FFI_SIGNATURE) {
    return {};
  }
  std::string out = std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
                    "." + std::to_string(HIWORD(info->dwFileVersionLS));
  if (LOWORD(info->dwFileVersionLS) != 0) out += "." + std::to_string(LOWORD(info->dwFileVersionLS));
  return out;
}

std::string iso_date(const std::string& compiler_date) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (compiler_date.size() != 11 || compiler_date[3] != ' ' || compiler_date[6] != ' ') return compiler_date;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (compiler_date.compare(0, 3, kMonths[i]) == 0) month = i + 1;
  }
  auto digit = [&](size_t i) { return compiler_date[i] >= '0' && compiler_date[i] <= '9'; };
  const bool day_ok = (compiler_date[4] == ' ' || digit(4)) && digit(5);
  const bool year_ok = digit(7) && digit(8) && digit(9) && digit(10);
  if (month == 0 || !day_ok || !year_ok) return compiler_date;
  const int day = (compiler_date[4] == ' ' ? 0 : compiler_date[4] - '0') * 10 + (compiler_date[5] - '0');
  char out[16];
  std::snprintf(out, sizeof out, "%s-%02d-%02d", compiler_date.substr(7, 4).c_str(), month, day);
  return out;
}

}  // namespace orv::app::win32
